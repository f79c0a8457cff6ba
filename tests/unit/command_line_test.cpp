// The child's command line against the system: the splitter against the
// system's own splitting (CommandLineToArgvW) on fixed lines and on many
// generated ones; append_argument through the system's splitting, on many
// generated argument vectors and at its bound; the program form's line,
// whose words are read as the settings resource's UTF-16 units. The rules'
// own tables, which need no system, are command_line_rules_test.cpp.
//
// build_child_command_line reads the process's own command line, so it is
// checked in a re-run of this program: with COMMAND_LINE_TEST_OUTPUT set, the
// program builds the line before GoogleTest starts, writes it (UTF-16) to the
// file that variable names, and ends.
#include "handoff/child_command_line.h"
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

const wchar_t output_variable[] = L"COMMAND_LINE_TEST_OUTPUT";

// What the re-run finds: the line it would start its child with.
std::wstring child_line_findings(void)
{
    static wchar_t line[CHILD_COMMAND_LINE_CAPACITY];
    static wchar_t first_file_path[1024];
    build_child_command_line(line, L"C:\\t", first_file_path);
    return line;
}
const helper_mode helper_mode_instance(output_variable, child_line_findings);

std::wstring line_buffer(CHILD_COMMAND_LINE_CAPACITY, L'\0');

// What the system makes of a line, and what the splitter makes of it.
std::vector<std::wstring> system_split(const std::wstring &line)
{
    int count = 0;
    wchar_t **split = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (split == nullptr) {
        arguments.push_back(L"!CommandLineToArgvW failed");
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(split[i]);
    }
    LocalFree(split);
    return arguments;
}

std::vector<std::wstring> own_split(const std::wstring &line)
{
    std::vector<std::wstring> arguments;
    std::wstring out(line.size() + 1, L'\0');
    const wchar_t *next = split_program_name(line.c_str(), &out[0], out.size());
    while (next != nullptr) {
        arguments.push_back(out.c_str());
        if (*next == 0) {
            return arguments;
        }
        next = split_argument(next, &out[0], out.size());
    }
    arguments.push_back(L"!refused");
    return arguments;
}

TEST(split_command_line, fixed_lines_as_the_system_splits_them)
{
    const wchar_t *lines[] = {
        L"a", L" ", L" a b", L"\t a", L"a\tb  c", L"a b ", L"prog \"\"", L"prog \"", L"prog \"\"\"",
        L"prog \"\"\"\"", L"prog \"\"\"\"\"\"", L"prog \"a\"\"b\"", L"prog \"a\"\"\"b\"", L"prog a\"\"b",
        L"prog \"a b\"c d", L"prog \\\"", L"prog \\\\\"", L"prog \\\\\\\"x", L"prog a\\b\\", L"prog \"a\\\\\" b",
        L"prog \\\"\"", L"prog \"\\\"\"", L"prog \"a\\\"\"\" b", L"\"C:\\Program Files\\x.exe\" y",
        L"\"C:\\a b\"c d", L"\"unterminated", L"\"\" x", L"C:\\dir\\\"x\" y", L"prog\"a b\" c",
        L"prog \"a\tb\"\t\"c\"", L"prog a\nb a\vb", L"prog \x3000x\x3000", L"prog \xd800 \xdbff\xdfff",
    };
    for (const wchar_t *line : lines) {
        EXPECT_EQ(system_split(line), own_split(line)) << testing::PrintToString(std::wstring(line));
    }
    // Where the two differ on purpose: an empty line has the executable's
    // path as its program name for the system, which this caller replaces.
    EXPECT_EQ(std::vector<std::wstring>{L""}, own_split(L""));
}

TEST(split_command_line, generated_lines_as_the_system_splits_them)
{
    static const std::vector<std::wstring> pieces = {
        L"\"", L"\"\"", L"\"\"\"", L"\\", L"\\\\", L"\\\"", L"\\\\\"", L" ", L"\t", L"  ",
        L"a", L"bc", L"\n", L"\v", L"\x00e9", L"\x3000", L"\xd83d\xde00", L"\xd800",
    };
    std::mt19937 random(20261231);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 14);
    for (int index = 0; index < 50000; ++index) {
        std::wstring line;
        for (int i = count(random); i > 0; --i) {
            line += pieces[piece(random)];
        }
        ASSERT_EQ(system_split(line), own_split(line)) << "line " << index << ": " << testing::PrintToString(line);
    }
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

