// Payload entry names and the entry stream, as the launcher and onefile
// read them: one table of names with the fault each gives, and the reader
// fed the same stream whole and a byte at a time.
#include "payload/entry_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A name in the entry reader's own units (16-bit wherever it is built).
std::basic_string<entry_unit> units(const std::u16string &text)
{
    return std::basic_string<entry_unit>(text.begin(), text.end());
}

}  // namespace

TEST(entry_names, check_entry_name)
{
    std::u16string fits = std::u16string(1019, u'a') + u"\\bcd";  // 1023 units
    struct {
        std::u16string name;
        entry_name_fault fault;
    } cases[] = {
        {u"a.dll", ENTRY_NAME_OK},
        {u"sub\\deeper\\f.txt", ENTRY_NAME_OK},
        {u"..a\\b..x", ENTRY_NAME_OK},  // dots within a name are no parent step
        {u"CONSOLE.txt", ENTRY_NAME_OK},
        {u"COM10", ENTRY_NAME_OK},
        {u"xCON", ENTRY_NAME_OK},
        {u".hidden", ENTRY_NAME_OK},
        {u"a b", ENTRY_NAME_OK},
        {fits, ENTRY_NAME_OK},
        {fits + u"e", ENTRY_NAME_TOO_LONG},
        {u"", ENTRY_NAME_EMPTY},
        {u"\\root", ENTRY_NAME_ABSOLUTE},
        {u"C:x", ENTRY_NAME_ABSOLUTE},
        {u"a\\\\b", ENTRY_NAME_EMPTY_COMPONENT},
        {u"a\\", ENTRY_NAME_EMPTY_COMPONENT},
        {u"..", ENTRY_NAME_DOT_COMPONENT},
        {u"a\\..\\..\\x", ENTRY_NAME_DOT_COMPONENT},
        {u"a\\.\\x", ENTRY_NAME_DOT_COMPONENT},
        {u"a/../../x", ENTRY_NAME_SLASH},
        {u"...", ENTRY_NAME_TRAILING_DOT},
        {u".. \\x", ENTRY_NAME_TRAILING_DOT},  // Windows drops trailing dots and spaces
        {u"x.", ENTRY_NAME_TRAILING_DOT},
        {u"dir \\f", ENTRY_NAME_TRAILING_DOT},
        {u"a:b", ENTRY_NAME_ABSOLUTE},
        {u"ab:c", ENTRY_NAME_FORBIDDEN_UNIT},
        {u"f.txt::$DATA", ENTRY_NAME_FORBIDDEN_UNIT},
        {u"a*b", ENTRY_NAME_FORBIDDEN_UNIT},
        {u"a\x1b[2Jb", ENTRY_NAME_FORBIDDEN_UNIT},
        {u"CON", ENTRY_NAME_DEVICE},
        {u"prn", ENTRY_NAME_DEVICE},
        {u"nul.tar.gz", ENTRY_NAME_DEVICE},
        {u"com9.log", ENTRY_NAME_DEVICE},
        {u"Com0", ENTRY_NAME_DEVICE},
        {u"COM\u00b9", ENTRY_NAME_DEVICE},  // superscript digits name the same ports
        {u"LPT\u00b3.x", ENTRY_NAME_DEVICE},
        {u"CON .txt", ENTRY_NAME_DEVICE},   // spaces before the extension are dropped
        {u"sub\\clock$", ENTRY_NAME_DEVICE},
        {u"conout$.txt", ENTRY_NAME_DEVICE},
    };
    for (const auto &c : cases) {
        size_t at = 0, count = 0;
        EXPECT_EQ(c.fault, check_entry_name(units(c.name).c_str(), c.name.size(), &at, &count))
            << testing::PrintToString(c.name.substr(0, 40));
    }
    size_t at = 0, count = 0;
    EXPECT_EQ(ENTRY_NAME_DEVICE, check_entry_name(units(u"ab\\nul\\c").c_str(), 8, &at, &count));
    EXPECT_EQ(3u, at);
    EXPECT_EQ(3u, count);
}

