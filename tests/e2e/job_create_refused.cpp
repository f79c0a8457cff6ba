// Test-only: a launcher whose creation of the application with the launch
// job named (CreateProcessW with EXTENDED_STARTUPINFO_PRESENT) fails with
// the error that ONEFILE_TEST_JOB_CREATE_ERROR holds (decimal), without
// the system being asked; every other creation is the system's. Linked with
// --wrap=__imp_CreateProcessW (the import's slot, which the launcher's calls
// go through), so that a test can show what the launcher does with each
// kind of failure of that one call: a program that cannot start, or the
// attribute refused as on a system before Windows 10.
#include <windows.h>
#include <stdlib.h>

typedef decltype(&CreateProcessW) create_process_function;

extern "C" create_process_function __real___imp_CreateProcessW;

static BOOL WINAPI refusing_create_process(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                                           LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                           LPPROCESS_INFORMATION information)
{
    char text[16];
    DWORD length = GetEnvironmentVariableA("ONEFILE_TEST_JOB_CREATE_ERROR", text, sizeof text);
    if ((flags & EXTENDED_STARTUPINFO_PRESENT) != 0 && length > 0 && length < sizeof text) {
        SetLastError((DWORD)strtoul(text, NULL, 10));
        return FALSE;
    }
    return __real___imp_CreateProcessW(application, line, process, thread, inherit, flags, environment, directory,
                                       startup, information);
}

extern "C" {
create_process_function __wrap___imp_CreateProcessW = refusing_create_process;
}
