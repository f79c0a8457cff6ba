// Starts a program under a first argument of the caller's choosing, as any
// process can (CreateProcessW takes the program and the command line apart),
// with inherited standard handles; waits and ends with the program's exit
// code (low 8 bits, as Unix sees it).
//   start_as.exe <program> <first argument> [arguments...]
// The arguments after the first are passed as they are, each quoted.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        return 2;
    }
    static wchar_t command[32768];
    command[0] = 0;
    for (int i = 2; i < argc; ++i) {
        if (wcslen(command) + wcslen(argv[i]) + 4 >= 32768) {
            return 2;
        }
        wcscat(command, i > 2 ? L" \"" : L"\"");
        wcscat(command, argv[i]);
        wcscat(command, L"\"");
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[1], command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"start_as: cannot start %ls (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return (int)(code & 0xFF);
}
