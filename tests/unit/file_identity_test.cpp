// File identity: its text form round trip at the limits of both fields,
// the texts the parser refuses, and what the identity tells apart on disk
// (the same file by two paths, another file, a directory).
#include "files/file_identity.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring text_of(DWORD volume, ULONGLONG index)
{
    wchar_t text[FILE_IDENTITY_TEXT_CAPACITY];
    format_file_identity(file_identity{volume, index}, text);
    return text;
}

TEST(file_identity, text_round_trip)
{
    struct row {
        DWORD volume;
        ULONGLONG index;
        const wchar_t *text;
    } rows[] = {
        {0, 0, L"0-0"},
        {0x1A2B3C4D, 0x123AB, L"1A2B3C4D-123AB"},
        {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull, L"FFFFFFFF-FFFFFFFFFFFFFFFF"},
        {1, 0x8000000000000000ull, L"1-8000000000000000"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(text_of(r.volume, r.index), r.text);
        file_identity parsed{7, 7};
        ASSERT_TRUE(parse_file_identity(r.text, &parsed)) << r.text;
        EXPECT_TRUE(same_file_identity(parsed, file_identity{r.volume, r.index})) << r.text;
    }
    // The longest text fills the buffer exactly.
    EXPECT_EQ(text_of(0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull).size() + 1, (size_t)FILE_IDENTITY_TEXT_CAPACITY);
}

TEST(file_identity, refused_texts)
{
    for (const wchar_t *text : {L"", L"-", L"1-", L"-1", L"1", L"G-1", L"1-1x", L"1-1-1", L"a-1", L" 1-1",
                                L"1-1 ", L"+1-1", L"123456789-1", L"1-12345678901234567"}) {
        file_identity parsed{7, 7};
        EXPECT_FALSE(parse_file_identity(text, &parsed)) << text;
    }
    // Leading zeros do not count against a field's width.
    file_identity parsed{};
    EXPECT_TRUE(parse_file_identity(L"000000001-00000000000000000002", &parsed));
    EXPECT_TRUE(same_file_identity(parsed, file_identity{1, 2}));
}

// Every part of the identity counts, and nothing else does (the callers
// compare readings taken at different times, with different attributes).
TEST(file_identity, same_information_table)
{
    BY_HANDLE_FILE_INFORMATION base{};
    base.dwVolumeSerialNumber = 0x1234;
    base.nFileIndexHigh = 5;
    base.nFileIndexLow = 6;
    base.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    struct row {
        const char *changed;
        void (*change)(BY_HANDLE_FILE_INFORMATION &);
        bool same;
    } rows[] = {
        {"nothing", [](BY_HANDLE_FILE_INFORMATION &) {}, true},
        {"attributes", [](BY_HANDLE_FILE_INFORMATION &i) { i.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT; }, true},
        {"size", [](BY_HANDLE_FILE_INFORMATION &i) { i.nFileSizeLow = 9; }, true},
        {"volume", [](BY_HANDLE_FILE_INFORMATION &i) { i.dwVolumeSerialNumber ^= 1; }, false},
        {"index high", [](BY_HANDLE_FILE_INFORMATION &i) { i.nFileIndexHigh ^= 1; }, false},
        {"index low", [](BY_HANDLE_FILE_INFORMATION &i) { i.nFileIndexLow ^= 1; }, false},
        {"high and low swapped", [](BY_HANDLE_FILE_INFORMATION &i) { i.nFileIndexHigh = 6, i.nFileIndexLow = 5; }, false},
    };
    for (const row &r : rows) {
        BY_HANDLE_FILE_INFORMATION other = base;
        r.change(other);
        EXPECT_EQ(same_file_information(base, other), r.same) << r.changed;
    }
    file_identity identity = file_identity_of_information(base);
    EXPECT_TRUE(same_file_identity(identity, file_identity{0x1234, 0x500000006ull}));
}

file_identity identity_of(const std::wstring &path, DWORD flags = 0)
{
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                flags, NULL);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    file_identity identity{};
    EXPECT_TRUE(file_identity_of_handle(handle, &identity)) << path;
    CloseHandle(handle);
    return identity;
}

TEST(file_identity, tells_files_apart_not_paths)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring directory = std::wstring(temp) + L"file_identity_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), NULL));
    std::wstring one = directory + L"\\one.txt", two = directory + L"\\two.txt";
    for (const std::wstring &path : {one, two}) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    file_identity first = identity_of(one);
    EXPECT_TRUE(same_file_identity(first, identity_of(directory + L"\\.\\ONE.TXT")));
    EXPECT_FALSE(same_file_identity(first, identity_of(two)));
    file_identity folder = identity_of(directory, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_FALSE(same_file_identity(first, folder));
    // Renamed, it is the same object; a new one at its old path is not.
    std::wstring moved = directory + L"\\moved.txt";
    ASSERT_TRUE(MoveFileExW(one.c_str(), moved.c_str(), 0));
    EXPECT_TRUE(same_file_identity(first, identity_of(moved)));
    HANDLE file = CreateFileW(one.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_FALSE(same_file_identity(first, identity_of(one)));
    for (const std::wstring &path : {one, two, moved}) {
        DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(directory.c_str());
}

}  // namespace
