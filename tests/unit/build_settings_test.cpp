// parse_build_settings: the settings resource's layout, a table of good and
// malformed resources, including texts at the length limit and one past it.
#include "launcher/build_settings.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void put32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back((unsigned char)(v >> (8 * i)));
    }
}

std::vector<unsigned char> resource(const std::vector<std::u16string> &texts, uint32_t flags = 0,
                                    uint32_t version = BUILD_SETTINGS_VERSION)
{
    std::vector<unsigned char> out = {'O', 'F', 'S', 'T'};
    put32(out, version);
    put32(out, flags);
    for (const std::u16string &t : texts) {
        put32(out, (uint32_t)t.size());
        for (char16_t u : t) {
            out.push_back((unsigned char)u);
            out.push_back((unsigned char)(u >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Parses from a 2-byte aligned copy, as the resource is.
bool parse(const std::vector<unsigned char> &bytes, build_settings_view *view)
{
    static std::vector<uint16_t> aligned;
    aligned.assign(bytes.size() / 2 + 1, 0);
    memcpy(aligned.data(), bytes.data(), bytes.size());
    return parse_build_settings((const unsigned char *)aligned.data(), bytes.size(), view);
}

TEST(parse_build_settings, reads_texts_and_flags)
{
    build_settings_view view;
    ASSERT_TRUE(parse(resource({u"{TEMP}\\x", u"Co", u"", u"1.2"}, 7), &view));
    EXPECT_EQ(std::wstring(L"{TEMP}\\x"), view.texts[0]);
    EXPECT_EQ(std::wstring(L"Co"), view.texts[1]);
    EXPECT_EQ(std::wstring(L""), view.texts[2]);
    EXPECT_EQ(std::wstring(L"1.2"), view.texts[3]);
    EXPECT_EQ(7u, view.flags);
}

TEST(parse_build_settings, texts_at_the_limit_and_past_it)
{
    std::u16string at_limit(BUILD_SETTINGS_TEXT_LIMIT, u'a'), past(BUILD_SETTINGS_TEXT_LIMIT + 1, u'a');
    build_settings_view view;
    EXPECT_TRUE(parse(resource({at_limit, at_limit, u"", u""}), &view));
    EXPECT_FALSE(parse(resource({past, u"", u"", u""}), &view));
    EXPECT_FALSE(parse(resource({u"t", u"", u"", past}), &view));
}

TEST(parse_build_settings, refuses_malformed_resources)
{
    std::vector<unsigned char> good = resource({u"t", u"c", u"p", u"v"});
    struct row {
        const char *label;
        std::vector<unsigned char> bytes;
    };
    std::vector<row> rows = {
        {"empty", {}},
        {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"wrong magic", resource({u"t", u"c", u"p", u"v"})},
        {"version 2", resource({u"t", u"c", u"p", u"v"}, 0, 2)},
        {"unknown flag", resource({u"t", u"c", u"p", u"v"}, 8)},
        {"empty template", resource({u"", u"c", u"p", u"v"})},
        {"three texts", resource({u"t", u"c", u"p"})},
        {"five texts", resource({u"t", u"c", u"p", u"v", u"x"})},
        {"cut by one byte", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"one byte more", good},
    };
    rows[2].bytes[0] = 'X';
    rows[9].bytes.push_back(0);
    std::vector<unsigned char> zero_inside = good;
    zero_inside[16] = 0;  // the template's one unit
    rows.push_back({"zero unit inside a text", zero_inside});
    std::vector<unsigned char> unterminated = good;
    unterminated[unterminated.size() - 2] = 'x';
    rows.push_back({"text without its zero unit", unterminated});
    std::vector<unsigned char> huge = good;
    huge[12] = 0xFF;
    huge[13] = 0xFF;
    huge[14] = 0xFF;
    huge[15] = 0xFF;
    rows.push_back({"count far past the end", huge});
    for (const row &r : rows) {
        build_settings_view view;
        EXPECT_FALSE(parse(r.bytes, &view)) << r.label;
    }
    build_settings_view view;
    EXPECT_FALSE(parse_build_settings(NULL, 0, &view));
}

}  // namespace
