// The child's command line. The splitter is checked against the system's
// own splitting (CommandLineToArgvW) on fixed lines and on many generated
// ones; append_argument against fixed examples and, through the system's
// splitting, on many generated argument vectors; both at their bounds, where
// they refuse rather than cut.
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

const wchar_t output_variable[] = L"COMMAND_LINE_TEST_OUTPUT";

// What the re-run finds: the line it would start its child with.
std::wstring child_line_findings(void)
{
    build_child_command_line();
    return child_command_line;
}
const helper_mode helper_mode_instance(output_variable, child_line_findings);

std::wstring line_buffer(CHILD_COMMAND_LINE_CAPACITY, L'\0');

std::wstring appended(const std::wstring &argument)
{
    line_buffer[0] = 0;
    EXPECT_TRUE(append_argument(&line_buffer[0], CHILD_COMMAND_LINE_CAPACITY, argument.c_str()));
    return line_buffer.c_str();
}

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
            if (c.before.empty()) {
                std::vector<std::wstring> split = system_split(L"x " + std::wstring(buffer.c_str()));
                ASSERT_EQ(2u, split.size()) << c.what;
                EXPECT_EQ(c.argument, split[1]) << c.what;
            }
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

}  // namespace
