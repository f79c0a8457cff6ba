// Path template expansion and the environment helpers, run in-process.
// Every expansion goes into a guarded buffer filled with garbage first, so
// each case also checks that the output is a terminated text within its
// capacity and that nothing is written past it. Endings by abort (status 3)
// are checked with death tests, which re-run this program as a child.
//
// The temporary directory is controlled through TMP, which GetTempPathW
// reads from the process environment; the first argument through __wargv.
#include "paths/environment.h"
#include "paths/path_template.h"
#include "paths/user_profile.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t parent_name[] = L"QUARLE_ONEFILE_PARENT";
const wchar_t start_name[] = L"QUARLE_ONEFILE_START";

// The build texts the test programs link (tests/e2e/default_settings.cpp).
const wchar_t version_text[] = L"9.8.7";

struct expansion_result {
    bool ok;
    std::wstring text;
};

// Expands into capacity units followed by guard units; checks that the
// output stays terminated inside its capacity and the guard untouched.
expansion_result expand(const std::wstring &path_template, size_t capacity = 4096)
{
    const size_t guard = 16;
    std::vector<wchar_t> buffer(capacity + guard, L'#');
    bool ok = expand_path_template(buffer.data(), path_template.c_str(), capacity);
    size_t length = wcsnlen(buffer.data(), capacity);
    EXPECT_LT(length, capacity) << "output not terminated for " << testing::PrintToString(path_template);
    for (size_t i = capacity; i < capacity + guard; ++i) {
        EXPECT_EQ(L'#', buffer[i]) << "written past capacity for " << testing::PrintToString(path_template);
    }
    return {ok, std::wstring(buffer.data(), length)};
}

// An environment value as the system holds it; absent gives nullptr.
std::unique_ptr<std::wstring> env_value(const wchar_t *name)
{
    DWORD needed = GetEnvironmentVariableW(name, NULL, 0);
    if (needed == 0) {
        return nullptr;
    }
    std::vector<wchar_t> value(needed + 1);
    DWORD length = GetEnvironmentVariableW(name, value.data(), needed + 1);
    return std::unique_ptr<std::wstring>(new std::wstring(value.data(), length));
}

void set_env(const wchar_t *name, const wchar_t *value)
{
    ASSERT_TRUE(SetEnvironmentVariableW(name, value) || value == NULL);
}

std::wstring without_trailing_backslashes(std::wstring text)
{
    while (!text.empty() && text.back() == L'\\') {
        text.pop_back();
    }
    return text;
}

std::wstring profile_directory()
{
    wchar_t folder[MAX_PATH];
    EXPECT_EQ(S_OK, SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, folder));
    return without_trailing_backslashes(folder);
}

std::wstring own_process_id()
{
    return std::to_wstring(GetCurrentProcessId());
}

bool all_digits(const std::wstring &text)
{
    if (text.empty()) {
        return false;
    }
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') {
            return false;
        }
    }
    return true;
}

// Each test starts without the two hand-off variables and with the
// environment and first argument it found restored afterwards.
class path_template : public testing::Test {
protected:
    std::unique_ptr<std::wstring> saved_tmp, saved_temp;
    wchar_t **saved_wargv = nullptr;
    int saved_argc = 0;

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        saved_tmp = env_value(L"TMP");
        saved_temp = env_value(L"TEMP");
        saved_wargv = __wargv;
        saved_argc = __argc;
        set_env(parent_name, NULL);
        set_env(start_name, NULL);
    }

    void TearDown() override
    {
        set_env(L"TMP", saved_tmp ? saved_tmp->c_str() : NULL);
        set_env(L"TEMP", saved_temp ? saved_temp->c_str() : NULL);
        __wargv = saved_wargv;
        __argc = saved_argc;
        set_env(parent_name, NULL);
        set_env(start_name, NULL);
    }

    // Points TMP at a directory text; the system must then report it.
    void use_temp_directory(const wchar_t *directory)
    {
        set_env(L"TMP", directory);
        wchar_t reported[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, reported);
        ASSERT_GT(length, 0u);
        ASSERT_EQ(without_trailing_backslashes(directory), without_trailing_backslashes(reported))
            << "GetTempPathW does not follow TMP set in this process";
    }

    // A first argument of the process; the vector stays valid for the test.
    std::vector<wchar_t> argument_text;
    wchar_t *argument_vector[2] = {nullptr, nullptr};
    void use_first_argument(const wchar_t *argument)
    {
        if (argument != nullptr) {
            argument_text.assign(argument, argument + wcslen(argument) + 1);
            argument_vector[0] = argument_text.data();
        } else {
            argument_vector[0] = nullptr;
        }
        __wargv = argument_vector;
        __argc = 1;
    }
};

