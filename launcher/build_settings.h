// Settings fixed when a launcher is packed, read from the launcher's own
// settings resource (RT_RCDATA number 28) by load_build_settings, first of
// all, before anything reads them. Packing writes the resource
// (tools/onefile, which takes the layout's names from here); one launcher
// executable serves every application.
//
// Resource layout, little-endian, no padding:
//   offset 0   4 bytes  magic BUILD_SETTINGS_MAGIC
//          4   uint32   format version, BUILD_SETTINGS_VERSION
//          8   uint32   flags: bit 0 build_program_module,
//                       bit 1 build_keep_children, bit 2 build_cache (the
//                       file list is resource 29, payload/cache_list.h);
//                       every other bit 0
//         12   four texts, in this order: target directory template,
//              company, product, version. Each text is a uint32 count n
//              (0..BUILD_SETTINGS_TEXT_LIMIT; at least 1 for the template),
//              n UTF-16 units none of which is 0, then one 0 unit.
//   The resource ends right after the fourth text's 0 unit.
// The texts are used in place (the resource stays mapped for the life of
// the process), so they are zero-terminated in the resource itself.
//
// A missing or malformed resource ends the process with MESSAGE_NO_SETTINGS
// (stdout, exit code 2) before any other step.
#pragma once
#include <stddef.h>

#define BUILD_SETTINGS_RESOURCE_ID 28
#define BUILD_SETTINGS_MAGIC "OFST"
#define BUILD_SETTINGS_MAGIC_SIZE 4
static_assert(sizeof(BUILD_SETTINGS_MAGIC) == BUILD_SETTINGS_MAGIC_SIZE + 1, "the magic fills its 4 bytes");
#define BUILD_SETTINGS_VERSION 1
// Magic, version and flags: the texts start here.
#define BUILD_SETTINGS_HEADER_SIZE 12
#define BUILD_SETTINGS_FLAG_PROGRAM_MODULE 1u
#define BUILD_SETTINGS_FLAG_KEEP_CHILDREN 2u
#define BUILD_SETTINGS_FLAG_CACHE 4u
// No text can be longer than the target directory buffer that the
// template and its inserted texts expand into.
#define BUILD_SETTINGS_TEXT_LIMIT 4095

extern const wchar_t *build_target_template;  // target directory template
extern const wchar_t *build_company_name;     // {COMPANY}
extern const wchar_t *build_product_name;     // {PRODUCT}
extern const wchar_t *build_version_text;     // {VERSION}
// The application module is an ordinary program (.exe) that the parent
// starts itself, instead of a DLL entered by a second run of the launcher.
extern bool build_program_module;
// The application and what it starts may outlive the launcher (no job).
extern bool build_keep_children;
// The application runs from the extract-once cache: the template names the
// application's cache folder (see handoff/cache_launch.h).
extern bool build_cache;

struct build_settings_view {
    const wchar_t *texts[4];  // template, company, product, version
    unsigned flags;
};

// Pure: checks the layout above; on success fills view with pointers into
// data. data must be 2-byte aligned for the texts to be usable in place.
bool parse_build_settings(const unsigned char *data, size_t size, build_settings_view *view);
// Finds and parses the own resource and fills the seven settings above.
void load_build_settings(void);
