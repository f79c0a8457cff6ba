// The stop state; see stop_state.h.
#include "launcher/stop_state.h"

#include <windows.h>

static volatile bool armed = false;

// stop_requested is written under stop_lock and also read without it
// (halt_if_stopping); it only ever goes from 0 to 1.
static SRWLOCK stop_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE main_thread_halt = CONDITION_VARIABLE_INIT;
static volatile LONG stop_requested = 0;
static bool main_thread_halted = false;

void arm_cleanup(void)
{
    armed = true;
}

bool cleanup_armed(void)
{
    return armed;
}

void lock_stop_state(void)
{
    AcquireSRWLockExclusive(&stop_lock);
}

void unlock_stop_state(void)
{
    ReleaseSRWLockExclusive(&stop_lock);
}

void note_stop_event(void)
{
    InterlockedExchange(&stop_requested, 1);
}

bool stop_seen(void)
{
    return stop_requested != 0;
}

void halt_main_thread(void)
{
    main_thread_halted = true;
    WakeAllConditionVariable(&main_thread_halt);
    ReleaseSRWLockExclusive(&stop_lock);
    for (;;) {
        Sleep(INFINITE);
    }
}

void wait_for_main_thread_halt(DWORD timeout_ms)
{
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!main_thread_halted) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline ||
            !SleepConditionVariableSRW(&main_thread_halt, &stop_lock, (DWORD)(deadline - now), 0)) {
            break;
        }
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
    AcquireSRWLockExclusive(&stop_lock);
    halt_main_thread();
}