const wchar_t target_template[] = L"{TEMP}\\onefile_{PID}_{TIME}";

TEST_F(path_template, target_template_with_inherited_values)
{
    set_env(parent_name, L"1234");
    set_env(start_name, L"5678");

    // The system's own temporary directory: one separator, no trailing one.
    wchar_t system_temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, system_temp), 0u);
    expansion_result real = expand(target_template);
    EXPECT_TRUE(real.ok);
    EXPECT_EQ(without_trailing_backslashes(system_temp) + L"\\onefile_1234_5678", real.text);

    // A temporary directory given with one or two trailing backslashes.
    for (const wchar_t *directory : {L"C:\\T\\", L"C:\\T\\\\", L"C:\\T"}) {
        use_temp_directory(directory);
        expansion_result r = expand(target_template);
        EXPECT_TRUE(r.ok) << testing::PrintToString(directory);
        EXPECT_EQ(L"C:\\T\\onefile_1234_5678", r.text) << testing::PrintToString(directory);
    }
}

TEST_F(path_template, temp_uses_the_remaining_room_and_drops_trailing_backslashes)
{
    use_temp_directory(L"C:\\T\\");  // GetTempPathW needs 5 units + zero
    struct {
        const wchar_t *path_template;
        size_t capacity;
        bool ok;
        const wchar_t *text;
    } cases[] = {
        {L"{TEMP}", 6, true, L"C:\\T"},          // exactly fits
        {L"{TEMP}", 5, false, L""},              // does not fit: yields nothing, which fails
        {L"{TEMP}x", 5, false, L""},
        {L"D:\\{TEMP}", 9, true, L"D:\\C:\\T"},  // room 6 fits
        {L"D:\\{TEMP}", 8, false, L"D:\\"},      // the text before it stays as it was
        {L"D:\\\\\\{TEMP}", 11, true, L"D:\\\\\\C:\\T"},
        {L"D:\\\\\\{TEMP}", 10, false, L"D:\\\\\\"},
        {L"\\\\{TEMP}", 3, false, L"\\\\"},
        {L"{TEMP}\\x", 6, false, L"C:\\T\\"},    // room regained for the literal "\"
        {L"{TEMP}\\x", 7, true, L"C:\\T\\x"},
    };
    for (auto c : cases) {
        expansion_result r = expand(c.path_template, c.capacity);
        EXPECT_EQ(c.ok, r.ok) << testing::PrintToString(c.path_template) << " capacity " << c.capacity;
        EXPECT_EQ(c.text, r.text) << testing::PrintToString(c.path_template) << " capacity " << c.capacity;
    }
}

