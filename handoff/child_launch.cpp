// Child launch and wait; see child_launch.h.
#include "handoff/child_launch.h"
#include "handoff/cleanup.h"
#include "handoff/command_line.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

wchar_t launcher_directory[LAUNCHER_DIRECTORY_CAPACITY];

DWORD launch_child(void)
{
    copy_wide_bounded(launcher_directory, LAUNCHER_DIRECTORY_CAPACITY, get_launcher_path(false));
    wchar_t *last_backslash = wcsrchr(launcher_directory, L'\\');
    if (last_backslash != NULL) {
        *last_backslash = 0;
    }
    get_module_path();

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.cb = sizeof startup;

    build_child_command_line();

    PROCESS_INFORMATION process;
    if (!CreateProcessW(module_path,          // application name
                        child_command_line,   // command line (modifiable)
                        NULL,                 // process security attributes
                        NULL,                 // thread security attributes
                        TRUE,                 // inherit handles
                        NORMAL_PRIORITY_CLASS,
                        NULL,                 // the current environment
                        NULL,                 // the current directory
                        &startup, &process)) {
        print_system_error(MESSAGE_LAUNCH_CHILD, GetLastError());
        exit(2);
    }
    CloseHandle(process.hThread);

    // The console handler gets a handle of its own to wait on, terminate and
    // close; this thread's handle is used and closed by this thread only, so
    // the exit code below never comes from a closed or reused handle.
    HANDLE for_cleanup = NULL;
    DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &for_cleanup, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    InterlockedExchangePointer((PVOID volatile *)&child_process, for_cleanup);

    DWORD exit_code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        exit_code = 1;
    }
    CloseHandle(process.hProcess);

    cleanup_target();
    if (console_stop_requested()) {
        // The handler has cleaned up and the system is ending the process
        // with its own status for the event; returning now would race it.
        Sleep(INFINITE);
    }
    return exit_code;
}
