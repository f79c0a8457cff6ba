// parse_build_settings: the settings resource's layout, a table of good and
// malformed resources, including texts at the length limit and one past it.
#include "formats/build_settings_layout.h"
#include "resource_text.h"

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

void put_text(std::vector<unsigned char> &out, const std::u16string &t)
{
    put32(out, (uint32_t)t.size());
    for (char16_t u : t) {
        out.push_back((unsigned char)u);
        out.push_back((unsigned char)(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// The texts, and from version 2 on the command's words.
std::vector<unsigned char> resource(const std::vector<std::u16string> &texts, uint32_t flags = 0,
                                    uint32_t version = 2,
                                    const std::vector<std::u16string> &words = {})
{
    std::vector<unsigned char> out = {'O', 'F', 'S', 'T'};
    put32(out, version);
    put32(out, flags);
    for (const std::u16string &t : texts) {
        put_text(out, t);
    }
    if (version >= 2) {
        put32(out, (uint32_t)words.size());
        for (const std::u16string &w : words) {
            put_text(out, w);
        }
    }
    return out;
}

// Version 3: the progress window's delay and timeout after the words.
std::vector<unsigned char> with_progress(uint32_t flags, uint32_t delay_ms, uint32_t timeout_s)
{
    std::vector<unsigned char> out = resource({u"t", u"c", u"p", u"v"}, flags, 3);
    put32(out, delay_ms);
    put32(out, timeout_s);
    return out;
}

// Parses from a 2-byte aligned copy, as the resource is.
bool parse(const std::vector<unsigned char> &bytes, build_settings_view *view)
{
    static std::vector<uint16_t> aligned;
    aligned.assign(bytes.size() / 2 + 1, 0);
    if (!bytes.empty()) {
        memcpy(aligned.data(), bytes.data(), bytes.size());
    }
    return parse_build_settings((const unsigned char *)aligned.data(), bytes.size(), view);
}

TEST(parse_build_settings, reads_texts_and_flags)
{
    build_settings_view view;
    ASSERT_TRUE(parse(resource({u"{TEMP}\\x", u"Co", u"", u"1.2"}, 7, 2), &view));
    EXPECT_EQ(u"{TEMP}\\x", units_at(view.texts[0]));
    EXPECT_EQ(u"Co", units_at(view.texts[1]));
    EXPECT_EQ(u"", units_at(view.texts[2]));
    EXPECT_EQ(u"1.2", units_at(view.texts[3]));
    EXPECT_EQ(7u, view.flags);
}

TEST(parse_build_settings, texts_at_the_limit_and_past_it)
{
    std::u16string at_limit(BUILD_SETTINGS_TEXT_LIMIT, u'a'), past(BUILD_SETTINGS_TEXT_LIMIT + 1, u'a');
    build_settings_view view;
    EXPECT_TRUE(parse(resource({at_limit, at_limit, u"", u""}, 0, 2), &view));
    EXPECT_FALSE(parse(resource({past, u"", u"", u""}, 0, 2), &view));
    EXPECT_FALSE(parse(resource({u"t", u"", u"", past}, 0, 2), &view));
}

TEST(parse_build_settings, refuses_malformed_resources)
{
    std::vector<unsigned char> good = resource({u"t", u"c", u"p", u"v"}, 0, 2);
    struct row {
        const char *label;
        std::vector<unsigned char> bytes;
    };
    std::vector<row> rows = {
        {"empty", {}},
        {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"wrong magic", resource({u"t", u"c", u"p", u"v"}, 0, 2)},
        {"version 4", resource({u"t", u"c", u"p", u"v"}, 0, 4)},
        {"progress flag in version 2", resource({u"t", u"c", u"p", u"v"}, 8, 2)},
        {"unknown flag", resource({u"t", u"c", u"p", u"v"}, 64, 2)},
        {"empty template", resource({u"", u"c", u"p", u"v"}, 0, 2)},
        {"three texts", resource({u"t", u"c", u"p"}, 0, 2)},
        {"five texts", resource({u"t", u"c", u"p", u"v", u"x"}, 0, 2)},
        {"cut by one byte", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"one byte more", good},
    };
    rows[2].bytes[0] = 'X';
    rows[10].bytes.push_back(0);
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

TEST(parse_build_settings, reads_the_progress_window_of_version_3)
{
    build_settings_view view;
    ASSERT_TRUE(parse(with_progress(BUILD_SETTINGS_FLAG_PROGRESS | BUILD_SETTINGS_FLAG_SPLASH_NO_BAR, 0, 1), &view));
    EXPECT_EQ(0u, view.progress_delay_ms);
    EXPECT_EQ(1u, view.progress_timeout_s);
    ASSERT_TRUE(parse(with_progress(BUILD_SETTINGS_FLAG_PROGRESS, BUILD_SETTINGS_DELAY_LIMIT,
                                    BUILD_SETTINGS_TIMEOUT_LIMIT), &view));
    EXPECT_EQ((unsigned)BUILD_SETTINGS_DELAY_LIMIT, view.progress_delay_ms);
    // Versions 1 and 2 read as no window.
    ASSERT_TRUE(parse(resource({u"t", u"c", u"p", u"v"}, 0, 2), &view));
    EXPECT_EQ(0u, view.progress_timeout_s);
    struct row {
        const char *label;
        std::vector<unsigned char> bytes;
    } rows[] = {
        {"no progress flag", with_progress(0, 400, 10)},
        {"delay past the limit", with_progress(BUILD_SETTINGS_FLAG_PROGRESS, BUILD_SETTINGS_DELAY_LIMIT + 1, 10)},
        {"timeout 0", with_progress(BUILD_SETTINGS_FLAG_PROGRESS, 400, 0)},
        {"timeout past the limit", with_progress(BUILD_SETTINGS_FLAG_PROGRESS, 400, BUILD_SETTINGS_TIMEOUT_LIMIT + 1)},
        {"unknown flag", with_progress(BUILD_SETTINGS_FLAG_PROGRESS | 32, 400, 10)},
        {"fields cut", std::vector<unsigned char>(resource({u"t", u"c", u"p", u"v"}, BUILD_SETTINGS_FLAG_PROGRESS, 3))},
    };
    for (const row &r : rows) {
        EXPECT_FALSE(parse(r.bytes, &view)) << r.label;
    }
}

TEST(parse_build_settings, reads_the_command_words_and_the_old_layout)
{
    const std::vector<std::u16string> texts = {u"t", u"c", u"p", u"v"};
    build_settings_view view;
    ASSERT_TRUE(parse(resource(texts, 1, 2, {u"{app}\\bin\\node.exe", u"", u"{APP}\\a b.js", u"{} {\"a\":1} {x"}),
                      &view));
    ASSERT_EQ(4u, view.word_count);
    EXPECT_EQ(u"{app}\\bin\\node.exe", units_at(view.words[0]));
    EXPECT_EQ(u"", units_at(view.words[1]));
    EXPECT_EQ(u"{} {\"a\":1} {x", units_at(view.words[3]));
    // Launchers packed before the command: no word count at all.
    ASSERT_TRUE(parse(resource(texts, 1, 1), &view));
    EXPECT_EQ(0u, view.word_count);
    EXPECT_EQ(u"v", units_at(view.texts[3]));
    ASSERT_TRUE(parse(resource(texts, 0, 2), &view));

    std::u16string longest(BUILD_SETTINGS_WORD_UNIT_LIMIT, u'a');
    EXPECT_TRUE(parse(resource(texts, 1, 2, {u"{APP}\\x.exe", longest}), &view));
    std::vector<std::u16string> most(BUILD_SETTINGS_WORD_LIMIT, u"w");
    most[0] = u"{APP}\\x.exe";
    EXPECT_TRUE(parse(resource(texts, 1, 2, most), &view));

    struct row {
        const char *label;
        std::vector<std::u16string> words;
        uint32_t flags;
    };
    std::vector<std::u16string> too_many = most;
    too_many.push_back(u"w");
    const row rows[] = {
        {"a command without the program flag", {u"{APP}\\x.exe"}, 0},
        {"first word outside {APP}", {u"C:\\x.exe"}, 1},
        {"first word of the launcher's folder", {u"{LAUNCHER_DIR}\\x.exe"}, 1},
        {"{APP} alone", {u"{APP}"}, 1},
        {"{APP} and a backslash alone", {u"{APP}\\"}, 1},
        {"{APP} without a backslash", {u"{APP}x.exe"}, 1},
        {"a second placeholder in the first word", {u"{APP}\\{APP}.exe"}, 1},
        {"an empty first word", {u""}, 1},
        {"an unknown placeholder", {u"{APP}\\x.exe", u"--dir={HOME}"}, 1},
        {"a word past the unit limit", {u"{APP}\\x.exe", longest + u"a"}, 1},
        {"more words than the limit", too_many, 1},
    };
    for (const row &r : rows) {
        EXPECT_FALSE(parse(resource(texts, r.flags, 2, r.words), &view)) << r.label;
    }
}

}  // namespace
