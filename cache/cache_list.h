// The file list of a launcher packed for the extract-once cache: what the
// cache directory must hold, fixed when the launcher is packed and read
// from the launcher's own resource (RT_RCDATA number 29), never from the
// cache itself. Written by tools/onefile (pack --cache), which takes the
// layout from here; read in place (the resource stays mapped).
//
// Layout, little-endian, no gaps:
//   offset 0   4 bytes  magic CACHE_LIST_MAGIC
//          4   uint32   format version, CACHE_LIST_VERSION
//          8   32 bytes identity: SHA-256 of every byte from offset 40 to
//                       the end (the counts and the entries, which name every
//                       byte of every file through its digest)
//         40   uint32   entry count (at least 1)
//         44   uint32   entries directly in the cache directory itself
//         48   entries, each at an 8-byte boundary:
//                uint64   a file's size, or a directory's count of entries
//                         directly in it
//                32 bytes a file's content digest (formats/sha256.h:
//                         content_digest_*: the SHA-256 up to one piece,
//                         of the pieces' digests beyond); zeros for a
//                         directory
//                uint32   kind: CACHE_ENTRY_FILE or CACHE_ENTRY_DIRECTORY
//                uint32   n, the name's length (1..CACHE_NAME_LIMIT units)
//                n UTF-16 units, none 0, then one 0 unit: the path below the
//                         cache directory, "\"-separated, as in the payload
//                zeros up to the next 8-byte boundary (also after the last)
//   Directories come first, each after its parent; then the files in the
//   payload's order, so the first file is the application module.
//
// parse_cache_list checks all of it (the names' own rules are the payload's,
// payload/entry_names.h, checked where they are used) and fills view;
// next_cache_entry walks the entries of a parsed list from *at (start at
// 0), false after the last. No system calls: the packer's verify uses it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define CACHE_LIST_RESOURCE_ID 29
#define CACHE_LIST_MAGIC "OFCL"
// 2: content digests of big files by pieces (1: whole-file SHA-256).
#define CACHE_LIST_VERSION 2
#define CACHE_LIST_HEADER_SIZE 48
#define CACHE_LIST_IDENTITY_OFFSET 8
#define CACHE_LIST_HASHED_OFFSET 40
#define CACHE_ENTRY_FIXED_SIZE 48
#define CACHE_ENTRY_FILE 0u
#define CACHE_ENTRY_DIRECTORY 1u
#define CACHE_NAME_LIMIT 1023
// The cache directory's name (cache/cache_names.h): the application's key
// (CACHE_KEY_BYTES, in lower-case hex), "-", the identity's first 16 bytes
// in lower-case hex, and for an elevated launch CACHE_ELEVATED_MARK after
// them (its cache is another directory, with other access rights).
#define CACHE_KEY_BYTES 8
#define CACHE_NAME_IDENTITY_BYTES 16
#define CACHE_ELEVATED_MARK L"-admin"
#define CACHE_DIRECTORY_NAME_UNITS (2 * CACHE_KEY_BYTES + 1 + 2 * CACHE_NAME_IDENTITY_BYTES + 6)

struct cache_list_view {
    const unsigned char *identity;  // 32 bytes
    uint32_t count;
    uint32_t root_entries;
    const unsigned char *entries;
    size_t entries_size;
};

struct cache_entry_view {
    uint64_t size;  // file size, or a directory's entry count
    const unsigned char *digest;
    bool directory;
    uint32_t name_units;
    const wchar_t *name;  // zero-terminated, in place
};

bool parse_cache_list(const unsigned char *data, size_t size, cache_list_view *view);
bool next_cache_entry(const cache_list_view *view, size_t *at, cache_entry_view *entry);
