// The file-system parts' system calls; see system_calls.h.
#include "system/system_calls.h"

// In the order of the table's members.
system_call_table system_calls = {
    CreateFileW,
    CreateDirectoryW,
    GetFileAttributesW,
    ReadFile,
    WriteFile,
    GetFileInformationByHandle,
    GetFileInformationByHandleEx,
    SetFileInformationByHandle,
    FindFirstFileExW,
    FindNextFileW,
    NtCreateFile,
    NtReadFile,
    NtWriteFile,
    NtQueryInformationFile,
    NtSetInformationFile,
    NtQueryVolumeInformationFile,
    NtQueryDirectoryFile,
};
