// The packages that a packed tree's own files name, for the bill of
// materials: npm packages (a package.json in a folder right below a
// node_modules folder, or below its @scope folder, at any depth) and Python
// distributions (a *.dist-info folder's METADATA and RECORD).
//
// An npm package owns the files below its folder but those of a package
// nested deeper; a Python distribution owns the files its RECORD lists
// (paths relative to the folder that holds the .dist-info, ".." resolved)
// that no npm package owns. Licences are kept only as the package declares
// them and only where they are SPDX identifiers or expressions
// (spdx_licenses.h); any other text is kept as a licence name, and a long
// text (a whole licence in METADATA's License field) not at all. A
// package.json that is not a JSON object with a "name" is no package.
//
// Pure: it reads only the contents handed to it.
#pragma once

#include "file_facts.h"
#include "tree_walk.h"

#include <string>
#include <vector>

// Whether the bill of materials reads this file's content (names as in the
// payload, '\'-separated).
bool sbom_reads_content(const std::u16string& name);

struct sbom_licence {
    std::string expression;  // a valid compound expression, or ""
    struct entry {
        std::string id, name;  // an SPDX identifier, or else a name
    };
    std::vector<entry> entries;  // when there is no expression
};

struct sbom_package {
    std::string ecosystem;       // "npm" or "pypi"
    std::u16string directory;    // the package's folder, or the .dist-info folder
    std::string group, name, version, description, purl;
    sbom_licence licence;
    std::vector<size_t> files;   // indices into the file list, in its order
};

// The packages in order of their folders; owner[i] is the package that
// owns file i, or SIZE_MAX.
std::vector<sbom_package> find_packages(const std::vector<app_file>& files, const std::vector<file_facts>& facts,
                                        std::vector<size_t>& owner);

// The licence a declared text stands for: an identifier, an expression, a
// name, or nothing (an empty text).
sbom_licence licence_of_text(const std::string& text);
// A package URL component, percent-encoded as the purl rules ask.
std::string purl_encoded(const std::string& text);
