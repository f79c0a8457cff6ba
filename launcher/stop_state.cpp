// The stop state; see stop_state.h.
#include "launcher/stop_state.h"

#include <windows.h>

SRWLOCK stop_lock = SRWLOCK_INIT;
volatile LONG stop_requested = 0;
volatile bool clean_up_armed = false;

static CONDITION_VARIABLE main_thread_halt = CONDITION_VARIABLE_INIT;
static bool main_thread_halted = false;
static HANDLE *closed_on_halt = NULL;

void close_on_halt(HANDLE *held)
{
    closed_on_halt = held;
}

void halt_main_thread(void)
{
    if (closed_on_halt != NULL && *closed_on_halt != NULL) {
        CloseHandle(*closed_on_halt);  // the main thread never uses it again
    }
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
