// Child launch and wait; see child_launch.h.
#include "handoff/child_launch.h"
#include "handoff/cleanup.h"
#include "handoff/command_line.h"
#include "handoff/launch_job.h"
#include "handoff/own_image.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/launcher_path.h"
#include "payload/extract.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

HANDLE start_child(void)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.cb = sizeof startup;

    // The child: the launcher's own executable again, or the unpacked
    // program itself; its command line was built and measured before
    // unpacking (build_child_command_line).
    const wchar_t *application = build_program_module ? first_file_path : get_launcher_path(false);

    // Under the clean-up's lock, so that a stop event either comes before
    // (and no child is started) or finds the child published. Suspended, so
    // that nothing of it runs before it is known to be the file meant and
    // is in the job.
    enter_child_start();
    PROCESS_INFORMATION process;
    if (!CreateProcessW(application,          // application name
                        child_command_line,   // command line (modifiable)
                        NULL,                 // process security attributes
                        NULL,                 // thread security attributes
                        TRUE,                 // inherit handles
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        NULL,                 // the current environment
                        NULL,                 // the current directory
                        &startup, &process)) {
        DWORD error = GetLastError();
        leave_child_start(NULL);
        fatal_system_error_about(MESSAGE_LAUNCH_CHILD, error, application);
    }
    // The clean-up gets a handle of its own to wait on, terminate and close;
    // this thread's handle is used and closed by this thread only, so the
    // exit code below never comes from a closed or reused handle.
    HANDLE for_cleanup = NULL;
    DWORD refused = build_program_module ? started_from_first_file(process.hProcess)
                                         : started_from_own_image(process.hProcess);
    if (refused == 0 && !DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(),
                                         &for_cleanup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        refused = GetLastError();
    }
    if (refused == 0) {
        put_in_launch_job(process.hProcess);
    }
    if (refused == 0 && ResumeThread(process.hThread) == (DWORD)-1) {
        refused = GetLastError();
        CloseHandle(for_cleanup);
    }
    if (refused != 0) {
        TerminateProcess(process.hProcess, refused);
        leave_child_start(NULL);
        fatal_system_error_about(MESSAGE_LAUNCH_CHILD, refused, application);
    }
    leave_child_start(for_cleanup);
    CloseHandle(process.hThread);
    release_own_image();
    release_first_file();
    return process.hProcess;
}

DWORD wait_for_child(HANDLE process)
{
    // A wait that fails has not seen the child end: it stays the clean-up's
    // to stop, and its code is unknown.
    DWORD exit_code = 1;
    bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
    if (ended && !GetExitCodeProcess(process, &exit_code)) {
        exit_code = 1;
    }
    CloseHandle(process);
    if (ended) {
        note_child_ended(exit_code);
    }
    return exit_code;
}