TEST_F(path_template, grammar)
{
    use_temp_directory(L"C:\\T\\");
    set_env(parent_name, L"42");
    const std::wstring home = profile_directory();
    struct {
        const wchar_t *path_template;
        bool ok;
        std::wstring text;
    } cases[] = {
        {L"", true, L""},
        {L"a/b c", true, L"a/b c"},  // "/" is an ordinary unit
        {L"{TEMP}", true, L"C:\\T"},
        {L"{Temp}", true, L"C:\\T"},
        {L"{temp}", true, L"C:\\T"},
        {L"<{pId}|{Version}|{COMPANY}|{product}>", true, L"<42|9.8.7|Test Company|Test Product>"},
        {L"x{ab{HOME}", true, L"x" + home},  // a second "{" starts the name afresh
        {L"{{TEMP}}", false, L"C:\\T"},      // the last "}" stands outside
        {L"x{HOM", true, L"x"},              // an open placeholder at the end is dropped
        {L"abc{", true, L"abc"},
        {L"ab{}cd", false, L"ab"},
        {L"ab{TMP}cd", false, L"ab"},
        {L"ab{ TEMP}", false, L"ab"},
        {L"ab{TEMPX}", false, L"ab"},
        {L"ab}cd", false, L"ab"},
        {L"{TEMP}x}", false, L"C:\\Tx"},
        {L"a{PID}b{NOPE}{PID}", false, L"a42b"},
    };
    for (auto &c : cases) {
        expansion_result r = expand(c.path_template);
        EXPECT_EQ(c.ok, r.ok) << testing::PrintToString(c.path_template);
        EXPECT_EQ(c.text, r.text) << testing::PrintToString(c.path_template);
    }
}

// {CACHE_DIR} read where the shell reads it (paths/user_profile.h) is what
// the shell gives.
TEST_F(path_template, cache_dir_is_the_shells_local_application_data)
{
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(S_OK, SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, folder));
    wchar_t read[MAX_PATH];
    ASSERT_TRUE(get_local_app_data_directory(read, MAX_PATH));
    EXPECT_EQ(without_trailing_backslashes(folder), without_trailing_backslashes(read));
    EXPECT_FALSE(get_local_app_data_directory(read, 4));  // no room
    expansion_result r = expand(L"{CACHE_DIR}\\x");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(without_trailing_backslashes(folder) + L"\\x", r.text);
}

TEST_F(path_template, placeholder_name_of_1024_units_fails)
{
    const std::wstring name_1023(1023, L'N');
    struct {
        std::wstring path_template;
        bool ok;
    } cases[] = {
        {L"a{" + name_1023, true},                   // fits the name buffer, dropped at the end
        {L"a{" + name_1023 + L"N", false},           // 1024 units do not
        {L"a{" + name_1023 + L"}", false},           // unknown name
        {L"a{" + std::wstring(100000, L'N') + L"}", false},
    };
    for (auto &c : cases) {
        expansion_result r = expand(c.path_template);
        EXPECT_EQ(c.ok, r.ok) << "template of " << c.path_template.size() << " units";
        EXPECT_EQ(L"a", r.text) << "template of " << c.path_template.size() << " units";
    }
}

TEST_F(path_template, literal_that_does_not_fit_fails)
{
    struct {
        const wchar_t *path_template;
        size_t capacity;
        bool ok;
        const wchar_t *text;
    } cases[] = {
        {L"abcd", 4, false, L"abc"},
        {L"abc", 4, true, L"abc"},
        {L"a", 1, false, L""},
        {L"", 1, true, L""},
        {L"{VERSION}", 6, true, L"9.8.7"},
        {L"{VERSION}x", 6, false, L"9.8.7"},
    };
    for (auto c : cases) {
        expansion_result r = expand(c.path_template, c.capacity);
        EXPECT_EQ(c.ok, r.ok) << testing::PrintToString(c.path_template) << " capacity " << c.capacity;
        EXPECT_EQ(c.text, r.text) << testing::PrintToString(c.path_template) << " capacity " << c.capacity;
    }
}

TEST_F(path_template, value_that_does_not_fit_aborts)
{
    ASSERT_EQ(5u, wcslen(version_text));
    struct {
        const wchar_t *path_template;
        size_t capacity;
    } cases[] = {
        {L"{VERSION}", 5},
        {L"ab{VERSION}", 7},
        {L"{COMPANY}", 4},
        {L"{PID}", 1},
    };
    for (auto c : cases) {
        EXPECT_EXIT(expand(c.path_template, c.capacity), testing::ExitedWithCode(abort_status), "^$")
            << testing::PrintToString(c.path_template) << " capacity " << c.capacity;
    }
}

