// The cache launcher's file list (cache/cache_list.h), read from a
// launcher of unknown origin by the launcher and by onefile verify, and the
// SHA-256 that names its files.
//   - A list the parser accepts walks (next_cache_entry) through exactly its
//     count of entries to its end: directories first, each name of 1..1023
//     units with its zero unit in place, nothing but zeros up to the next
//     8-byte boundary, a directory's digest all zeros.
//   - Never accepted at an address that is not 8-byte aligned.
//   - SHA-256 of the input is the same in one call and in the chunks the
//     input's first byte gives (the block buffering at every offset).
#include "cache/cache_list.h"
#include "formats/sha256.h"
#include "harness_support.h"

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    // An exactly sized copy at an 8-byte boundary, as the resource is.
    unsigned char *copy = (unsigned char *)malloc(size > 0 ? size : 1);
    memcpy(copy, data, size);
    cache_list_view view;
    if (parse_cache_list(copy, size, &view)) {
        size_t at = 0;
        uint32_t walked = 0;
        bool files_begun = false;
        cache_entry_view entry;
        while (next_cache_entry(&view, &at, &entry)) {
            ++walked;
            require(entry.name_units >= 1 && entry.name_units <= CACHE_NAME_LIMIT, "a name's length in range");
            const unsigned char *name = (const unsigned char *)entry.name;
            require(name[2 * entry.name_units] == 0 && name[2 * entry.name_units + 1] == 0, "the name's zero unit");
            require(!(files_begun && entry.directory), "directories come first");
            files_begun = files_begun || !entry.directory;
            if (entry.directory) {
                for (int i = 0; i < 32; ++i) {
                    require(entry.digest[i] == 0, "a directory has no digest");
                }
            }
            require(at % 8 == 0 && at <= view.entries_size, "entries at 8-byte boundaries inside the list");
        }
        require(walked == view.count && at == view.entries_size, "the walk meets every entry and the end");
        require(files_begun, "a list holds a file");
    }
    free(copy);
    if (size > 0) {
        unsigned char *shifted = (unsigned char *)malloc(size + 4);
        memcpy(shifted + 4, data, size);
        require(!parse_cache_list(shifted + 4, size, &view), "refused at an unaligned address");
        free(shifted);
    }

    unsigned char whole[SHA256_DIGEST_SIZE], chunked[SHA256_DIGEST_SIZE];
    sha256_digest(data, size, whole);
    sha256_state state;
    sha256_init(&state);
    size_t step = size > 0 ? 1 + data[0] % 97 : 1;
    for (size_t at = 0; at < size; at += step) {
        sha256_update(&state, data + at, size - at < step ? size - at : step);
    }
    sha256_final(&state, chunked);
    require(memcmp(whole, chunked, sizeof whole) == 0, "the same digest in chunks");
    return 0;
}
