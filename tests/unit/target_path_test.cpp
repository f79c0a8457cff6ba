// The target directory's path: the expansion made a full path in the form
// the system gives, and refused when it is no plain absolute path on a
// local drive or a share. The temporary directory is set through TMP, the
// current directory is the real temporary directory.
#include "paths/path_template.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

TEST(target_path, is_plain_absolute_path)
{
    struct {
        const wchar_t *path;
        bool plain;
    } cases[] = {
        {L"C:\\", true},
        {L"c:\\x\\y", true},
        {L"\\\\srv\\share", true},
        {L"\\\\srv\\share\\x", true},
        {L"", false},
        {L"C:", false},
        {L"C:x", false},        // relative to the drive's current directory
        {L"C:/x", false},       // not the system's form
        {L"1:\\x", false},
        {L"\\x", false},        // the current drive's root
        {L"x\\y", false},
        {L"\\\\", false},
        {L"\\\\srv", false},
        {L"\\\\srv\\", false},
        {L"\\\\srv\\\\x", false},
        {L"\\\\.\\COM1", false},  // devices
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\?\\C:\\x", false},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.plain, is_plain_absolute_path(c.path)) << testing::PrintToString(c.path);
    }
}

class target_path_expansion : public testing::Test {
protected:
    wchar_t saved_tmp[32768];
    DWORD saved_tmp_length = 0;
    std::wstring cwd;

    void SetUp() override
    {
        saved_tmp_length = GetEnvironmentVariableW(L"TMP", saved_tmp, 32768);
        wchar_t temp[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 0u);
        cwd.assign(temp, length - 1);  // without the trailing backslash
        ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));
        SetEnvironmentVariableW(L"QUARLE_ONEFILE_PARENT", L"42");
        SetEnvironmentVariableW(L"QUARLE_ONEFILE_START", L"7");
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(L"TMP", saved_tmp_length > 0 ? saved_tmp : NULL);
        SetEnvironmentVariableW(L"QUARLE_ONEFILE_PARENT", NULL);
        SetEnvironmentVariableW(L"QUARLE_ONEFILE_START", NULL);
    }
};

TEST_F(target_path_expansion, made_full_in_the_system_form)
{
    SetEnvironmentVariableW(L"TMP", L"C:\\T\\");
    struct {
        const wchar_t *path_template;
        std::wstring full;
    } cases[] = {
        {L"{TEMP}\\onefile_{PID}_{TIME}", L"C:\\T\\onefile_42_7"},
        {L"{TEMP}/x_{PID}", L"C:\\T\\x_42"},         // "/" is a separator to the system
        {L"{TEMP}\\dot_{TIME}.", L"C:\\T\\dot_7"},   // a trailing dot is dropped
        {L"{TEMP}\\{COMPANY}.\\x", L"C:\\T\\Test Company\\x"},
        {L"{TEMP}x_{PID}", L"C:\\Tx_42"},  // a sibling of the folder, not the folder
        {L"{TEMP}\\\\double", L"C:\\T\\double"},
        {L"rel_{PID}_{TIME}", cwd + L"\\rel_42_7"},  // relative: below the current directory
        {L"\\\\srv\\share\\{PID}", L"\\\\srv\\share\\42"},
    };
    for (auto &c : cases) {
        wchar_t output[4096];
        EXPECT_TRUE(expand_target_directory(output, c.path_template, 4096)) << testing::PrintToString(c.path_template);
        EXPECT_EQ(c.full, std::wstring(output)) << testing::PrintToString(c.path_template);
    }
}

TEST_F(target_path_expansion, refused)
{
    SetEnvironmentVariableW(L"TMP", L"C:\\T\\");
    const wchar_t *cases[] = {
        L"\\\\.\\pipe\\{PID}",     // a device, not a directory
        L"\\\\?\\C:\\x_{PID}",
        L"{TEMP}\\{NOPE}",          // the expansion's own refusals stay
        L"{TEMP}\\x{PRODUCT}{}",
        // a folder that is there already: a placeholder's own, one above it, a root
        L"{TEMP}\\a\\..\\b_{PID}",
        L"{TEMP}\\.",
        L"{TEMP}",
        L"{TEMP}\\{PID}\\..",
        L"C:\\",
        L"\\\\srv\\share\\",
    };
    for (const wchar_t *path_template : cases) {
        wchar_t output[4096];
        EXPECT_FALSE(expand_target_directory(output, path_template, 4096)) << testing::PrintToString(path_template);
    }
    // The full path must fit as well: a relative template grows.
    std::wstring cut(4095 - cwd.size(), L'r');
    wchar_t output[4096];
    EXPECT_TRUE(expand_target_directory(output, cut.substr(1).c_str(), 4096));
    EXPECT_FALSE(expand_target_directory(output, cut.c_str(), 4096));
}