TEST_F(path_template, program_placeholders)
{
    struct {
        const wchar_t *argument;
        const wchar_t *path_template;
        const wchar_t *text;
    } cases[] = {
        {L"C:\\app\\Tool.EXE", L"<{PROGRAM}>", L"<C:\\app\\Tool.EXE>"},
        {L"C:\\app\\Tool.EXE", L"<{PROGRAM_BASE}>", L"<C:\\app\\Tool>"},
        {L"C:\\app\\tool.exe", L"<{PROGRAM_DIR}>", L"<C:\\app>"},
        {L"C:\\app\\tool.exe", L"{program_dir}\\{Program_Base}", L"C:\\app\\C:\\app\\tool"},
        {L"exe", L"<{PROGRAM_BASE}>", L"<exe>"},
        {L"a.exe.exe", L"<{PROGRAM_BASE}>", L"<a.exe>"},
        {L"C:\\dir.exe\\tool", L"<{PROGRAM_BASE}>", L"<C:\\dir.exe\\tool>"},
        {L"C:/app/tool.exe", L"<{PROGRAM_DIR}>", L"<C:/app>"},
        {L"C:\\a\\b\\", L"<{PROGRAM_DIR}>", L"<C:\\a\\b>"},
        // Values are never scanned for placeholders.
        {L"C:\\{x}\\a.exe", L"<{PROGRAM}>", L"<C:\\{x}\\a.exe>"},
        {L"C:\\{x}\\a.exe", L"<{PROGRAM_DIR}>", L"<C:\\{x}>"},
        {L"C:\\{TEMP}}\\a.exe", L"<{PROGRAM_BASE}>", L"<C:\\{TEMP}}\\a>"},
    };
    for (auto c : cases) {
        use_first_argument(c.argument);
        expansion_result r = expand(c.path_template);
        EXPECT_TRUE(r.ok) << testing::PrintToString(c.argument) << " " << testing::PrintToString(c.path_template);
        EXPECT_EQ(c.text, r.text) << testing::PrintToString(c.argument) << " " << testing::PrintToString(c.path_template);
    }
}

// A bare name was found where the launcher's executable lies; an empty
// value fails the expansion, with the text before the placeholder kept.
TEST_F(path_template, program_dir_of_a_bare_name_and_empty_program_values)
{
    std::wstring own_directory = own_exe_path();
    own_directory.resize(own_directory.rfind(L'\\'));
    use_first_argument(L"tool.exe");
    expansion_result bare = expand(L"<{PROGRAM_DIR}>");
    EXPECT_TRUE(bare.ok);
    EXPECT_EQ(L"<" + own_directory + L">", bare.text);
    struct {
        const wchar_t *argument;
        const wchar_t *path_template;
    } cases[] = {
        {L".exe", L"<{PROGRAM_BASE}>"},
        {L"\\tool.exe", L"<{PROGRAM_DIR}>"},
        {L"", L"<{PROGRAM}>"},
    };
    for (auto c : cases) {
        use_first_argument(c.argument);
        expansion_result r = expand(c.path_template);
        EXPECT_FALSE(r.ok) << testing::PrintToString(c.argument) << " " << testing::PrintToString(c.path_template);
        EXPECT_EQ(L"<", r.text) << testing::PrintToString(c.argument);
    }
}

