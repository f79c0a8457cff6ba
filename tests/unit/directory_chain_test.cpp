// The hold of every directory on the way to one, on directories made here
// below the temporary directory: while held none of them can be renamed
// (Wine refuses a rename of a held directory, not of one above a held
// file); what is not there, a file in the way and a path that leads
// elsewhere are told apart.
#include "files/directory_chain.h"
#include "files/tree_delete.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

HANDLE open_directory(const std::wstring &path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

}  // namespace

TEST(directory_chain, holds_every_directory_on_the_way)
{
    std::wstring base = temp_directory() + L"chain_" + unique_text();
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((base + L"\\a").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((base + L"\\a\\b").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((base + L"\\a\\b\\c").c_str(), NULL));
    directory_chain chain = {};
    ASSERT_EQ(hold_directory_chain((base + L"\\a\\b").c_str(), (size_t)-1, &chain), chain_held);
    EXPECT_TRUE(chain.complete);
    // Every level from the volume's root, each held: a rename of any fails.
    size_t levels = 1;
    for (wchar_t unit : base + L"\\a\\b") {
        levels += unit == L'\\' ? 1 : 0;
    }
    EXPECT_EQ((size_t)chain.count, levels);
    for (const wchar_t *moved : {L"", L"\\a", L"\\a\\b"}) {
        EXPECT_FALSE(MoveFileExW((base + moved).c_str(), (base + moved + L".aside").c_str(), 0)) << moved;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << moved;
    }
    // Inside, everything goes on: a name below is made, renamed and removed.
    EXPECT_TRUE(CreateDirectoryW((base + L"\\a\\b\\d").c_str(), NULL));
    EXPECT_TRUE(MoveFileExW((base + L"\\a\\b\\d").c_str(), (base + L"\\a\\b\\e").c_str(), 0));
    EXPECT_TRUE(RemoveDirectoryW((base + L"\\a\\b\\e").c_str()));

    HANDLE c = open_directory(base + L"\\a\\b\\c");
    HANDLE a = open_directory(base + L"\\a");
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(chain_leads_to(&chain, L"c", c));
    EXPECT_FALSE(chain_leads_to(&chain, L"c", a));
    EXPECT_FALSE(chain_leads_to(&chain, L"missing", c));
    // The same where no link may stand anywhere on the way: the chain then
    // knows where its last directory is recorded, and compares that.
    ASSERT_EQ(hold_directory_chain((base + L"\\a\\b").c_str(), 0, &chain), chain_held);
    EXPECT_GT(chain.recorded_length, (size_t)0);
    EXPECT_TRUE(chain_leads_to(&chain, L"c", c));
    EXPECT_TRUE(chain_leads_to(&chain, L"C", c));
    EXPECT_FALSE(chain_leads_to(&chain, L"c", a));
    EXPECT_FALSE(chain_leads_to(&chain, L"d", c));
    CloseHandle(c);
    CloseHandle(a);

    release_directory_chain(&chain);
    EXPECT_EQ(chain.count, 0);
    EXPECT_TRUE(MoveFileExW((base + L"\\a").c_str(), (base + L"\\a2").c_str(), 0));
    EXPECT_TRUE(delete_tree(base.c_str()));
}

TEST(directory_chain, what_cannot_be_held)
{
    std::wstring base = temp_directory() + L"chain_" + unique_text();
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
    HANDLE file = CreateFileW((base + L"\\file").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    struct {
        std::wstring path;
        chain_result result;
    } rows[] = {
        {base + L"\\missing", chain_absent},
        {base + L"\\missing\\below", chain_absent},
        {base + L"\\file", chain_failed},
        {base + L"\\file\\below", chain_failed},
        {L"relative\\path", chain_failed},
        {L"\\\\.\\device", chain_failed},
    };
    for (const auto &row : rows) {
        directory_chain chain = {};
        EXPECT_EQ(hold_directory_chain(row.path.c_str(), (size_t)-1, &chain), row.result) << row.path;
        EXPECT_EQ(chain.count, 0) << row.path;
    }
    // Nothing of a failed hold stays: the directory can be renamed.
    EXPECT_TRUE(MoveFileExW(base.c_str(), (base + L".aside").c_str(), 0));
    EXPECT_TRUE(delete_tree((base + L".aside").c_str()));
}
