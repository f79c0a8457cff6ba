// Interruption and clean-up; see cleanup.h.
#include "handoff/cleanup.h"
#include "handoff/launch_job.h"
#include "launcher/stop_state.h"
#include "paths/directories.h"

#include <windows.h>

// A child that is still running when a stop event comes gets this long to
// end by itself (it receives the same event from the console).
#define CHILD_STOP_WAIT_MS 5000
// How long the handler waits for the unpacking main thread to reach its next
// stop point; one chunk or one file creation lies between two of them.
#define UNPACK_HALT_WAIT_MS 2000
// The deletion's retries while files are still locked: 20 rounds of 100 ms.
#define DELETE_RETRY_ROUNDS 20
#define DELETE_RETRY_PAUSE_MS 100

enum child_state { no_child, child_running, child_ended, child_terminated };

// Everything below is read and written under the stop state's lock
// (stop_state.h), by the main thread and by the handler's threads. Process
// state, not the run record's: the system calls the handler on a thread of
// its own, with no way to hand it anything. The target directory itself
// is the run record's, which watch_launch names here once.
static target_directory *watched_target = NULL;
static child_state child = no_child;
static HANDLE child_process = NULL;  // while child_running
static DWORD child_exit_code = 0;    // once child_ended
static bool application_in_process = false;

// Under the lock: the child, if it still runs, gets its time to end, then is
// terminated with exit code 0.
static void stop_child(void)
{
    if (child != child_running) {
        return;
    }
    DWORD code = 1;
    if (WaitForSingleObject(child_process, CHILD_STOP_WAIT_MS) == WAIT_OBJECT_0) {
        if (!GetExitCodeProcess(child_process, &code)) {
            code = 1;
        }
        child = child_ended;
        child_exit_code = code;
    } else {
        TerminateProcess(child_process, 0);
        child = child_terminated;
    }
    CloseHandle(child_process);
    child_process = NULL;
}

// Under the lock. True when the target directory is gone, or when nothing
// more of it can be deleted (what stays is left on purpose).
static bool delete_with_retries(void)
{
    for (int round = 0; !delete_target_directory(watched_target); ++round) {
        if (round == DELETE_RETRY_ROUNDS) {
            return false;
        }
        Sleep(DELETE_RETRY_PAUSE_MS);
    }
    return true;
}

// Under the lock. What the application left running may hold its files; it
// ends with the launcher anyway (the job), so once the retries have given it
// its time it is ended and the deletion tried again.
static void delete_target_with_retries(void)
{
    if (!cleanup_armed() || watched_target == NULL) {
        return;
    }
    if (!delete_with_retries() && end_launch_job()) {
        delete_with_retries();
    }
}

void watch_launch(target_directory *target)
{
    lock_stop_state();
    watched_target = target;
    unlock_stop_state();
}

void enter_child_start(void)
{
    lock_stop_state();
    if (stop_seen()) {
        halt_main_thread();
    }
}

void leave_child_start(HANDLE started)
{
    if (started != NULL) {
        child_process = started;
        child = child_running;
    }
    unlock_stop_state();
}

void note_child_ended(DWORD exit_code)
{
    lock_stop_state();
    if (stop_seen()) {
        halt_main_thread();
    }
    if (child == child_running) {
        CloseHandle(child_process);
        child_process = NULL;
    }
    child = child_ended;
    child_exit_code = exit_code;
    unlock_stop_state();
}

void leave_launch_to_application(void)
{
    lock_stop_state();
    application_in_process = true;
    unlock_stop_state();
}

void cleanup_target(void)
{
    lock_stop_state();
    stop_child();
    delete_target_with_retries();
    unlock_stop_state();
}

// One stop event: from now on no child is started; the main thread is let
// reach a point where it writes nothing more, the child is stopped and the
// directory deleted before this returns, since the system may end the
// process right after (close, logoff, shutdown). A child that ended by
// itself gives the launcher its exit code.
static void stop_launch(void)
{
    lock_stop_state();
    if (application_in_process) {
        unlock_stop_state();
        return;
    }
    note_stop_event();
    if (child == no_child) {
        // Still unpacking, or about to start the child: it halts at its next
        // stop point or at the start.
        wait_for_main_thread_halt(UNPACK_HALT_WAIT_MS);
    }
    stop_child();
    // The process is ending: what the application started gets no time of
    // its own beyond the child's.
    end_launch_job();
    delete_target_with_retries();
    bool own_code = child == child_ended;
    DWORD code = child_exit_code;
    unlock_stop_state();
    if (own_code) {
        ExitProcess(code);
    }
}

BOOL WINAPI console_ctrl_handler(DWORD control_type)
{
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_launch();
        break;
    default:
        break;
    }
    // The system's default handling ends the process with its own status.
    return FALSE;
}
