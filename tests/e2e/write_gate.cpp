// Test-only: a launcher whose unpacking waits at a gate that the test
// opens, so that a start is slow for as long as the test wants and no
// longer (the progress window's tests). Linked before the launcher's
// library, its stand-ins for WriteFile and NtWriteFile take every write of
// the process: once ONEFILE_TEST_GATE_AFTER bytes (decimal; 0 when unset)
// are written, each further write waits while the file that
// ONEFILE_TEST_WRITE_GATE names (a Windows path) exists. Without the
// variable, writes go straight through.
#include <windows.h>
#include <winternl.h>
#include <stdlib.h>

typedef BOOL(WINAPI *write_file_function)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef NTSTATUS(NTAPI *nt_write_file_function)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID,
                                                ULONG, PLARGE_INTEGER, PULONG);

static volatile LONG64 written = 0;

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
    static write_file_function system_write_file =
        (write_file_function)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile");
    // The launcher's own messages go to its streams unhindered.
    if (GetFileType(file) == FILE_TYPE_DISK) {
        wait_at_gate(size);
    }
    return system_write_file(file, data, size, done, overlapped);
}

extern "C" {
write_file_function __imp_WriteFile = gated_write_file;

NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context, PIO_STATUS_BLOCK io,
                           PVOID data, ULONG size, PLARGE_INTEGER offset, PULONG key)
{
    static nt_write_file_function system_nt_write_file =
        (nt_write_file_function)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWriteFile");
    wait_at_gate(size);
    return system_nt_write_file(file, event, apc, context, io, data, size, offset, key);
}
}
