// The bill of materials of a packed tree, as a CycloneDX 1.5 JSON document
// (written with nlohmann-json), and its SPDX 2.3 form.
//
// What it holds: the application as the main component (the product, or
// else the module's file name; the version; the company as its supplier);
// the launcher as a component, with its image's digests and the libraries
// built into it (zstd's decoder, the mingw-w64 runtime, GCC's runtime
// library) with their versions and licences; every packed file with its
// path ("/"-separated), size and SHA-1 and SHA-256 digests; the npm packages
// and Python distributions its files name (sbom_packages.h), each holding
// its files; and every PE image (32- or 64-bit) with its version
// information (company, product, file and product version, original name),
// the image's own component in place of its file's. A component that stands for a packed
// file carries the properties "onefile:path" and "onefile:size".
//
// The same tree and texts give the same bytes: no clock is read, only
// SOURCE_DATE_EPOCH (seconds since 1970) when it is set, as the document's
// time; the serial number is derived from the document's own content.
// Packages, files and keys come in a fixed order.
#pragma once

#include "file_facts.h"
#include "tree_walk.h"

#include <string>
#include <vector>

struct sbom_application {
    std::u16string name, version, company;
    std::u16string module;  // the first file's name
    // The launcher image the pack copies (its digests are the launcher's),
    // and what it is: console subsystem, or windows with or without the
    // progress window's code.
    const unsigned char* launcher = nullptr;
    size_t launcher_size = 0;
    bool console = false, progress_window = false;
};

// SOURCE_DATE_EPOCH's time as the document writes it, "" when it is not
// set; false with `problem` set when it is set but is not a plain number of
// seconds up to the year 9999 (pack asks before any work).
bool sbom_source_date(std::string& time, std::string& problem);

// Reads each PE image among `files` again (mapped, its headers and version
// resource only) for its version information. False with `problem` set
// when such a file cannot be read again, or SOURCE_DATE_EPOCH is not a
// number of seconds.
bool build_sbom(const sbom_application& app, const std::vector<app_file>& files, const std::vector<file_facts>& facts,
                std::string& document, std::string& problem);

// The SPDX 2.3 JSON form of a document build_sbom wrote: the same packages
// and files, containment as CONTAINS relationships, each package with files
// analysed and its verification code; licences that SPDX cannot state
// without their texts (names, LicenseRef-) as NOASSERTION with a comment.
bool sbom_as_spdx(const std::string& document, std::string& spdx, std::string& problem);

// The document as onefile prints it: parsed and written again in the form
// build_sbom writes (the same bytes for a document it wrote); false when
// it is not a CycloneDX 1.5 document of this form.
bool sbom_as_printed(const std::string& document, std::string& printed, std::string& problem);

struct sbom_listed_file {
    std::u16string name;  // as in the payload, '\'-separated
    uint64_t size = 0;
    std::string sha256;   // lower-case hex
};
// The packed files a document lists, in its order; false when it is not a
// document of this form.
bool sbom_listed_files(const std::string& document, std::vector<sbom_listed_file>& files, std::string& problem);
