// A console-subsystem parent for end-to-end tests: starts a program with
// inherited standard handles, waits, and writes its full 32-bit exit code
// as decimal text to a file (Unix exit statuses keep only 8 bits). Being a
// console program, it also gives the launcher a console to receive Ctrl+C.
//   run_child.exe <result file> <program> [arguments...]
// With RUN_CHILD_COMMAND_LINE set, its value is the program's whole command
// line instead, exactly as given (for lines a Unix argv cannot spell, such
// as a program token "l.exe"x); the variable does not reach the program.
#include <windows.h>
#include "command_tail.h"
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        return 2;
    }
    // The program and its arguments, as the rest of this process's command
    // line after the first two arguments.
    static wchar_t command[32768];
    wcsncpy(command, command_tail(2), 32767);
    static wchar_t given[32768];
    DWORD given_length = GetEnvironmentVariableW(L"RUN_CHILD_COMMAND_LINE", given, 32768);
    if (given_length > 0 && given_length < 32768) {
        wcscpy(command, given);
        SetEnvironmentVariableW(L"RUN_CHILD_COMMAND_LINE", NULL);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[2], command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"run_child: cannot start %ls (%lu)\n", argv[2], GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    FILE *result = _wfopen(argv[1], L"w");
    if (result != NULL) {
        fprintf(result, "%lu\n", code);
        fclose(result);
    }
    return (int)(code & 0xFF);
}
