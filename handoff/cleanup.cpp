// Interruption and clean-up; see cleanup.h.
#include "handoff/cleanup.h"
#include "launcher/run_role.h"
#include "payload/extract.h"
#include "paths/directories.h"

#include <windows.h>

HANDLE volatile child_process = NULL;

static SRWLOCK cleanup_lock = SRWLOCK_INIT;
static volatile LONG stop_requested = 0;

static bool target_is_directory(void)
{
    DWORD attributes = GetFileAttributesW(target_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One deletion round: the held target directory, by handle (tree_delete).
static void delete_target(void)
{
    delete_target_directory();
}

void cleanup_target(void)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    HANDLE child = InterlockedExchangePointer((PVOID volatile *)&child_process, NULL);
    if (child != NULL) {
        if (WaitForSingleObject(child, 5000) != WAIT_OBJECT_0) {
            TerminateProcess(child, 0);
        }
        CloseHandle(child);
    }
    if (cleanup_armed) {
        delete_target();
        for (int round = 0; round < 20; ++round) {
            if (!target_is_directory()) {
                break;
            }
            Sleep(100);
            delete_target();
        }
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
}

BOOL WINAPI console_ctrl_handler(DWORD control_type)
{
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&stop_requested, 1);
        cleanup_target();
        break;
    default:
        break;
    }
    return FALSE;
}

bool console_stop_requested(void)
{
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}
