// Interruption and clean-up; see cleanup.h.
#include "handoff/cleanup.h"
#include "handoff/launch_job.h"
#include "launcher/run_role.h"
#include "payload/extract.h"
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

// Everything below is read and written under cleanup_lock, by the main
// thread and by the handler's threads; stop_requested is also read without
// it (halt_if_stopping), and only ever goes from 0 to 1.
static SRWLOCK cleanup_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE main_thread_halt = CONDITION_VARIABLE_INIT;
static volatile LONG stop_requested = 0;
static bool main_thread_halted = false;
static child_state child = no_child;
static HANDLE child_process = NULL;  // while child_running
static DWORD child_exit_code = 0;    // once child_ended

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
    for (int round = 0; !delete_target_directory(); ++round) {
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
    if (!cleanup_armed) {
        return;
    }
    if (!delete_with_retries() && end_launch_job()) {
        delete_with_retries();
    }
}

// The main thread, under the lock, once a stop event has been seen: it
// never goes on, since the handler ends the process.
[[noreturn]] static void halt_main_thread(void)
{
    main_thread_halted = true;
    WakeAllConditionVariable(&main_thread_halt);
    ReleaseSRWLockExclusive(&cleanup_lock);
    for (;;) {
        Sleep(INFINITE);
    }
}

void halt_if_stopping(HANDLE open_file)
{
    if (InterlockedCompareExchange(&stop_requested, 0, 0) == 0) {
        return;
    }
    if (open_file != NULL) {
        CloseHandle(open_file);  // so that the handler can delete the file
    }
    AcquireSRWLockExclusive(&cleanup_lock);
    halt_main_thread();
}

bool unpacking_stopped(void)
{
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}

void enter_child_start(void)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    if (stop_requested != 0) {
        halt_main_thread();
    }
}

void leave_child_start(HANDLE started)
{
    if (started != NULL) {
        child_process = started;
        child = child_running;
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
}

void note_child_ended(DWORD exit_code)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    if (stop_requested != 0) {
        halt_main_thread();
    }
    if (child == child_running) {
        CloseHandle(child_process);
        child_process = NULL;
    }
    child = child_ended;
    child_exit_code = exit_code;
    ReleaseSRWLockExclusive(&cleanup_lock);
}

void cleanup_target(void)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    stop_child();
    delete_target_with_retries();
    ReleaseSRWLockExclusive(&cleanup_lock);
}

// One stop event: from now on no child is started; the main thread is let
// reach a point where it writes nothing more, the child is stopped and the
// directory deleted before this returns, since the system may end the
// process right after (close, logoff, shutdown). A child that ended by
// itself gives the launcher its exit code.
static void stop_launch(void)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    InterlockedExchange(&stop_requested, 1);
    if (child == no_child) {
        // Still unpacking, or about to start the child: it halts at its next
        // stop point or at the start.
        ULONGLONG deadline = GetTickCount64() + UNPACK_HALT_WAIT_MS;
        while (!main_thread_halted) {
            ULONGLONG now = GetTickCount64();
            if (now >= deadline ||
                !SleepConditionVariableSRW(&main_thread_halt, &cleanup_lock, (DWORD)(deadline - now), 0)) {
                break;
            }
        }
    }
    stop_child();
    // The process is ending: what the application started gets no time of
    // its own beyond the child's.
    end_launch_job();
    delete_target_with_retries();
    bool own_code = child == child_ended;
    DWORD code = child_exit_code;
    ReleaseSRWLockExclusive(&cleanup_lock);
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
