// Test-only: a launcher whose unpacking waits at a gate that the test
// opens, so that a start is slow for as long as the test wants and no
// longer (the progress window's tests). Linked into a launcher, it puts its
// stand-ins for WriteFile and NtWriteFile into the launcher's system-call
// table (system/system_calls.h) before the launch starts, so they take every
// write of the unpacking: once ONEFILE_TEST_GATE_AFTER bytes (decimal; 0 when
// unset) are written, each further write waits while the file that
// ONEFILE_TEST_WRITE_GATE names (a Windows path) exists. Without the
// variable, writes go straight through. The launcher's messages do not go
// through the table and are never held.
#include "system/system_calls.h"

#include <windows.h>
#include <stdlib.h>

static volatile LONG64 written = 0;
static system_call_table system_own;

static void wait_at_gate(ULONG size)
{
    wchar_t gate[1024], after[32];
    if (GetEnvironmentVariableW(L"ONEFILE_TEST_WRITE_GATE", gate, 1024) - 1 >= 1023) {
        return;
    }
    DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_GATE_AFTER", after, 32);
    LONG64 open_until = length > 0 && length < 32 ? _wtoi64(after) : 0;
    if (InterlockedExchangeAdd64(&written, size) >= open_until) {
        while (GetFileAttributesW(gate) != INVALID_FILE_ATTRIBUTES) {
            Sleep(20);
        }
    }
}

static BOOL WINAPI gated_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    wait_at_gate(size);
    return system_own.WriteFile(file, data, size, done, overlapped);
}

static NTSTATUS NTAPI gated_nt_write_file(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                          PIO_STATUS_BLOCK io, PVOID data, ULONG size, PLARGE_INTEGER offset,
                                          PULONG key)
{
    wait_at_gate(size);
    return system_own.NtWriteFile(file, event, apc, context, io, data, size, offset, key);
}

// Before the launch: C++ initialisers run ahead of the program's entry.
static bool gate_installed = (system_own = system_calls, system_calls.WriteFile = gated_write_file,
                              system_calls.NtWriteFile = gated_nt_write_file, true);
