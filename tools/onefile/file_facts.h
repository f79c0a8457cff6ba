// What the bill of materials takes from each packed file: its SHA-256 and
// SHA-1, whether it begins as a PE image does ("MZ"), and the whole content
// of the few files it reads as package metadata. The payload writer gathers
// them while it reads the files for packing (payload_writer.h), so that no
// file is read or hashed a second time for them; gather_file_facts reads a
// file for the same facts when nothing is packed (onefile sbom APP_DIR).
#pragma once

#include "tree_walk.h"

#include <array>
#include <string>

struct file_facts {
    std::array<unsigned char, 32> sha256{};
    std::array<unsigned char, 20> sha1{};
    bool pe_signature = false;  // begins with "MZ"
    bool captured = false;      // `content` holds the whole file
    std::string content;
};

// Reads the file (its listed size, as packing would), capturing its content
// when `capture`; false with `problem` set when it cannot be read or is not
// its listed size.
bool gather_file_facts(const app_file& file, bool capture, file_facts& facts, std::string& problem);
