// parse_cache_list: a well-formed list read back, and a table of malformed
// ones (each cut or changed at one place).
#include "cache/cache_list.h"
#include "resource_text.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void put(std::vector<unsigned char> &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back((unsigned char)(v >> (8 * i)));
    }
}

struct entry {
    std::u16string name;
    uint64_t size;
    uint32_t kind;
};

std::vector<unsigned char> list(const std::vector<entry> &entries, uint32_t root_entries = 2)
{
    std::vector<unsigned char> out = {'O', 'F', 'C', 'L'};
    put(out, CACHE_LIST_VERSION, 4);
    out.resize(CACHE_LIST_HASHED_OFFSET, 0x5a);
    put(out, entries.size(), 4);
    put(out, root_entries, 4);
    for (const entry &e : entries) {
        put(out, e.size, 8);
        for (int i = 0; i < 32; ++i) {
            out.push_back(e.kind == CACHE_ENTRY_FILE ? (unsigned char)(i + 1) : 0);
        }
        put(out, e.kind, 4);
        put(out, e.name.size(), 4);
        for (char16_t u : e.name) {
            put(out, u, 2);
        }
        put(out, 0, 2);
        while (out.size() % 8 != 0) {
            out.push_back(0);
        }
    }
    return out;
}

bool parse(const std::vector<unsigned char> &bytes, cache_list_view *view)
{
    static std::vector<uint64_t> aligned;  // kept: the view points into it
    aligned.assign((bytes.size() + 7) / 8 + 1, 0);
    if (!bytes.empty()) {
        memcpy(aligned.data(), bytes.data(), bytes.size());
    }
    return parse_cache_list((const unsigned char *)aligned.data(), bytes.size(), view);
}

const std::vector<entry> good = {
    {u"sub", 1, CACHE_ENTRY_DIRECTORY}, {u"app.dll", 300, CACHE_ENTRY_FILE}, {u"sub\\data.txt", 5, CACHE_ENTRY_FILE}};

TEST(parse_cache_list, reads_entries_in_place)
{
    cache_list_view view;
    ASSERT_TRUE(parse(list(good), &view));
    EXPECT_EQ(3u, view.count);
    EXPECT_EQ(2u, view.root_entries);
    size_t at = 0;
    cache_entry_view e;
    ASSERT_TRUE(next_cache_entry(&view, &at, &e));
    EXPECT_TRUE(e.directory);
    EXPECT_EQ(u"sub", units_at(e.name));
    EXPECT_EQ(1u, e.size);
    ASSERT_TRUE(next_cache_entry(&view, &at, &e));
    EXPECT_FALSE(e.directory);
    EXPECT_EQ(u"app.dll", units_at(e.name));
    EXPECT_EQ(300u, e.size);
    EXPECT_EQ(1, e.digest[0]);
    ASSERT_TRUE(next_cache_entry(&view, &at, &e));
    EXPECT_EQ(u"sub\\data.txt", units_at(e.name));
    EXPECT_FALSE(next_cache_entry(&view, &at, &e));
}

TEST(parse_cache_list, names_at_the_limit_and_past_it)
{
    cache_list_view view;
    EXPECT_TRUE(parse(list({{std::u16string(CACHE_NAME_LIMIT, u'a'), 1, CACHE_ENTRY_FILE}}), &view));
    EXPECT_FALSE(parse(list({{std::u16string(CACHE_NAME_LIMIT + 1, u'a'), 1, CACHE_ENTRY_FILE}}), &view));
}

TEST(parse_cache_list, refuses_malformed_lists)
{
    std::vector<unsigned char> bytes = list(good);
    struct row {
        const char *label;
        std::vector<unsigned char> bytes;
    };
    std::vector<row> rows = {
        {"empty", {}},
        {"header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + CACHE_LIST_HEADER_SIZE)},
        {"no entries", list({})},
        {"directories only", list({{u"sub", 0, CACHE_ENTRY_DIRECTORY}})},
        {"directory after a file", list({{u"a", 1, CACHE_ENTRY_FILE}, {u"sub", 0, CACHE_ENTRY_DIRECTORY}})},
        {"unknown kind", list({{u"a", 1, 2}})},
        {"empty name", list({{u"", 1, CACHE_ENTRY_FILE}})},
        {"cut by one byte", std::vector<unsigned char>(bytes.begin(), bytes.end() - 1)},
        {"eight bytes more", bytes},
    };
    rows.back().bytes.resize(bytes.size() + 8, 0);
    std::vector<unsigned char> changed = bytes;
    changed[0] = 'X';
    rows.push_back({"wrong magic", changed});
    changed = bytes;
    changed[4] = 1;  // whole-file digests, which this launcher does not compare
    rows.push_back({"version 1", changed});
    changed = bytes;
    changed[4] = 3;
    rows.push_back({"version 3", changed});
    changed = bytes;
    changed[40] = 4;  // four entries, three there
    rows.push_back({"count past the entries", changed});
    changed = bytes;
    changed[CACHE_LIST_HEADER_SIZE + 8] = 1;  // the directory's digest
    rows.push_back({"directory with a digest", changed});
    changed = bytes;
    // After "sub\\data.txt" and its zero unit, behind the entries of "sub"
    // (56 bytes) and "app.dll" (64 bytes).
    changed[CACHE_LIST_HEADER_SIZE + 56 + 64 + CACHE_ENTRY_FIXED_SIZE + 26 + 1] = 0x41;
    rows.push_back({"padding not zero", changed});
    changed = bytes;
    changed[CACHE_LIST_HEADER_SIZE + CACHE_ENTRY_FIXED_SIZE + 6] = 'x';
    rows.push_back({"name without its zero unit", changed});
    changed = bytes;
    changed[CACHE_LIST_HEADER_SIZE + CACHE_ENTRY_FIXED_SIZE + 2] = 0;  // the 'u' of "sub"
    changed[CACHE_LIST_HEADER_SIZE + CACHE_ENTRY_FIXED_SIZE + 3] = 0;
    rows.push_back({"zero unit inside a name", changed});
    for (const row &r : rows) {
        cache_list_view view;
        EXPECT_FALSE(parse(r.bytes, &view)) << r.label;
    }
    cache_list_view view;
    EXPECT_FALSE(parse_cache_list(NULL, 0, &view));
}

}  // namespace