// The child role expands the parent's first argument, not its own. The
// switch lasts for the process, so it is checked in a re-run (a death test
// that ends with 0 when every check held).
TEST_F(path_template, program_from_the_parent_argument)
{
    use_first_argument(L"C:\\child\\module.exe");
    EXPECT_EXIT(
        {
            set_env(L"QUARLE_ORIGINAL_ARGV0", L"D:\\parent\\tool.exe");
            use_parent_first_argument();
            bool held = expand(L"{PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}").text ==
                        L"D:\\parent\\tool.exe|D:\\parent\\tool|D:\\parent";
            set_env(L"QUARLE_ORIGINAL_ARGV0", NULL);
            for (const wchar_t *path_template : {L"x{PROGRAM}", L"x{PROGRAM_BASE}", L"x{PROGRAM_DIR}"}) {
                expansion_result r = expand(path_template);
                held = held && !r.ok && r.text == L"x";
            }
            exit(held ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(path_template, program_without_first_argument_or_room_aborts)
{
    use_first_argument(nullptr);
    for (const wchar_t *path_template : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"}) {
        EXPECT_EXIT(expand(path_template), testing::ExitedWithCode(abort_status), "^$")
            << testing::PrintToString(path_template);
    }
    // The whole first argument must fit, although the cut value would.
    use_first_argument(L"C:\\app\\tool.exe");
    EXPECT_EQ(L"C:\\app\\tool", expand(L"{PROGRAM_BASE}", 16).text);
    EXPECT_EXIT(expand(L"{PROGRAM_BASE}", 15), testing::ExitedWithCode(abort_status), "^$");
    EXPECT_EXIT(expand(L"{PROGRAM_DIR}", 15), testing::ExitedWithCode(abort_status), "^$");
}

TEST_F(path_template, pid_prefers_the_parent_variable)
{
    struct {
        const wchar_t *parent;  // nullptr: absent
        std::wstring text;
    } cases[] = {
        {nullptr, own_process_id()},
        {L"", own_process_id()},  // empty counts as absent
        {L"1234", L"1234"},
        {L"0042", L"0042"},       // inserted verbatim
    };
    for (auto &c : cases) {
        set_env(parent_name, c.parent);
        std::unique_ptr<std::wstring> before = env_value(parent_name);
        expansion_result r = expand(L"p{PID}q");
        EXPECT_TRUE(r.ok) << testing::PrintToString(c.parent);
        EXPECT_EQ(L"p" + c.text + L"q", r.text) << testing::PrintToString(c.parent);
        // {PID} only reads the environment.
        std::unique_ptr<std::wstring> after = env_value(parent_name);
        EXPECT_EQ(before == nullptr, after == nullptr) << testing::PrintToString(c.parent);
        EXPECT_EQ(env_value(start_name), nullptr);
    }
}

TEST_F(path_template, pid_with_a_non_digit_aborts)
{
    for (const wchar_t *parent : {L"12a", L"-1", L" 12", L"1\\..\\x"}) {
        set_env(parent_name, parent);
        EXPECT_EXIT(expand(L"{PID}"), testing::ExitedWithCode(abort_status), "^$")
            << testing::PrintToString(parent);
    }
}

TEST_F(path_template, time_is_published_once_and_then_reused)
{
    set_env(parent_name, L"1234");
    use_temp_directory(L"C:\\T\\");
    expansion_result first = expand(target_template);
    ASSERT_TRUE(first.ok);
    std::unique_ptr<std::wstring> published = env_value(start_name);
    ASSERT_NE(nullptr, published);
    EXPECT_EQ(18u, published->size()) << *published;
    EXPECT_TRUE(all_digits(*published)) << *published;
    EXPECT_NE(L'0', (*published)[0]);
    EXPECT_EQ(L"C:\\T\\onefile_1234_" + *published, first.text);

    Sleep(20);  // a fresh reading of the clock would differ by now
    expansion_result second = expand(target_template);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(first.text, second.text);

    // A later failure leaves the published time in place.
    EXPECT_FALSE(expand(L"{TIME}{TMP}").ok);
    std::unique_ptr<std::wstring> after_failure = env_value(start_name);
    ASSERT_NE(nullptr, after_failure);
    EXPECT_EQ(*published, *after_failure);
}

TEST_F(path_template, empty_start_counts_as_absent)
{
    set_env(start_name, L"");
    expansion_result r = expand(L"{TIME}");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(all_digits(r.text)) << r.text;
    std::unique_ptr<std::wstring> published = env_value(start_name);
    ASSERT_NE(nullptr, published);
    EXPECT_EQ(r.text, *published);
}

TEST_F(path_template, inherited_start_must_be_1_to_20_digits)
{
    struct {
        std::wstring start;
        bool ok;
    } cases[] = {
        {L"5678", true},
        {L"0", true},
        {std::wstring(20, L'9'), true},
        {std::wstring(21, L'9'), false},
        {L"1\\..\\..\\x", false},
        {L"12a", false},
        {L"-5", false},
        {L" 5", false},
        {L"5 ", false},
        {L"{PID}", false},
    };
    for (auto &c : cases) {
        set_env(start_name, c.start.c_str());
        expansion_result r = expand(L"t_{TIME}");
        EXPECT_EQ(c.ok, r.ok) << testing::PrintToString(c.start);
        EXPECT_EQ(c.ok ? L"t_" + c.start : std::wstring(L"t_"), r.text) << testing::PrintToString(c.start);
        // Neither replaced nor removed.
        std::unique_ptr<std::wstring> after = env_value(start_name);
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(c.start, *after);
    }
}

// Environment helpers.

TEST_F(path_template, get_env_wide_copies_the_value)
{
    const wchar_t name[] = L"ONEFILE_UNIT_VALUE";
    set_env(name, NULL);
    EXPECT_EQ(nullptr, get_env_wide(name));
    set_env(name, L"");
    EXPECT_EQ(nullptr, get_env_wide(name));

    set_env(name, L"first");
    wchar_t *first = get_env_wide(name);
    set_env(name, L"second value");
    wchar_t *second = get_env_wide(name);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ(L"first", first);  // its own copy, not the read buffer
    EXPECT_STREQ(L"second value", second);
    set_env(name, NULL);
}

TEST_F(path_template, get_env_wide_at_the_value_limit)
{
    // The read buffer holds 32767 units and the zero; a longer value gives
    // null. Some systems keep fewer units than were set (see below), so the
    // expectation follows what the system holds.
    const wchar_t name[] = L"ONEFILE_UNIT_LONG";
    for (size_t length : {32766u, 32767u, 32768u}) {
        std::wstring value(length, L'v');
        SetEnvironmentVariableW(name, value.c_str());
        std::unique_ptr<std::wstring> held = env_value(name);
        wchar_t *copy = get_env_wide(name);
        if (held == nullptr || held->size() >= 32768) {
            EXPECT_EQ(nullptr, copy) << "length " << length;
        } else {
            ASSERT_NE(nullptr, copy) << "length " << length;
            EXPECT_EQ(*held, std::wstring(copy)) << "length " << length;
        }
        if (held == nullptr || held->size() != length) {
            RecordProperty("value_" + std::to_string(length) + "_held_as",
                           held ? std::to_string(held->size()) : std::string("absent"));
        }
    }
    set_env(name, NULL);
}

TEST_F(path_template, env_names_of_39_characters)
{
    const char name[] = "ONEFILE_UNIT_NAME_OF_THIRTY_NINE_CHARSX";
    ASSERT_EQ(39u, strlen(name));
    const wchar_t wide_name[] = L"ONEFILE_UNIT_NAME_OF_THIRTY_NINE_CHARSX";
    set_env_ascii(name, L"value");
    std::unique_ptr<std::wstring> held = env_value(wide_name);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(L"value", *held);
    wchar_t *copy = get_env_ascii(name);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ(L"value", copy);
    set_env_ascii(name, NULL);
    EXPECT_EQ(nullptr, env_value(wide_name));
    EXPECT_EQ(nullptr, get_env_ascii(name));
}

TEST_F(path_template, env_name_of_40_characters_aborts)
{
    const char name[] = "ONEFILE_UNIT_NAME_OF_FORTY_CHARACTERS_XX";
    ASSERT_EQ(40u, strlen(name));
    EXPECT_EXIT(get_env_ascii(name), testing::ExitedWithCode(abort_status), "^$");
    EXPECT_EXIT(set_env_ascii(name, L"value"), testing::ExitedWithCode(abort_status), "^$");
}

}  // namespace
