// The parts of a 64-bit PE image that onefile reads and writes. Offsets
// follow the PE format; every read is bounds-checked and a malformed image
// gives false with `problem` set. The same reader serves the launcher
// images, the launchers that list, verify and info read, and the module
// that pack checks (its machine, whether it is a DLL, its subsystem and
// its exports).
//
// Writing appends one section, ".rsrc", behind the last one: nothing in the
// launcher moves, so its relocations, imports and exception data stay
// valid. The launcher images onefile carries have no resources, no
// certificate, no debug data and nothing behind their last section.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct pe_section {
    uint32_t virtual_size, virtual_address, raw_size, raw_offset;
};

struct pe_layout {
    uint16_t machine = 0;          // IMAGE_FILE_MACHINE_*
    uint16_t characteristics = 0;  // IMAGE_FILE_*
    size_t pe_offset = 0;        // "PE\0\0"
    size_t optional_offset = 0;  // optional header
    size_t sections_offset = 0;  // first section header
    unsigned section_count = 0;
    uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
    uint16_t subsystem = 0;
    uint32_t export_rva = 0, export_size = 0;
    uint32_t resource_rva = 0, resource_size = 0;
    uint32_t certificate_offset = 0, certificate_size = 0;
    std::vector<pe_section> sections;
};

const uint16_t subsystem_windows_gui = 2, subsystem_windows_cui = 3;
const uint16_t machine_amd64 = 0x8664;
const uint16_t characteristic_dll = 0x2000;
const size_t pe_checksum_field = 64;  // in the optional header
const size_t pe_section_header_size = 40;

// From the first bytes of a file (its headers; at least size_of_headers).
// Only a PE32+ image for x64 is read; for another one `problem` names what
// it is ("a PE image for ARM64, not x64", "a 32-bit PE image (x86)"), and
// `machine` and `characteristics` are set as far as the headers were read.
bool parse_pe(const unsigned char* data, size_t size, pe_layout& layout, std::string& problem);

// Whether the export directory of a whole image file (`data`, `size`: the
// file as stored) names `name`; false also when it has none or it is
// damaged.
bool pe_exports(const unsigned char* data, size_t size, const pe_layout& layout, const char* name);

// File offset of an RVA, inside a section's raw data; false if none holds
// `length` bytes there.
bool rva_to_offset(const pe_layout& layout, uint32_t rva, uint32_t length, uint64_t& offset);

// The RVA and the raw offset that a new section at the end gets.
void next_section_place(const pe_layout& layout, uint32_t& rva, uint32_t& raw_offset);

// Sets the header fields for the appended resource section of `size`
// bytes at (rva, raw_offset) in a copy of the headers; time stamp 0.
void add_resource_section(std::vector<unsigned char>& headers, const pe_layout& layout, uint32_t rva,
                          uint32_t raw_offset, uint32_t size);

// The PE checksum of a whole file (the field itself counted as zero).
bool pe_checksum(FILE* file, uint64_t checksum_offset, uint32_t& checksum);

// What a PE image says of itself, for the bill of materials: whether the
// bytes are a PE image at all (32- or 64-bit), whether it is a DLL, and
// the texts and numbers of its version information (RT_VERSION 1, found
// with the loader's rules of formats/image_resources.h, for a 32-bit image
// in the section that holds its resource directory). Texts are UTF-8, from
// the first string table; empty when absent.
struct pe_version_info {
    bool image = false, dll = false, wide = false;  // wide: PE32+
    bool version = false;  // a version resource was read
    std::string numbers;   // its fixed part's file version ("1.2.3.4"), or ""
    std::string company, product, description, file_version, product_version, original_name, copyright;
};
// `image` is the whole file, `size` its length; never reads outside it.
pe_version_info read_pe_version(const unsigned char* image, uint64_t size);
