// A text of a version information resource; see version_info.h.
#include "formats/version_info.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

struct version_node {
    size_t end;          // of the node, within the data
    size_t value;        // where its value begins
    size_t value_bytes;  // its value's length in bytes
    size_t children;     // where its first child begins
    size_t key;          // where its key begins
    size_t key_units;    // without the zero
};

static unsigned read16(const unsigned char *data, size_t at)
{
    return (unsigned)data[at] | (unsigned)data[at + 1] << 8;
}

static size_t aligned(size_t at)
{
    return (at + 3) & ~(size_t)3;
}

// The node at `at`, which must end by `limit`.
static bool read_node(const unsigned char *data, size_t at, size_t limit, version_node *node)
{
    if (at + 6 > limit) {
        return false;
    }
    size_t length = read16(data, at), value_length = read16(data, at + 2), type = read16(data, at + 4);
    if (length < 6 || at + length > limit || type > 1) {
        return false;
    }
    node->end = at + length;
    node->key = at + 6;
    size_t u = node->key;
    while (u + 2 <= node->end && read16(data, u) != 0) {
        u += 2;
    }
    if (u + 2 > node->end) {
        return false;
    }
    node->key_units = (u - node->key) / 2;
    node->value = aligned(u + 2);
    node->value_bytes = type == 1 ? value_length * 2 : value_length;
    if (node->value_bytes == 0) {
        node->value = u + 2;
    }
    if (node->value > node->end || node->value_bytes > node->end - node->value) {
        return false;
    }
    node->children = aligned(node->value + node->value_bytes);
    return true;
}

static bool key_is(const unsigned char *data, const version_node &node, const wchar_t *key)
{
    size_t units = wcslen(key);
    if (units != node.key_units) {
        return false;
    }
    for (size_t i = 0; i < units; ++i) {
        if (read16(data, node.key + 2 * i) != (unsigned)(uint16_t)key[i]) {
            return false;
        }
    }
    return true;
}

// The child of parent named key (NULL: any, the next after *from).
static bool find_child(const unsigned char *data, const version_node &parent, const wchar_t *key, size_t *from,
                       version_node *found)
{
    for (size_t at = *from; at < parent.end; at = aligned(found->end)) {
        if (!read_node(data, at, parent.end, found)) {
            return false;
        }
        *from = aligned(found->end);
        if (key == NULL || key_is(data, *found, key)) {
            return true;
        }
    }
    return false;
}

bool find_version_string(const unsigned char *data, size_t size, const wchar_t *key, wchar_t *out, size_t capacity)
{
    version_node root, strings, table, entry;
    size_t at = 0;
    if (capacity == 0 || !read_node(data, 0, size, &root) || !key_is(data, root, L"VS_VERSION_INFO")) {
        return false;
    }
    at = root.children;
    if (!find_child(data, root, L"StringFileInfo", &at, &strings)) {
        return false;
    }
    for (size_t tables = strings.children; find_child(data, strings, NULL, &tables, &table);) {
        size_t entries = table.children;
        if (!find_child(data, table, key, &entries, &entry)) {
            continue;
        }
        size_t units = entry.value_bytes / 2;
        while (units > 0 && read16(data, entry.value + 2 * (units - 1)) == 0) {
            --units;  // the value's own zero
        }
        if (units + 1 > capacity) {
            return false;
        }
        for (size_t i = 0; i < units; ++i) {
            out[i] = (wchar_t)read16(data, entry.value + 2 * i);
        }
        out[units] = 0;
        return true;
    }
    return false;
}
