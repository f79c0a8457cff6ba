// The child's command line. append_argument is checked against fixed
// examples, against the system's own splitting (CommandLineToArgvW) on many
// generated argument vectors, and at the 32767-unit bound, where a longer
// line ends the process with the abort status (3) and no message.
//
// build_child_command_line reads the process's own command line, so it is
// checked in a re-run of this program: with COMMAND_LINE_TEST_OUTPUT set, the
// program builds the line before GoogleTest starts, writes it (UTF-16) to the
// file that variable names, and ends.
#include "handoff/command_line.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

#include <random>
#include <string>
#include <vector>

namespace {

const int abort_status = 3;
const wchar_t output_variable[] = L"COMMAND_LINE_TEST_OUTPUT";

// Helper mode of a re-run: runs before main, so GoogleTest never starts.
struct helper_mode {
    helper_mode()
    {
        std::wstring output = helper_output_path(output_variable);
        if (output.empty()) {
            return;
        }
        build_child_command_line();
        ExitProcess(write_wide_file(output, child_command_line) ? 0 : 1);
    }
} helper_mode_instance;

std::wstring appended(const std::wstring &argument)
{
    child_command_line[0] = 0;
    append_argument(argument.c_str());
    return child_command_line;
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
    child_command_line[0] = 0;
    append_argument(L"first");
    append_argument(L" second");
    append_argument(L"");
    EXPECT_STREQ(L"first\" second\"\"\"", child_command_line);
}

// One generated argument: pieces chosen to hit the splitting's tricky
// cases, sometimes wrapped in quotes or ended by a run of backslashes.
std::wstring generated_argument(std::mt19937 &random)
{
    static const std::vector<std::wstring> pieces = {
        L"",      L" ",    L"\t",  L"\n",     L"\v",     L"\"",           L"\\",
        L"\\\\",  L"\\\\\\", L"\\\"", L"\\\\\"", L"a",      L"bc",          L"x y",
        L"\x00e9", L"\x20ac", L"\x3000", L"\xd83d\xde00", L"\xdbff\xdfff", L"\xd800", L"&|%^",
    };
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 6);
    std::uniform_int_distribution<int> shape(0, 5);
    std::wstring argument;
    for (int i = count(random); i > 0; --i) {
        argument += pieces[piece(random)];
    }
    switch (shape(random)) {
    case 0:
        argument = L"\"" + argument + L"\"";
        break;
    case 1:
        argument += std::wstring(1 + count(random), L'\\');
        break;
    case 2:
        argument = std::wstring(1 + count(random), L'\\') + L"\"" + argument;
        break;
    default:
        break;
    }
    return argument;
}

TEST(append_argument, round_trip_through_the_system_splitting)
{
    const std::wstring first = L"\"C:\\fixed dir\\first.exe\"";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> argument_count(0, 6);
    for (int vector_index = 0; vector_index < 4000; ++vector_index) {
        std::vector<std::wstring> arguments;
        for (int i = argument_count(random); i > 0; --i) {
            arguments.push_back(generated_argument(random));
        }
        wcscpy(child_command_line, first.c_str());
        for (const auto &argument : arguments) {
            wcscat(child_command_line, L" ");
            append_argument(argument.c_str());
        }
        int count = 0;
        wchar_t **split = CommandLineToArgvW(child_command_line, &count);
        ASSERT_NE(nullptr, split);
        std::vector<std::wstring> back;
        for (int i = 1; i < count; ++i) {
            back.push_back(split[i]);
        }
        LocalFree(split);
        ASSERT_EQ(arguments, back) << "vector " << vector_index << ", line "
                                   << testing::PrintToString(std::wstring(child_command_line));
    }
}

TEST(append_argument_death, line_of_32767_units_fits_one_more_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
        if (c.fits) {
            wcscpy(child_command_line, c.before.c_str());
            append_argument(c.argument.c_str());
            EXPECT_EQ(32767u, wcslen(child_command_line)) << c.what;
            int count = 0;
            wchar_t **split = CommandLineToArgvW((L"x " + std::wstring(child_command_line)).c_str(), &count);
            if (c.before.empty()) {
                ASSERT_EQ(2, count) << c.what;
                EXPECT_EQ(c.argument, split[1]) << c.what;
            }
            LocalFree(split);
        } else {
            EXPECT_EXIT(
                {
                    wcscpy(child_command_line, c.before.c_str());
                    append_argument(c.argument.c_str());
                },
                testing::ExitedWithCode(abort_status), "^$")
                << c.what;
        }
    }
}

// --- build_child_command_line, in re-runs of this program ---

// Starts exe with the given command line in helper mode; returns the child
// command line it built, or a text starting with "!" on failure.
std::wstring helper_command_line(const std::wstring &exe, const std::wstring &command_line)
{
    std::wstring output = temp_directory() + L"command_line_" + unique_text() + L".out";
    DWORD code = 0;
    if (!run_helper(exe, command_line, output_variable, output, &code)) {
        return L"!CreateProcessW failed " + std::to_wstring(code);
    }
    if (code != 0) {
        DeleteFileW(output.c_str());
        return L"!helper ended with " + std::to_wstring(code);
    }
    std::wstring text = read_wide_file(output);
    DeleteFileW(output.c_str());
    return text;
}

void check_built_lines(const std::wstring &exe)
{
    const bool has_space = exe.find(L' ') != std::wstring::npos;
    const std::wstring module = has_space ? L"\"" + exe + L"\"" : exe;
    struct {
        std::wstring command_line, expected;
    } cases[] = {
        // The first argument as started is dropped: the module path stands there.
        {L"\"C:\\Program Files\\Tool\\app.exe\" one \"\" \"two words\"",
         module + L" one \"\" \"two words\""},
        {L"first.exe", module},
        // Same arguments, not the same text: needless quotes go, needed ones
        // are re-made.
        {L"first.exe \"abc\" a&b \"x y\\\\\" \"a\\\"b\" c:\\dir\\ \"\\\\srv\\share x\"",
         module + L" abc a&b \"x y\\\\\" \"a\\\"b\" c:\\dir\\ \"\\\\srv\\share x\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, helper_command_line(exe, c.command_line))
            << "exe " << testing::PrintToString(exe) << ", started with "
            << testing::PrintToString(c.command_line);
    }
}

TEST(build_child_command_line, module_path_first_then_the_arguments)
{
    std::wstring exe = own_exe_path();
    ASSERT_EQ(std::wstring::npos, exe.find(L' ')) << "the build tree path holds a space";
    check_built_lines(exe);
}

TEST(build_child_command_line, module_path_with_a_space_is_quoted)
{
    std::wstring directory = temp_directory() + unique_text() + L" command line dir";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), NULL));
    std::wstring exe = directory + L"\\command_line_test.exe";
    struct removal {
        std::wstring directory, exe;
        ~removal()
        {
            DeleteFileW(exe.c_str());
            RemoveDirectoryW(directory.c_str());
        }
    } removed_at_the_end{directory, exe};
    ASSERT_TRUE(CopyFileW(own_exe_path().c_str(), exe.c_str(), TRUE));
    check_built_lines(exe);
}

}  // namespace
