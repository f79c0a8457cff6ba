// onefile sbom: a launcher's bill of materials (resource 30,
// sbom_resource.h) printed as CycloneDX 1.5 JSON or in its SPDX 2.3 form,
// or what a pack of a folder would carry; and the checks that verify and
// info make of it. Exit codes as onefile's: 0, or 1 with one message on
// stderr (a launcher without a bill of materials is such an error).
#pragma once

#include "payload_reader.h"
#include "platform.h"
#include "sbom_document.h"

#include <string>
#include <vector>

enum class sbom_presence { found, absent, damaged };

// Resource 30 of a launcher's bytes (found with the loader's rules),
// decoded into `document`, or with decode false only its fields and frame
// header checked (info); `problem` is set when it is damaged or there twice.
sbom_presence launcher_sbom(const unsigned char* image, uint64_t size, std::string& document, std::string& problem,
                            bool decode = true);

// onefile sbom FILE [--format spdx].
int run_sbom_file(const native_path& path, bool spdx);

// onefile sbom APP_DIR: the files' facts read from disk, then printed as
// pack would store them.
int print_tree_sbom(const sbom_application& app, const std::vector<app_file>& files, const std::vector<char>& capture,
                    bool spdx);

// The files a document lists against the payload's entries (names, sizes
// and SHA-256 digests, in the payload's order): the same, one for one.
bool sbom_matches_payload(const std::string& document, const std::vector<payload_entry_digest>& entries,
                          std::string& problem);
