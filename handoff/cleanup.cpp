// Interruption and clean-up; see cleanup.h.
#include "handoff/cleanup.h"
#include "launcher/run_role.h"
#include "payload/extract.h"

#include <windows.h>
#include <wchar.h>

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

// The tree walk's state, used under cleanup_lock only. A path of 32767
// units holds at most 16384 levels.
#define WALK_PATH_CAPACITY 32768
#define WALK_DEPTH_LIMIT 16384
static wchar_t walk_path[WALK_PATH_CAPACITY];
static HANDLE walk_handles[WALK_DEPTH_LIMIT];
static size_t walk_lengths[WALK_DEPTH_LIMIT];
static WIN32_FIND_DATAW walk_entry;

static bool target_is_directory(void)
{
    DWORD attributes = GetFileAttributesW(target_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static bool walk_append(size_t length, const wchar_t *text)
{
    size_t add = wcslen(text);
    if (length + add >= WALK_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(walk_path + length, text, add + 1);
    return true;
}

// Opens the listing of the directory named by walk_path (length units).
static HANDLE walk_open(size_t length)
{
    if (!walk_append(length, L"\\*")) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE find = FindFirstFileExW(walk_path, FindExInfoBasic, &walk_entry, FindExSearchNameMatch, NULL, 0);
    walk_path[length] = 0;
    return find;
}

static bool is_dot_entry(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static void remove_file(const wchar_t *path, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    DeleteFileW(path);
}

// Removes what it can below and of the directory (a "\\?\" path).
static void remove_directory_tree(const wchar_t *long_path)
{
    size_t root_length = wcslen(long_path);
    if (root_length >= WALK_PATH_CAPACITY) {
        return;
    }
    wmemcpy(walk_path, long_path, root_length + 1);

    // A target directory that has been replaced by a link since it was made
    // loses the link only.
    DWORD root_attributes = GetFileAttributesW(walk_path);
    if (root_attributes != INVALID_FILE_ATTRIBUTES && (root_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryW(walk_path);
        return;
    }

    int depth = 0;
    walk_lengths[0] = root_length;
    walk_handles[0] = walk_open(root_length);
    bool have_entry = walk_handles[0] != INVALID_HANDLE_VALUE;
    if (!have_entry) {
        RemoveDirectoryW(walk_path);
        return;
    }
    for (;;) {
        if (!have_entry) {
            // This directory is listed: close it and remove it, then go on
            // with its parent's listing.
            FindClose(walk_handles[depth]);
            walk_path[walk_lengths[depth]] = 0;
            RemoveDirectoryW(walk_path);
            if (depth == 0) {
                return;
            }
            --depth;
            walk_path[walk_lengths[depth]] = 0;
            have_entry = FindNextFileW(walk_handles[depth], &walk_entry) != 0;
            continue;
        }
        size_t length = walk_lengths[depth];
        if (!is_dot_entry(walk_entry.cFileName) && walk_append(length, L"\\") &&
            walk_append(length + 1, walk_entry.cFileName)) {
            DWORD attributes = walk_entry.dwFileAttributes;
            bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && link) {
                // A junction or directory link: remove the link, never what
                // it points at.
                RemoveDirectoryW(walk_path);
            } else if (directory && depth + 1 < WALK_DEPTH_LIMIT) {
                size_t child_length = wcslen(walk_path);
                HANDLE find = walk_open(child_length);
                if (find != INVALID_HANDLE_VALUE) {
                    ++depth;
                    walk_handles[depth] = find;
                    walk_lengths[depth] = child_length;
                    continue;  // the child's first entry is in walk_entry
                }
                RemoveDirectoryW(walk_path);
            } else if (!directory) {
                remove_file(walk_path, attributes);
            }
        }
        walk_path[length] = 0;
        have_entry = FindNextFileW(walk_handles[depth], &walk_entry) != 0;
    }
}

// The target directory in the "\\?\" form, for paths past MAX_PATH.
static void long_form_of_target(wchar_t *out, size_t capacity)
{
    const wchar_t *prefix = L"\\\\?\\";
    const wchar_t *rest = target_dir;
    if (wcsncmp(target_dir, L"\\\\?\\", 4) == 0) {
        prefix = L"";
    } else if (target_dir[0] == L'\\' && target_dir[1] == L'\\') {
        prefix = L"\\\\?\\UNC\\";
        rest = target_dir + 2;
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length >= capacity) {
        out[0] = 0;
        return;
    }
    wmemcpy(out, prefix, prefix_length);
    wmemcpy(out + prefix_length, rest, rest_length + 1);
}

// One deletion round: the tree walk. The shell's recursive deletion is not
// used: handed a tree with a path past MAX_PATH it loses the path and goes on
// in the process's current directory (seen under Wine: it emptied it), and it
// follows directory links out of the target directory.
static void delete_target(void)
{
    static wchar_t long_target[TARGET_DIR_CAPACITY + 8];
    long_form_of_target(long_target, sizeof long_target / sizeof long_target[0]);
    if (long_target[0] != 0) {
        remove_directory_tree(long_target);
    }
}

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

// Under the lock.
static void delete_target_with_retries(void)
{
    if (!cleanup_armed) {
        return;
    }
    delete_target();
    for (int round = 0; round < DELETE_RETRY_ROUNDS; ++round) {
        if (!target_is_directory()) {
            break;
        }
        Sleep(DELETE_RETRY_PAUSE_MS);
        delete_target();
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

bool console_stop_requested(void)
{
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}
