// System texts fitted to one message line: a table of texts as the system
// returns them when asked without arguments (with their own line ends and
// inserts), and what the launcher prints of them, with and without a path
// for "%1"; the texts this system really gives for the codes the launcher
// reports; and the buffer's bound.
#include "launcher/system_text.h"
#include "self_rerun.h"  // abort_status

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string fitted(const char *text, const wchar_t *first, size_t capacity = 4096)
{
    std::vector<char> out(capacity);
    fit_system_text(out.data(), out.size(), text, first);
    return out.data();
}

}  // namespace

TEST(system_text, inserts_are_filled_or_dropped_and_line_ends_go)
{
    struct {
        const char *text;
        const wchar_t *first;
        const char *printed;
    } cases[] = {
        {"Bad EXE format for %1.\r\n", NULL, "Bad EXE format for."},
        {"Bad EXE format for %1.\r\n", L"C:\\t\\readme.txt", "Bad EXE format for C:\\t\\readme.txt."},
        {"%1 is not a valid Win32 application.\r\n", NULL, "is not a valid Win32 application."},
        {"%1 is not a valid Win32 application.\r\n", L"C:\\a b\\x.dll", "C:\\a b\\x.dll is not a valid Win32 application."},
        {"The file %1 is missing", NULL, "The file is missing"},
        {"from %1 to %2", L"A", "from A to"},
        {"from %2 to %1", L"A", "from to A"},
        {"%1 and %1", L"x", "x and x"},
        {"%1", NULL, ""},
        {"%1", L"", ""},
        {"a%12b", L"x", "ab"},                  // two digits at most, and not %1
        {"a%123b", NULL, "a3b"},
        {"count %1!u! left", L"7", "count 7 left"},
        {"count %2!u! left", NULL, "count left"},
        {"odd %1!u left", NULL, "odd!u left"},  // an unclosed format is no part of it
        {"100%% sure", L"x", "100%% sure"},     // an escaped percent sign
        {"%0 and % 1 and %x", L"x", "%0 and % 1 and %x"},
        {"File invalid.\r\n", NULL, "File invalid."},
        {"File invalid.\r\r\n", NULL, "File invalid."},
        {"two\r\nlines.\r\n", NULL, "two lines."},
        {"two \r\n lines", NULL, "two  lines"},  // the text's own spaces stay
        {"gap\r\n\r\n\r\nend\n", NULL, "gap end"},
        {"trailing   \r\n  ", NULL, "trailing"},
        {"\r\nlead", NULL, "lead"},
        {"no inserts.", NULL, "no inserts."},
        {"", L"x", ""},
        {"end %", NULL, "end %"},
        // A path past latin-1 ends where the runtime's %ls would end it.
        {"for %1.", L"C:\\caf\xe9\x0100z", "for C:\\caf\xe9."},
    };
    for (auto c : cases) {
        EXPECT_EQ(std::string(c.printed), fitted(c.text, c.first)) << testing::PrintToString(c.text);
    }
}

// The texts this system gives for what the launcher reports, as the
// report routine asks for them: none keeps a line break.
TEST(system_text, real_texts_give_one_line)
{
    for (DWORD code : {2u, 5u, 32u, 112u, 193u, 1006u, 1359u}) {
        char *text = NULL;
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       NULL, code, 0x409, (char *)&text, 0, NULL);
        if (text == NULL) {
            continue;
        }
        std::string line = fitted(text, L"C:\\x\\app.dll");
        LocalFree(text);
        EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << code << ": " << line;
        EXPECT_FALSE(line.empty()) << code;
        EXPECT_NE(' ', line.back()) << code;
        EXPECT_EQ(std::string::npos, line.find("%1")) << code << ": " << line;
    }
}

// At capacity - 1 the text fits; one more unit ends the process.
TEST(system_text_death, a_text_past_its_buffer_ends_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ("abc", fitted("abc\r\n", NULL, 4));
    EXPECT_EQ("abc", fitted("a%1c", L"b", 4));
    EXPECT_EXIT(fitted("abcd", NULL, 4), testing::ExitedWithCode(abort_status), "^$");
    EXPECT_EXIT(fitted("a%1", L"bcd", 4), testing::ExitedWithCode(abort_status), "^$");
}