namespace {

void put_entry(std::vector<unsigned char> &out, const std::u16string &name, const std::string &content)
{
    for (char16_t u : name) {
        out.push_back((unsigned char)(u & 0xff));
        out.push_back((unsigned char)(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    if (name.empty()) {
        return;
    }
    uint64_t size = content.size();
    for (int i = 0; i < 8; ++i) {
        out.push_back((unsigned char)(size >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
}

// The events of a stream fed in pieces of `piece` bytes, as text.
std::string events(const std::vector<unsigned char> &stream, size_t piece)
{
    entry_reader reader;
    entry_reader_start(&reader);
    std::string seen;
    for (size_t at = 0;; at += piece) {
        const unsigned char *input = stream.data() + (at < stream.size() ? at : stream.size());
        size_t left = at < stream.size() ? std::min(piece, stream.size() - at) : 0;
        for (;;) {
            const unsigned char *content = nullptr;
            size_t content_size = 0;
            entry_step step = entry_reader_step(&reader, &input, &left, &content, &content_size);
            if (step == ENTRY_STEP_MORE) {
                break;
            }
            if (step == ENTRY_STEP_NAME) {
                seen += "name:" + std::string(reader.name, reader.name + reader.name_length) + ";";
            } else if (step == ENTRY_STEP_SIZE) {
                seen += "size:" + std::to_string(reader.size) + ";";
            } else if (step == ENTRY_STEP_CONTENT) {
                seen += std::string((const char *)content, content_size);
            } else if (step == ENTRY_STEP_FILE_END) {
                seen += ";";
            } else if (step == ENTRY_STEP_END) {
                seen += "end;";
            } else {
                return seen + "fault:" + std::to_string(reader.fault) + ":" + std::to_string(reader.name_fault);
            }
        }
        if (at >= stream.size()) {
            return seen;
        }
    }
}

}  // namespace

TEST(entry_reader, the_same_events_whatever_the_pieces)
{
    std::vector<unsigned char> good;
    put_entry(good, u"a\\b.txt", "hello");
    put_entry(good, u"empty", "");
    put_entry(good, u"", "");
    std::vector<unsigned char> after = good;
    after.push_back(7);
    std::vector<unsigned char> bad_name;
    put_entry(bad_name, u"ok", "x");
    put_entry(bad_name, u"sub\\nul", "y");
    std::vector<unsigned char> long_name(2 * 1024, 'a');  // 1024 units, no zero
    struct {
        const char *label;
        const std::vector<unsigned char> &stream;
        std::string expected;
    } cases[] = {
        {"good", good, "name:a\\b.txt;size:5;hello;name:empty;size:0;;end;"},
        {"after the end", after,
         "name:a\\b.txt;size:5;hello;name:empty;size:0;;end;fault:" + std::to_string(ENTRY_FAULT_AFTER_END) + ":0"},
        {"bad name", bad_name,
         "name:ok;size:1;x;fault:" + std::to_string(ENTRY_FAULT_NAME) + ":" + std::to_string(ENTRY_NAME_DEVICE)},
        {"long name", long_name, "fault:" + std::to_string(ENTRY_FAULT_NAME_TOO_LONG) + ":0"},
    };
    for (const auto &c : cases) {
        for (size_t piece : {(size_t)1, (size_t)3, (size_t)1 << 20}) {
            // Content comes in pieces too: join what one entry delivers.
            EXPECT_EQ(c.expected, events(c.stream, piece)) << c.label << " in pieces of " << piece;
        }
    }
}

TEST(entry_reader, wanted_is_what_the_next_event_needs)
{
    entry_reader reader;
    entry_reader_start(&reader);
    EXPECT_EQ(2u, entry_reader_wanted(&reader));
    const unsigned char bytes[] = {'a', 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'x'};
    const unsigned char *input = bytes, *content;
    size_t left = 5, content_size;
    EXPECT_EQ(ENTRY_STEP_NAME, entry_reader_step(&reader, &input, &left, &content, &content_size));
    EXPECT_EQ(ENTRY_STEP_MORE, entry_reader_step(&reader, &input, &left, &content, &content_size));
    EXPECT_EQ(7u, entry_reader_wanted(&reader));
    left = 8;
    EXPECT_EQ(ENTRY_STEP_SIZE, entry_reader_step(&reader, &input, &left, &content, &content_size));
    EXPECT_EQ(5u, entry_reader_wanted(&reader));
}

// Where the reader stands once a prefix of the stream is consumed: what a
// caller checks where its pieces of input (frames) begin.
TEST(entry_reader, stands_at_an_entry_start_or_inside_content)
{
    std::vector<unsigned char> stream;
    put_entry(stream, u"a", "xyz");
    put_entry(stream, u"b", "");
    put_entry(stream, u"", "");
    struct {
        size_t prefix;
        bool at_start, in_content;
        uint64_t left;
    } cases[] = {
        {0, true, false, 0},  {1, false, false, 0},  {4, false, false, 0}, {11, false, false, 0},
        {12, false, true, 3}, {13, false, true, 2},  {15, true, false, 0}, {27, true, false, 0},
    };
    for (const auto &c : cases) {
        entry_reader reader;
        entry_reader_start(&reader);
        const unsigned char *input = stream.data(), *content;
        size_t left = c.prefix, content_size;
        while (entry_reader_step(&reader, &input, &left, &content, &content_size) != ENTRY_STEP_MORE) {
        }
        uint64_t content_left = 0;
        EXPECT_EQ(c.at_start, entry_reader_at_entry_start(&reader)) << c.prefix;
        EXPECT_EQ(c.in_content, entry_reader_in_content(&reader, &content_left)) << c.prefix;
        if (c.in_content) {
            EXPECT_EQ(c.left, content_left) << c.prefix;
        }
    }
}