TEST(append_argument, round_trip_through_both_splittings)
{
    const std::wstring first = L"\"C:\\fixed dir\\first.exe\"";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> argument_count(0, 6);
    for (int vector_index = 0; vector_index < 4000; ++vector_index) {
        std::vector<std::wstring> arguments;
        for (int i = argument_count(random); i > 0; --i) {
            arguments.push_back(generated_argument(random));
        }
        wchar_t *line = &line_buffer[0];
        wcscpy(line, first.c_str());
        for (const auto &argument : arguments) {
            wcscat(line, L" ");
            ASSERT_TRUE(append_argument(line, CHILD_COMMAND_LINE_CAPACITY, argument.c_str()));
        }
        std::vector<std::wstring> split = system_split(line);
        ASSERT_EQ(split, own_split(line)) << "vector " << vector_index;
        std::vector<std::wstring> back(split.begin() + 1, split.end());
        ASSERT_EQ(arguments, back) << "vector " << vector_index << ", line "
                                   << testing::PrintToString(std::wstring(line));
    }
}

// The longest lines append_argument makes split back as the argument
// (command_line_rules_test.cpp checks the bounds themselves).
TEST(append_argument, lines_of_32767_units_split_back_as_the_system_splits_them)
{
    const std::wstring arguments[] = {std::wstring(32767, L'a'), L"a b" + std::wstring(32762, L'c'),
                                      L"a b" + std::wstring(16381, L'\\')};
    for (const std::wstring &argument : arguments) {
        line_buffer[0] = 0;
        ASSERT_TRUE(append_argument(&line_buffer[0], CHILD_COMMAND_LINE_CAPACITY, argument.c_str()));
        EXPECT_EQ(32767u, wcslen(line_buffer.c_str()));
        std::vector<std::wstring> split = system_split(L"x " + std::wstring(line_buffer.c_str()));
        ASSERT_EQ(2u, split.size());
        EXPECT_EQ(argument, split[1]);
    }
}

TEST(join_program_command_line, quoted_program_expanded_words_then_the_tail_unchanged)
{
    command_places places = {L"C:\\T\\run 1", L"Z:\\d\\l.exe", L"Z:\\d"};
    const wchar_t *words[] = {L"{APP}\\n.exe", L"{APP}\\a.js", L"--x={launcher}", L"{LAUNCHER_DIR}\\",
                              L"", L"{} {y"};
    std::wstring line(CHILD_COMMAND_LINE_CAPACITY, L'\0');
    ASSERT_TRUE(join_program_command_line(&line[0], line.size(), L"C:\\T\\run 1\\n.exe", words, 6, &places,
                                          L"\"l.exe\"x \"a\"\"b\" {APP} "));
    EXPECT_EQ(std::wstring(L"\"C:\\T\\run 1\\n.exe\" \"C:\\T\\run 1\\a.js\" --x=Z:\\d\\l.exe Z:\\d\\ \"\" "
                           L"\"{} {y\" \"a\"\"b\" {APP} "),
              line.c_str());
    ASSERT_TRUE(join_program_command_line(&line[0], line.size(), L"C:\\p.exe", words, 0, &places, L"l.exe"));
    EXPECT_EQ(std::wstring(L"\"C:\\p.exe\""), line.c_str());

    // At its capacity: the line and its zero fit exactly, one unit less
    // refuses.
    std::wstring tail(100, L'x');
    size_t exact = wcslen(L"\"C:\\p.exe\" ") + tail.size() + 1;
    EXPECT_TRUE(join_program_command_line(&line[0], exact, L"C:\\p.exe", words, 0, &places, (L"l " + tail).c_str()));
    EXPECT_FALSE(
        join_program_command_line(&line[0], exact - 1, L"C:\\p.exe", words, 0, &places, (L"l " + tail).c_str()));
}

TEST(expand_command_word, placeholders_in_any_case_and_the_buffer_bound)
{
    command_places places = {L"A", L"LL", L"D"};
    wchar_t out[8];
    ASSERT_TRUE(expand_command_word(out, 8, L"{app}{Launcher}{LAUNCHER_DIR}", &places));
    EXPECT_EQ(std::wstring(L"ALLD"), out);
    ASSERT_TRUE(expand_command_word(out, 8, L"{}{x}y", &places) == false);  // {x}: unknown
    ASSERT_TRUE(expand_command_word(out, 8, L"{APP}xxxxxx", &places));        // 7 units and the zero
    EXPECT_FALSE(expand_command_word(out, 8, L"{APP}xxxxxxx", &places));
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
