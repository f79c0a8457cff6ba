// The resources onefile writes into a launcher, as bytes, and the resource
// section that holds them. Pure: no file access.
//
// Resource section layout (all offsets from the section's start; RVAs of
// data are the section's RVA plus the offset): the root directory (types in
// ascending order), one directory per type (ids ascending), one directory
// per id with its one language (0x409, as resource compilers write it),
// the data entries, then each resource's bytes at an 8-byte boundary in
// the same order. Nothing carries a time stamp. The resource marked
// `last` (the payload) comes after those, so that it can be streamed in
// after the rest is written; resources marked `after_last` (the bill of
// materials, made from what was packed) follow it, each at an 8-byte
// boundary, once its size is known.
#pragma once

// The settings resource's layout and limits are the launcher's own, and so
// is the cache file list's.
#include "formats/build_settings_layout.h"
#include "cache/cache_list.h"
#include "formats/splash_image.h"

#include <array>

#include <cstdint>
#include <string>
#include <vector>

const uint16_t rt_icon = 3, rt_rcdata = 10, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;
const uint16_t resource_language = 0x409;
const uint16_t payload_resource_id = 27;
const uint16_t settings_resource_id = BUILD_SETTINGS_RESOURCE_ID;
const uint16_t cache_list_resource_id = CACHE_LIST_RESOURCE_ID;
const uint16_t splash_resource_id = SPLASH_IMAGE_RESOURCE_ID;

struct resource_item {
    uint16_t type;
    uint16_t id;
    std::vector<unsigned char> data;  // empty for the streamed `last` item
    bool last = false;
    uint32_t last_size = 0;           // its size once known
    bool after_last = false;          // placed behind the last item
};

// The directory part and the bytes of every item before the last; the last
// item's bytes start at last_offset (returned) and its size is taken from
// last_size. Without a last item, last_offset is the section's end. The
// after_last items' bytes, laid out from the last item's end, go to *tail
// (when given), which begins at offset tail_offset (returned too); the
// directory's shape does not depend on their sizes, so a first call with
// them empty places the last item where the final call does.
std::vector<unsigned char> build_resource_section(std::vector<resource_item> items, uint32_t section_rva,
                                                  uint32_t& last_offset, std::vector<unsigned char>* tail = nullptr,
                                                  uint32_t* tail_offset = nullptr);

const uint16_t sbom_resource_id = 30;

// The settings resource (layout in formats/build_settings_layout.h); each text
// at most BUILD_SETTINGS_TEXT_LIMIT units.
struct settings_texts {
    std::u16string path_template, company, product, version;
    bool program_module = false, keep_children = false, cache = false;
    std::vector<std::u16string> command;  // the packed command's words
    // The progress window; without it the resource is of version 2, as
    // before the window existed, so such launchers keep their bytes.
    bool progress = false, splash_no_bar = false;
    unsigned progress_delay_ms = 0, progress_timeout_s = 0;
};
std::vector<unsigned char> settings_resource(const settings_texts& s);

// The cache file list (layout in cache/cache_list.h) for files in the
// payload's order; directories are those the names pass through.
struct cache_file {
    std::u16string name;
    uint64_t size = 0;
    std::array<unsigned char, 32> digest{};
};
std::vector<unsigned char> cache_list_resource(const std::vector<cache_file>& files);

// VS_VERSIONINFO with the company, product and version texts; the numeric
// version is the first four numbers in the version text (missing ones 0),
// as version_numbers_of gives them ("2.1" -> "2.1.0.0").
std::vector<unsigned char> version_resource(const std::u16string& company, const std::u16string& product,
                                            const std::u16string& version, const std::u16string& output_name);
std::string version_numbers_of(const std::u16string& version);

// The numbers of a version resource's fixed part (file version, as
// "1.2.3.0"); false when the bytes are no VS_VERSIONINFO with one.
bool version_numbers(const unsigned char* data, size_t size, std::string& numbers);

// The manifest from its template text, with the execution level put in.
std::vector<unsigned char> manifest_resource(const std::string& manifest_template, const std::string& level);
// The level a manifest's requestedExecutionLevel asks for (the level
// attribute of the first such element, in any namespace prefix, as
// written), or empty when it asks for none. Elements inside comments,
// CDATA sections and processing instructions are not read. The manifest
// is UTF-8, or UTF-16LE with its byte order mark.
std::string requested_execution_level(const unsigned char* data, size_t size);

// An .ico file's images as RT_ICON items (ids 1..n) and the RT_GROUP_ICON
// (id 1) that lists them; false with `problem` set when the file is not a
// well-formed icon file.
bool icon_resources(const std::vector<unsigned char>& ico, std::vector<resource_item>& items, std::string& problem);
