// The cache file list's layout check; see cache_list.h.
#include "cache/cache_list.h"

#include <string.h>

static uint32_t load_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t load_u64(const unsigned char *p)
{
    return (uint64_t)load_u32(p) | (uint64_t)load_u32(p + 4) << 32;
}

// The entry at *at without trusting it: false when it does not fit or is
// malformed; else fills entry and moves *at past it.
static bool read_entry(const unsigned char *entries, size_t size, size_t *at, cache_entry_view *entry)
{
    size_t left = size - *at;
    if (left < CACHE_ENTRY_FIXED_SIZE) {
        return false;
    }
    const unsigned char *p = entries + *at;
    uint32_t kind = load_u32(p + 40);
    uint32_t units = load_u32(p + 44);
    if ((kind != CACHE_ENTRY_FILE && kind != CACHE_ENTRY_DIRECTORY) || units == 0 || units > CACHE_NAME_LIMIT) {
        return false;
    }
    size_t length = CACHE_ENTRY_FIXED_SIZE + 2 * ((size_t)units + 1);
    size_t padded = (length + 7) & ~(size_t)7;
    if (padded > left) {
        return false;
    }
    const unsigned char *name = p + CACHE_ENTRY_FIXED_SIZE;
    for (uint32_t u = 0; u < units; ++u) {
        if (name[2 * u] == 0 && name[2 * u + 1] == 0) {
            return false;
        }
    }
    for (size_t i = 2 * (size_t)units; i < padded - CACHE_ENTRY_FIXED_SIZE; ++i) {
        if (name[i] != 0) {
            return false;
        }
    }
    if (kind == CACHE_ENTRY_DIRECTORY) {
        for (int i = 0; i < 32; ++i) {
            if (p[8 + i] != 0) {
                return false;
            }
        }
    }
    entry->size = load_u64(p);
    entry->digest = p + 8;
    entry->directory = kind == CACHE_ENTRY_DIRECTORY;
    entry->name_units = units;
    entry->name = (const wchar_t *)name;
    *at += padded;
    return true;
}

bool parse_cache_list(const unsigned char *data, size_t size, cache_list_view *view)
{
    if (data == NULL || ((uintptr_t)data & 7) != 0 || size < CACHE_LIST_HEADER_SIZE ||
        memcmp(data, CACHE_LIST_MAGIC, 4) != 0 || load_u32(data + 4) != CACHE_LIST_VERSION) {
        return false;
    }
    uint32_t count = load_u32(data + 40);
    if (count == 0) {
        return false;
    }
    const unsigned char *entries = data + CACHE_LIST_HEADER_SIZE;
    size_t entries_size = size - CACHE_LIST_HEADER_SIZE;
    size_t at = 0;
    bool files_begun = false;
    cache_entry_view entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_entry(entries, entries_size, &at, &entry) || (files_begun && entry.directory)) {
            return false;
        }
        files_begun = files_begun || !entry.directory;
    }
    if (at != entries_size || !files_begun) {
        return false;
    }
    view->identity = data + CACHE_LIST_IDENTITY_OFFSET;
    view->count = count;
    view->root_entries = load_u32(data + 44);
    view->entries = entries;
    view->entries_size = entries_size;
    return true;
}

bool next_cache_entry(const cache_list_view *view, size_t *at, cache_entry_view *entry)
{
    return *at < view->entries_size && read_entry(view->entries, view->entries_size, at, entry);
}
