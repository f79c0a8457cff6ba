// The child's command line rules, which make no system call: the splitter
// at its buffer's bound, append_argument against fixed examples and at the
// bound of a line, the child's joined line and the program token's end;
// each refuses rather than cuts. Checked against the system's own
// splitting, and the program form's line (whose words are the settings
// resource's UTF-16 units, read as such): command_line_test.cpp, under Wine.
#include "handoff/command_line.h"

#include <gtest/gtest.h>
#include <wchar.h>

#include <string>

namespace {

std::wstring line_buffer(CHILD_COMMAND_LINE_CAPACITY, L'\0');

std::wstring appended(const std::wstring &argument)
{
    line_buffer[0] = 0;
    EXPECT_TRUE(append_argument(&line_buffer[0], CHILD_COMMAND_LINE_CAPACITY, argument.c_str()));
    return line_buffer.c_str();
}

TEST(split_command_line, refuses_an_argument_past_its_buffer)
{
    struct {
        std::wstring line;
        size_t capacity;
        bool fits;
    } cases[] = {
        {L"p abc", 4, true}, {L"p abc", 3, false}, {L"p \"a b\"", 4, true}, {L"p \"a b\"", 3, false},
        {L"p \\\\\"", 2, true},  // two backslashes and a quote mark give one backslash
        {L"p \"\"\"", 2, true}, {L"p \"\"\"", 1, false}, {L"p x", 0, false},
    };
    for (const auto &c : cases) {
        std::wstring out(c.capacity + 1, L'#');
        wchar_t program[2];
        const wchar_t *next = split_program_name(c.line.c_str(), program, 2);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(c.fits, split_argument(next, &out[0], c.capacity) != nullptr) << testing::PrintToString(c.line);
        EXPECT_EQ(L'#', out[c.capacity]) << "written past the buffer: " << testing::PrintToString(c.line);
    }
    wchar_t name[3];
    EXPECT_NE(nullptr, split_program_name(L"\"ab\" c", name, 3));
    EXPECT_EQ(nullptr, split_program_name(L"\"abc\" d", name, 3));
    EXPECT_EQ(nullptr, split_program_name(L"abc d", name, 3));
}

TEST(append_argument, examples)
{
    struct {
        std::wstring argument, expected;
    } cases[] = {
        {L"abc", L"abc"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\b", L"a\\b"},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"x y\\\\", L"\"x y\\\\\\\\\""},
        {L"\\\\server\\share x", L"\"\\\\server\\share x\""},
        {L"a\tb", L"\"a\tb\""},
        // The other three units that force quoting, each alone enough.
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"\"", L"\"\\\"\""},
        {L" ", L"\" \""},
        // No command interpreter stands between: these pass as they are.
        {L"a&b", L"a&b"},
        {L"50%", L"50%"},
        {L"x|y", L"x|y"},
        {L"^<>()", L"^<>()"},
        // Backslash runs: single without a quote after them, doubled before
        // the closing quote, 2n + 1 before an inner quote.
        {L"\\\\\\", L"\\\\\\"},
        {L"\\\\\\ ", L"\"\\\\\\ \""},
        {L" \\\\\\", L"\" \\\\\\\\\\\\\""},
        {L"\\\\\"\\\\\"", L"\"\\\\\\\\\\\"\\\\\\\\\\\"\""},
        {L"\"abc\"", L"\"\\\"abc\\\"\""},
        {L"\x00e9\x20ac\xd83d\xde00", L"\x00e9\x20ac\xd83d\xde00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, appended(c.argument)) << testing::PrintToString(c.argument);
    }
}

TEST(append_argument, appends_after_the_text_already_there)
{
    line_buffer[0] = 0;
    wchar_t *line = &line_buffer[0];
    ASSERT_TRUE(append_argument(line, CHILD_COMMAND_LINE_CAPACITY, L"first"));
    ASSERT_TRUE(append_argument(line, CHILD_COMMAND_LINE_CAPACITY, L" second"));
    ASSERT_TRUE(append_argument(line, CHILD_COMMAND_LINE_CAPACITY, L""));
    EXPECT_STREQ(L"first\" second\"\"\"", line);
}

TEST(append_argument, line_of_32767_units_fits_one_more_is_refused)
{
    struct {
        const char *what;
        std::wstring before, argument;
        bool fits;
    } cases[] = {
        {"plain, 32767", L"", std::wstring(32767, L'a'), true},
        {"plain, 32768", L"", std::wstring(32768, L'a'), false},
        {"quoted to 32767", L"", L"a b" + std::wstring(32762, L'c'), true},
        {"quoted to 32768", L"", L"a b" + std::wstring(32763, L'c'), false},
        // 5 units of text, but the trailing backslashes are doubled.
        {"escaped to 32767", L"", L"a b" + std::wstring(16381, L'\\'), true},
        {"escaped to 32769", L"", L"a b" + std::wstring(16382, L'\\'), false},
        {"after 32766 units, one", std::wstring(32766, L'p'), L"b", true},
        {"after 32766 units, two", std::wstring(32766, L'p'), L"bc", false},
        {"after 32767 units, empty", std::wstring(32767, L'p'), L"", false},
    };
    for (const auto &c : cases) {
        std::wstring buffer(CHILD_COMMAND_LINE_CAPACITY + 1, L'#');
        wcscpy(&buffer[0], c.before.c_str());
        bool fitted = append_argument(&buffer[0], CHILD_COMMAND_LINE_CAPACITY, c.argument.c_str());
        EXPECT_EQ(c.fits, fitted) << c.what;
        EXPECT_EQ(L'#', buffer[CHILD_COMMAND_LINE_CAPACITY]) << "written past the buffer: " << c.what;
        if (c.fits && fitted) {
            EXPECT_EQ(32767u, wcslen(buffer.c_str())) << c.what;
        }
    }
}

TEST(join_child_command_line, module_first_then_the_arguments_after_the_first)
{
    struct {
        std::wstring module, own_line, expected;
    } cases[] = {
        {L"C:\\t\\app.exe", L"first.exe", L"C:\\t\\app.exe"},
        {L"C:\\t\\app.exe", L"", L"C:\\t\\app.exe"},
        {L"C:\\my t\\app.exe", L"\"C:\\x y\\z.exe\" one \"\" \"two words\"",
         L"\"C:\\my t\\app.exe\" one \"\" \"two words\""},
        {L"m.exe", L"first.exe   a\t\tb  ", L"m.exe a b"},
        {L"m.exe", L"first.exe \"abc\" a&b \"x y\\\\\" \"a\\\"b\" c:\\dir\\",
         L"m.exe abc a&b \"x y\\\\\" \"a\\\"b\" c:\\dir\\"},
        // The program name keeps its backslashes and ends at its quote.
        {L"m.exe", L"\"C:\\dir\\\"x\\\" y", L"m.exe \"x\\\"\" y"},
        {L"m.exe", L"p \"\"\"\"\"\" \"a\"\"b\"", L"m.exe \"\\\"\\\"\" \"a\\\"b\""},
    };
    for (const auto &c : cases) {
        std::wstring line(CHILD_COMMAND_LINE_CAPACITY, L'\0');
        ASSERT_TRUE(join_child_command_line(&line[0], line.size(), c.module.c_str(), c.own_line.c_str()))
            << testing::PrintToString(c.own_line);
        EXPECT_EQ(c.expected, std::wstring(line.c_str())) << testing::PrintToString(c.own_line);
    }
    // At the bound: 6 units of module, a space and one unit of argument.
    std::wstring line(9, L'#');
    EXPECT_TRUE(join_child_command_line(&line[0], 9, L"m1.exe", L"p x"));
    EXPECT_STREQ(L"m1.exe x", line.c_str());
    EXPECT_FALSE(join_child_command_line(&line[0], 8, L"m1.exe", L"p x"));
    EXPECT_FALSE(join_child_command_line(&line[0], 9, L"m1.exe", L"p \"x\" \"\""));
}

TEST(program_tail, starts_after_the_token_as_the_c_runtime_reads_it)
{
    struct row {
        const wchar_t *line, *tail;
    };
    const row rows[] = {
        {L"l.exe a b", L"a b"},          {L"\"C:\\a b\\l.exe\"  a", L"a"}, {L"\"l.exe\"x y", L"y"},
        {L"l.exe\"a b\"c \"d", L"\"d"}, {L"\"unterminated a b", L""},      {L"l.exe", L""},
        {L"l.exe \t ", L""},             {L"", L""},                          {L"\t l.exe x", L"l.exe x"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(std::wstring(r.tail), program_tail(r.line)) << testing::PrintToString(std::wstring(r.line));
    }
}

}  // namespace
