// The settings resource (RT_RCDATA number 28) that packing writes into a
// launcher (tools/onefile) and the launcher reads first of all
// (launcher/build_settings.h: load_build_settings); its layout is checked here,
// without a system call, by both.
//
// Resource layout, little-endian, no padding:
//   offset 0   4 bytes  magic BUILD_SETTINGS_MAGIC
//          4   uint32   format version: 1, 2 or BUILD_SETTINGS_VERSION (3)
//          8   uint32   flags: bit 0 build_program_module,
//                       bit 1 build_keep_children, bit 2 build_cache (the
//                       file list is resource 29, cache/cache_list.h),
//                       version 3 only: bit 3 build_progress (always set
//                       there), bit 4 build_splash_no_bar; every other
//                       bit 0
//         12   four texts, in this order: target directory template,
//              company, product, version. Each text is a uint32 count n
//              (0..BUILD_SETTINGS_TEXT_LIMIT; at least 1 for the template),
//              n UTF-16 units none of which is 0, then one 0 unit.
//   Version 2 only: a uint32 word count w (0..BUILD_SETTINGS_WORD_LIMIT),
//              then w words of the packed command, each a uint32 count n
//              (0..BUILD_SETTINGS_WORD_UNIT_LIMIT), n units none of which
//              is 0, then one 0 unit. With w > 0 the program-module flag
//              is set, the first word is "{APP}\" and a name (no further
//              placeholder), and no word holds a placeholder other than
//              {APP}, {LAUNCHER}, {LAUNCHER_DIR} (any letter case).
//   Version 3 only, after the words: uint32 build_progress_delay_ms
//              (0..BUILD_SETTINGS_DELAY_LIMIT), uint32
//              build_progress_timeout_s (1..BUILD_SETTINGS_TIMEOUT_LIMIT).
//   The resource ends right after the last text's or word's 0 unit (or the
//   timeout of version 3).
// Version 1 (no command) is what launchers packed before the command
// existed carry; it still reads, as a command of no words. Version 2 is
// what onefile writes for a launcher without a progress window, version 3
// only for one with it; versions 1 and 2 read as no progress window.
// The texts are used in place (the resource stays mapped for the life of
// the process), so they are zero-terminated in the resource itself.
//
// A launcher with a missing or malformed resource, or a resource 27, 28 or
// 29 that exists twice (formats/image_resources.h), ends with
// MESSAGE_NO_SETTINGS (stdout, exit code 2) before any other step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define BUILD_SETTINGS_RESOURCE_ID 28
#define BUILD_SETTINGS_MAGIC "OFST"
#define BUILD_SETTINGS_MAGIC_SIZE 4
static_assert(sizeof(BUILD_SETTINGS_MAGIC) == BUILD_SETTINGS_MAGIC_SIZE + 1, "the magic fills its 4 bytes");
#define BUILD_SETTINGS_VERSION 3
// Magic, version and flags: the texts start here.
#define BUILD_SETTINGS_HEADER_SIZE 12
#define BUILD_SETTINGS_FLAG_PROGRAM_MODULE 1u
#define BUILD_SETTINGS_FLAG_KEEP_CHILDREN 2u
#define BUILD_SETTINGS_FLAG_CACHE 4u
#define BUILD_SETTINGS_FLAG_PROGRESS 8u
#define BUILD_SETTINGS_FLAG_SPLASH_NO_BAR 16u
// A progress window that waits a minute is no help; one that stays past an
// hour after the application started is a window left behind.
#define BUILD_SETTINGS_DELAY_LIMIT 60000
#define BUILD_SETTINGS_TIMEOUT_LIMIT 3600
// No text can be longer than the target directory buffer that the
// template and its inserted texts expand into.
#define BUILD_SETTINGS_TEXT_LIMIT 4095
// No word can be longer than the child's command line.
#define BUILD_SETTINGS_WORD_LIMIT 1024
#define BUILD_SETTINGS_WORD_UNIT_LIMIT 32766

// The per-run template a launcher is packed with when none is given; a
// cache build's start that cannot use its cache runs per run with it.
#define BUILT_IN_TARGET_TEMPLATE L"{TEMP}\\onefile_{PID}_{TIME}"

struct build_settings_view {
    const wchar_t *texts[4];  // template, company, product, version
    unsigned flags;
    // Each word: its units (UTF-16LE, zero-terminated) in data.
    const unsigned char *words[BUILD_SETTINGS_WORD_LIMIT];
    size_t word_count;
    unsigned progress_delay_ms, progress_timeout_s;  // version 3; else 0
};

// Pure: checks the layout above; on success fills view with pointers into
// data. data must be 2-byte aligned for the texts to be usable in place.
bool parse_build_settings(const unsigned char *data, size_t size, build_settings_view *view);

// The command's placeholders. command_placeholder_at reads text (count
// UTF-16LE units as bytes) at unit `at`: a '{', one or more ASCII letters or
// underscores, and a '}' make a placeholder, whose units it puts in *length;
// any other '{' is plain text (COMMAND_TEXT).
enum command_placeholder {
    COMMAND_TEXT,
    COMMAND_APP,           // {APP}
    COMMAND_LAUNCHER,      // {LAUNCHER}
    COMMAND_LAUNCHER_DIR,  // {LAUNCHER_DIR}
    COMMAND_UNKNOWN,       // a placeholder of another name
};
command_placeholder command_placeholder_at(const unsigned char *text, size_t count, size_t at, size_t *length);
// Whether the packed command's first word (as parse_build_settings took
// it: "{APP}\" and a name, UTF-16LE units as bytes, zero-terminated) names
// the payload's first file, name[0..length): by the launcher's own rule,
// {APP} stands for the target directory and the word must then be the
// first file's path unit for unit, so the text after "{APP}\" is the name
// exactly ("{APP}\sub\..\app.exe" and "{APP}\APP.EXE" are not "app.exe").
// The launcher checks it before it unpacks; onefile's readers refuse the
// same launchers.
bool command_names_module(const unsigned char *word, const uint16_t *name, size_t length);
