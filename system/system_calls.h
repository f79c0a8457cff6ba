// The system calls the file-system parts make (the unpacking, the target
// directory and its ancestors, the clean-up's and the sweep's deletion, the
// cache check and its folder), all through one table, so that a test can
// make a chosen call fail at a chosen point and see what the launch does
// then: a full disk, a denied access, a sharing violation that no real
// system of the tests' would give on demand.
//
// system_calls holds, for each call, a pointer spelt as the platform spells
// the call; the parts call system_calls.CreateFileW(...) where they would
// call CreateFileW(...). The table is initialised statically with the
// system's own functions (no code runs to fill it), and nothing in the
// launcher writes it. A test writes an entry before the launch makes that
// call, keeping the system's function to pass the calls it lets through
// (tests/e2e/fault_seam.cpp, linked into test launchers;
// bench/bench_unpack.cpp, whose writes may be discarded). A call through
// the table costs what a call of an import costs: one indirect call (and
// one jump, through the import's stub).
//
// Calls that only tidy up (CloseHandle) or ask the process about itself
// are made directly: no launch outcome hangs on their failing.
#pragma once
#include "system/nt_calls.h"

#include <windows.h>
#include <winternl.h>

struct system_call_table {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CreateDirectoryW) CreateDirectoryW;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::FindFirstFileExW) FindFirstFileExW;
    decltype(&::FindNextFileW) FindNextFileW;
    decltype(&::NtCreateFile) NtCreateFile;
    decltype(&::NtReadFile) NtReadFile;
    decltype(&::NtWriteFile) NtWriteFile;
    decltype(&::NtQueryInformationFile) NtQueryInformationFile;
    decltype(&::NtSetInformationFile) NtSetInformationFile;
    decltype(&::NtQueryVolumeInformationFile) NtQueryVolumeInformationFile;
    decltype(&::NtQueryDirectoryFile) NtQueryDirectoryFile;
};

extern system_call_table system_calls;
