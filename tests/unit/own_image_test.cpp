// The launcher's own image held open: what the hold refuses to others, and
// the identity check of a started process's image. This test program plays
// the launcher: it holds its own file and starts processes suspended, once
// from that file and once from a byte-for-byte copy of it.
#include "handoff/own_image.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// An open for deletion is what a rename or a delete needs.
DWORD open_error(const std::wstring &path, DWORD access)
{
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    CloseHandle(file);
    return 0;
}

HANDLE start_suspended(const std::wstring &path)
{
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    EXPECT_TRUE(CreateProcessW(path.c_str(), &command[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL,
                               &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    return process.hProcess;
}

TEST(own_image, refuses_rename_delete_and_write_until_released)
{
    std::wstring self = own_exe_path();
    hold_own_image();
    EXPECT_EQ(open_error(self, DELETE), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open_error(self, GENERIC_WRITE), (DWORD)ERROR_SHARING_VIOLATION);
    std::wstring aside = temp_directory() + L"own_image_aside_" + unique_text() + L".exe";
    EXPECT_FALSE(MoveFileExW(self.c_str(), aside.c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // Reading, and opens without data access, stay possible.
    EXPECT_EQ(open_error(self, GENERIC_READ), 0u);
    EXPECT_EQ(open_error(self, FILE_READ_ATTRIBUTES), 0u);
    release_own_image();
    EXPECT_EQ(open_error(self, DELETE), 0u);
}

TEST(own_image, tells_the_held_file_from_a_copy_of_it)
{
    std::wstring self = own_exe_path();
    std::wstring copy = temp_directory() + L"own_image_copy_" + unique_text() + L".exe";
    ASSERT_TRUE(CopyFileW(self.c_str(), copy.c_str(), TRUE)) << GetLastError();
    hold_own_image();
    HANDLE same = start_suspended(self);
    HANDLE other = start_suspended(copy);
    EXPECT_EQ(started_from_own_image(same), 0u);
    EXPECT_EQ(started_from_own_image(other), (DWORD)ERROR_FILE_INVALID);
    release_own_image();
    for (HANDLE process : {same, other}) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    DeleteFileW(copy.c_str());
}

}  // namespace
