// Child launch and wait; see child_launch.h.
#include "handoff/child_launch.h"
#include "handoff/cleanup.h"
#include "handoff/launch_job.h"
#include "handoff/own_image.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/launcher_path.h"
#include "payload/entry_sink.h"
#include "payload/payload_stream.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

// Named by the SDK's headers only for builds for Windows 10, where it came;
// earlier systems refuse it when it is put in the list.
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif
// Room for a list of one attribute (the system says how much it needs).
#define ATTRIBUTE_LIST_CAPACITY 256

// Whether a creation that named the job failed for the job's sake: the
// attribute unknown to the system (before Windows 10: refused as not
// supported or as an invalid parameter), or the job refused (it cannot be
// nested in one the launcher is in). Any other failure is the program's (a
// missing file, a bad image, elevation required), which a creation
// without the job meets as well.
static bool job_refused(DWORD error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED;
}

// The child, suspended, with the launch job named at its creation when
// there is one, so that it is in the job before its first instruction and a
// kill of the launcher at any moment ends it too; *in_job says whether it
// is. A system that refuses the attribute or the job gets the child without
// it, and put_in_launch_job tries the assignment then; a failure of the
// program's own is the result, with its error.
static BOOL create_child(const wchar_t *application, wchar_t *line, STARTUPINFOW *startup,
                         PROCESS_INFORMATION *process, bool *in_job)
{
    const DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;
    HANDLE jobs[1] = {launch_job()};
    alignas(16) static BYTE list_room[ATTRIBUTE_LIST_CAPACITY];
    LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)list_room;
    SIZE_T list_size = sizeof list_room;
    *in_job = false;
    if (jobs[0] != NULL && InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        STARTUPINFOEXW extended;
        ZeroMemory(&extended, sizeof extended);
        extended.StartupInfo = *startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        DWORD error = ERROR_NOT_SUPPORTED;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs, NULL, NULL)) {
            *in_job = CreateProcessW(application,          // application name
                                     line,                 // command line (modifiable)
                                     NULL,                 // process security attributes
                                     NULL,                 // thread security attributes
                                     TRUE,                 // inherit handles
                                     flags | EXTENDED_STARTUPINFO_PRESENT,
                                     NULL,                 // the current environment
                                     NULL,                 // the current directory
                                     &extended.StartupInfo, process) != FALSE;
            error = GetLastError();
        }
        DeleteProcThreadAttributeList(list);
        if (*in_job) {
            return TRUE;
        }
        if (!job_refused(error)) {
            SetLastError(error);
            return FALSE;
        }
    }
    return CreateProcessW(application, line, NULL, NULL, TRUE, flags, NULL, NULL, startup, process);
}

HANDLE start_child(wchar_t *line, const wchar_t *first_file_path, first_file_hold *first)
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
    // that nothing of it runs before it is known to be the file meant.
    enter_child_start();
    PROCESS_INFORMATION process;
    bool in_job = false;
    if (!create_child(application, line, &startup, &process, &in_job)) {
        DWORD error = GetLastError();
        leave_child_start(NULL);
        fatal_system_error_about(MESSAGE_LAUNCH_CHILD, error, application);
    }
    // The clean-up gets a handle of its own to wait on, terminate and close;
    // this thread's handle is used and closed by this thread only, so the
    // exit code below never comes from a closed or reused handle.
    HANDLE for_cleanup = NULL;
    DWORD refused = build_program_module ? started_from_first_file(process.hProcess, first)
                                         : started_from_own_image(process.hProcess);
    if (refused == 0 && !DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(),
                                         &for_cleanup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        refused = GetLastError();
    }
    if (refused == 0 && !in_job) {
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
    release_first_file(first);
    // While the application runs this process only waits: nothing of the
    // payload need stay in it.
    release_payload_pages();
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
