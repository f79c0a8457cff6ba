// The leftover check and the deletion by handle, on directories made here
// below the temporary directory. Under Wine a descriptor given at creation
// turns into mode bits, and the check reads the DACL made up from them: a
// DACL of the token user and SYSTEM stands in for the launcher's protected
// one, and one that adds Everyone is no leftover.
#include "files/tree_delete.h"
#include "paths/directories.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

namespace {

std::wstring token_user_sid()
{
    HANDLE token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
    CloseHandle(token);
    wchar_t *text = NULL;
    EXPECT_TRUE(ConvertSidToStringSidW(((TOKEN_USER *)buffer)->User.Sid, &text));
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

bool make_directory(const std::wstring &path, const std::wstring &sddl)
{
    if (sddl.empty()) {
        return CreateDirectoryW(path.c_str(), NULL) != 0;
    }
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    BOOL made = CreateDirectoryW(path.c_str(), &attributes);
    LocalFree(descriptor);
    return made != 0;
}

bool write_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool own_leftover(const std::wstring &path)
{
    HANDLE directory = open_own_leftover(path.c_str());
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(directory);
    return true;
}

}  // namespace

TEST(leftover, open_own_leftover)
{
    std::wstring base = temp_directory() + L"leftover_" + unique_text();
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    // Where the system keeps descriptors, "P" (protected) and the owner
    // being the token's default owner are needed as well; under Wine the
    // token user and SYSTEM alone are what the launcher's own rights become.
    std::wstring own = L"D:P(A;OICI;FA;;;" + token_user_sid() + L")(A;OICI;FA;;;SY)";
    std::wstring others = own + L"(A;OICI;FR;;;WD)";
    ASSERT_TRUE(make_directory(base + L"\\own", own));
    ASSERT_TRUE(make_directory(base + L"\\others", others));
    ASSERT_TRUE(make_directory(base + L"\\plain", L""));
    ASSERT_TRUE(write_file(base + L"\\file"));
    bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL;
    if (wine) {
        EXPECT_TRUE(own_leftover(base + L"\\own"));
    }
    EXPECT_FALSE(own_leftover(base + L"\\others"));
    EXPECT_FALSE(own_leftover(base + L"\\plain"));
    EXPECT_FALSE(own_leftover(base + L"\\file"));
    EXPECT_FALSE(own_leftover(base + L"\\missing"));

    // Held open without sharing delete, as a live run holds its directory.
    HANDLE held = CreateFileW((base + L"\\own").c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(own_leftover(base + L"\\own"));
    CloseHandle(held);
    EXPECT_TRUE(delete_tree(base.c_str()));
    EXPECT_FALSE(exists(base));
}

TEST(leftover, delete_tree)
{
    std::wstring base = temp_directory() + L"tree_" + unique_text();
    std::wstring deep = base;
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    // Past MAX_PATH, with a read-only file at the bottom and files on the way.
    for (int level = 0; level < 4; ++level) {
        deep += L"\\" + std::wstring(100, (wchar_t)(L'a' + level));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), NULL));
        ASSERT_TRUE(write_file(L"\\\\?\\" + deep + L"\\f.txt"));
    }
    ASSERT_TRUE(SetFileAttributesW((L"\\\\?\\" + deep + L"\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(write_file(base + L"\\top.txt"));
    EXPECT_TRUE(delete_tree(base.c_str()));
    EXPECT_FALSE(exists(base));
    // Nothing there: done. A file: not a directory tree, left alone.
    EXPECT_TRUE(delete_tree(base.c_str()));
    std::wstring file = temp_directory() + L"tree_file_" + unique_text();
    ASSERT_TRUE(write_file(file));
    EXPECT_FALSE(delete_tree(file.c_str()));
    EXPECT_TRUE(exists(file));
    DeleteFileW(file.c_str());

    // A file held open without sharing delete stays, and so does the tree
    // above it; once it is closed, the next call finishes.
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    ASSERT_TRUE(write_file(base + L"\\held.txt"));
    ASSERT_TRUE(write_file(base + L"\\free.txt"));
    HANDLE held = CreateFileW((base + L"\\held.txt").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(delete_tree(base.c_str()));
    EXPECT_TRUE(exists(base + L"\\held.txt"));
    EXPECT_FALSE(exists(base + L"\\free.txt"));
    CloseHandle(held);
    EXPECT_TRUE(delete_tree(base.c_str()));
    EXPECT_FALSE(exists(base));
}

TEST(leftover, delete_tree_through_a_budget)
{
    std::wstring base = temp_directory() + L"budget_" + unique_text();
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((base + L"\\inner").c_str(), NULL));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(write_file(base + L"\\f" + std::to_wstring(i)));
        ASSERT_TRUE(write_file(base + L"\\inner\\f" + std::to_wstring(i)));
    }
    auto count_left = [&] {
        int left = 0;
        for (int i = 0; i < 5; ++i) {
            left += exists(base + L"\\f" + std::to_wstring(i)) + exists(base + L"\\inner\\f" + std::to_wstring(i));
        }
        return left;
    };
    HANDLE directory = CreateFileW(base.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    // Past its deadline at once, with nothing untimed: nothing is opened.
    walk_budget spent = {100, 0, 0};
    EXPECT_FALSE(delete_tree_through(directory, base.c_str(), &spent));
    EXPECT_EQ(spent.entries, 0u);
    EXPECT_EQ(count_left(), 10);
    // Four entries (the inner directory among them, which stays): at most
    // four files go, and the rest waits for the next call.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    walk_budget four = {4, 4, now.QuadPart + 1000000000000LL};
    EXPECT_FALSE(delete_tree_through(directory, base.c_str(), &four));
    EXPECT_EQ(four.entries, 0u);
    EXPECT_GE(count_left(), 6);
    EXPECT_LE(count_left(), 7);
    EXPECT_TRUE(exists(base));
    walk_budget enough = {100, 100, 0};
    EXPECT_TRUE(delete_tree_through(directory, base.c_str(), &enough));
    CloseHandle(directory);
    EXPECT_FALSE(exists(base));
}
