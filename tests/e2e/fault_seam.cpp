// Test-only: a launcher whose file-system calls fail where the test says.
// Linked into a launcher, it puts stand-ins for some of the calls into the
// launcher's system-call table (system/system_calls.h) before the launch
// starts; each passes its call to the system's own function unless a fault
// named in ONEFILE_TEST_FAULTS strikes it. The variable (read once, then
// removed, so that a second run of the launcher sees none) holds faults
// separated by ";", each
//     CALL[:WHICH]@N[-M|+]=ERROR
// the N-th call (counted from 1) of that kind in this process fails, with
// "-M" the N-th to the M-th, with "+" every call from the N-th on. CALL is a table entry's name;
// WHICH narrows the calls counted: CreateFileW:traverse (a directory opened
// to be passed through and held, as a folder chain opens each one above its
// last, a volume's root not counted), CreateFileW:folder:NAME (any open of
// a path whose last part is NAME), NtCreateFile:create (a new
// file or directory, FILE_CREATE), NtCreateFile:worker (the same, on a thread other
// than the process's first), SetFileInformationByHandle:dispose and
// NtSetInformationFile:dispose (a deletion marked), and
// SetFileInformationByHandle:rename. ERROR is disk_full, access_denied or
// sharing_violation (the Win32 error, or for the ntdll calls the NTSTATUS,
// the system would give), short (a write reported done with half of its
// bytes, as Wine answers on a full disk), or for
// NtQueryVolumeInformationFile no_space (the volume reported with nothing
// free). For NtCreateFile two more hold the call instead of failing it:
// held_to_stop lets it through once a console stop event has been seen;
// held_past_wait lets it through HOLD_PAST_STOP_MS after that (past the
// handler's wait for the unpacking), and meanwhile watches the directory
// handle the create is relative to: when that handle no longer names the
// directory it named (closed, or reused for another object) at any of the
// table's calls of another thread, "stale_root" goes to the log and the
// held call fails with STATUS_INVALID_HANDLE instead of using it. Each
// fault that strikes appends "CALL[:WHICH]@n" and a line end to the
// file ONEFILE_TEST_FAULT_LOG names (a Windows path), so that a test can
// tell that its point was reached.
#include "system/system_calls.h"
#include "launcher/stop_state.h"

#include <windows.h>
#include <winternl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifndef STATUS_DISK_FULL
#define STATUS_DISK_FULL ((NTSTATUS)0xC000007FL)
#endif
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#endif
#ifndef STATUS_SHARING_VIOLATION
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043L)
#endif
#ifndef STATUS_INVALID_HANDLE
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#endif
#define FAULT_LIMIT 8
// Longer than the handler's wait for the unpacking to halt (2000 ms).
#define HOLD_PAST_STOP_MS 4000
#define FILE_INTERNAL_INFORMATION ((FILE_INFORMATION_CLASS)6)
#define FAULT_TEXT_CAPACITY 1024
// NtSetInformationFile's classes that mark a deletion.
#define DISPOSITION_INFORMATION 13
#define DISPOSITION_INFORMATION_EX 64

enum fault_error {
    error_disk_full,
    error_access_denied,
    error_sharing_violation,
    error_short,
    error_no_space,
    error_held_to_stop,
    error_held_past_wait,
};

struct fault {
    char call[64];
    char which[48];
    long first, last;  // last: LONG_MAX for "+"
    fault_error error;
    volatile LONG calls;
};

static fault faults[FAULT_LIMIT];
static int fault_count = 0;
static wchar_t log_path[FAULT_TEXT_CAPACITY];
static system_call_table system_own;
// The thread that ran the initialisers: the launcher's main thread.
static DWORD main_thread = GetCurrentThreadId();
// A held_past_wait create's directory handle and the file index it named.
static volatile LONG watching = 0;
static volatile LONG found_stale = 0;
static HANDLE watched_root;
static LONGLONG watched_index;
static DWORD watching_thread;

static DWORD win32_error(fault_error error)
{
    return error == error_access_denied ? ERROR_ACCESS_DENIED
           : error == error_sharing_violation ? ERROR_SHARING_VIOLATION
                                              : ERROR_DISK_FULL;
}

static NTSTATUS nt_status(fault_error error)
{
    return error == error_access_denied ? STATUS_ACCESS_DENIED
           : error == error_sharing_violation ? STATUS_SHARING_VIOLATION
                                              : STATUS_DISK_FULL;
}

static void log_line(const char *line)
{
    if (log_path[0] == 0) {
        return;
    }
    HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(log, line, (DWORD)strlen(line), &written, NULL);
    CloseHandle(log);
}

static void note_strike(const fault &f, long n)
{
    char line[128];
    snprintf(line, sizeof line, "%s%s%s@%ld\r\n", f.call, f.which[0] != 0 ? ":" : "", f.which, n);
    log_line(line);
}

// The file index behind handle, or -1 when the handle names nothing.
static LONGLONG index_of(HANDLE handle)
{
    LARGE_INTEGER index;
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(system_own.NtQueryInformationFile(handle, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION))) {
        return -1;
    }
    return index.QuadPart;
}

// Does the held create's directory handle still name its directory?
static void look_at_watched_root(void)
{
    if (found_stale == 0 && index_of(watched_root) != watched_index && InterlockedExchange(&found_stale, 1) == 0) {
        log_line("stale_root\r\n");
    }
}

// At each of the table's calls of another thread, before the call: a
// handle closed just before is seen before the call itself can reuse it.
static void check_watched_root(void)
{
    if (watching != 0 && GetCurrentThreadId() != watching_thread) {
        look_at_watched_root();
    }
}

// A create held as its fault says; false when it must not go on (its
// directory handle went stale meanwhile).
static bool hold_create(fault_error error, HANDLE root)
{
    if (error == error_held_past_wait) {
        watched_root = root;
        watched_index = index_of(root);
        watching_thread = GetCurrentThreadId();
        InterlockedExchange(&watching, 1);
    }
    while (!stop_seen()) {
        Sleep(5);
    }
    if (error == error_held_to_stop) {
        return true;
    }
    for (DWORD waited = 0; waited < HOLD_PAST_STOP_MS && found_stale == 0; waited += 5) {
        Sleep(5);
        look_at_watched_root();
    }
    InterlockedExchange(&watching, 0);
    return found_stale == 0;
}

// The fault that strikes this call of call (of the kind which, or also
// also_which unless NULL; "" for any call of it), or NULL.
static const fault *strike(const char *call, const char *which, const char *also_which = NULL)
{
    for (int i = 0; i < fault_count; ++i) {
        fault &f = faults[i];
        if (strcmp(f.call, call) != 0 ||
            (f.which[0] != 0 && strcmp(f.which, which) != 0 &&
             (also_which == NULL || strcmp(f.which, also_which) != 0))) {
            continue;
        }
        long n = InterlockedIncrement(&f.calls);
        if (n >= f.first && n <= f.last) {
            note_strike(f, n);
            return &f;
        }
    }
    return NULL;
}

static HANDLE WINAPI faulty_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags, HANDLE model)
{
    check_watched_root();
    // A folder opened to be passed through and held, as a folder chain
    // opens those above its last one (that one it also lists), but for a
    // volume's root, which every user may pass.
    size_t length = wcslen(path);
    bool hold = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 && (access & FILE_TRAVERSE) != 0 &&
                (access & FILE_LIST_DIRECTORY) == 0 && !(length >= 2 && wcscmp(path + length - 2, L":\\") == 0);
    // Any open of a path whose last part is a given name ("folder:NAME"),
    // as a folder the user may neither pass nor read.
    char named[48];
    size_t end = length;
    while (end > 0 && path[end - 1] == L'\\') {
        --end;
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != L'\\') {
        --start;
    }
    snprintf(named, sizeof named, "folder:%.*ls", (int)(end - start), path + start);
    const fault *f = strike("CreateFileW", hold ? "traverse" : "", named);
    if (f != NULL) {
        SetLastError(win32_error(f->error));
        return INVALID_HANDLE_VALUE;
    }
    return system_own.CreateFileW(path, access, share, security, disposition, flags, model);
}

static BOOL WINAPI faulty_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    check_watched_root();
    const fault *f = strike("CreateDirectoryW", "");
    if (f != NULL) {
        SetLastError(win32_error(f->error));
        return FALSE;
    }
    return system_own.CreateDirectoryW(path, security);
}

static BOOL WINAPI faulty_WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    check_watched_root();
    const fault *f = strike("WriteFile", "");
    if (f != NULL && f->error == error_short) {
        return system_own.WriteFile(file, data, size / 2, done, overlapped);
    }
    if (f != NULL) {
        SetLastError(win32_error(f->error));
        return FALSE;
    }
    return system_own.WriteFile(file, data, size, done, overlapped);
}

static BOOL WINAPI faulty_SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data,
                                                     DWORD size)
{
    check_watched_root();
    const char *which = kind == FileDispositionInfo || kind == (FILE_INFO_BY_HANDLE_CLASS)21 ? "dispose"
                        : kind == FileRenameInfo                                           ? "rename"
                                                                                           : "";
    const fault *f = strike("SetFileInformationByHandle", which);
    if (f != NULL) {
        SetLastError(win32_error(f->error));
        return FALSE;
    }
    return system_own.SetFileInformationByHandle(file, kind, data, size);
}

static NTSTATUS NTAPI faulty_NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                          PIO_STATUS_BLOCK io, PLARGE_INTEGER allocation, ULONG file_attributes,
                                          ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG ea_length)
{
    check_watched_root();
    bool create = disposition == FILE_CREATE;
    const fault *f = strike("NtCreateFile", create ? "create" : "",
                            create && GetCurrentThreadId() != main_thread ? "worker" : NULL);
    if (f != NULL && (f->error == error_held_to_stop || f->error == error_held_past_wait)) {
        if (!hold_create(f->error, attributes->RootDirectory)) {
            return STATUS_INVALID_HANDLE;
        }
    } else if (f != NULL) {
        return nt_status(f->error);
    }
    return system_own.NtCreateFile(file, access, attributes, io, allocation, file_attributes, share, disposition,
                                   options, ea, ea_length);
}

static NTSTATUS NTAPI faulty_NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                        PIO_STATUS_BLOCK io, PVOID data, ULONG size, PLARGE_INTEGER offset,
                                        PULONG key)
{
    check_watched_root();
    const fault *f = strike("NtReadFile", "");
    if (f != NULL) {
        return nt_status(f->error);
    }
    return system_own.NtReadFile(file, event, apc, context, io, data, size, offset, key);
}

static NTSTATUS NTAPI faulty_NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                         PIO_STATUS_BLOCK io, PVOID data, ULONG size, PLARGE_INTEGER offset,
                                         PULONG key)
{
    check_watched_root();
    const fault *f = strike("NtWriteFile", "");
    if (f != NULL && f->error == error_short) {
        return system_own.NtWriteFile(file, event, apc, context, io, data, size / 2, offset, key);
    }
    if (f != NULL) {
        return nt_status(f->error);
    }
    return system_own.NtWriteFile(file, event, apc, context, io, data, size, offset, key);
}

static NTSTATUS NTAPI faulty_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK io, PVOID data, ULONG size,
                                                  FILE_INFORMATION_CLASS kind)
{
    check_watched_root();
    bool dispose = kind == (FILE_INFORMATION_CLASS)DISPOSITION_INFORMATION ||
                   kind == (FILE_INFORMATION_CLASS)DISPOSITION_INFORMATION_EX;
    const fault *f = strike("NtSetInformationFile", dispose ? "dispose" : "");
    if (f != NULL) {
        return nt_status(f->error);
    }
    return system_own.NtSetInformationFile(file, io, data, size, kind);
}

static NTSTATUS NTAPI faulty_NtQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK io, PVOID data, ULONG size,
                                                          FS_INFORMATION_CLASS kind)
{
    check_watched_root();
    const fault *f = strike("NtQueryVolumeInformationFile", "");
    if (f != NULL && f->error != error_no_space) {
        return nt_status(f->error);
    }
    NTSTATUS status = system_own.NtQueryVolumeInformationFile(file, io, data, size, kind);
    if (f != NULL && NT_SUCCESS(status) && kind == FileFsFullSizeInformation) {
        ((FILE_FS_FULL_SIZE_INFORMATION *)data)->CallerAvailableAllocationUnits.QuadPart = 0;
    }
    return status;
}

static bool read_error(const char *text, fault_error *error)
{
    static const struct {
        const char *name;
        fault_error error;
    } names[] = {{"disk_full", error_disk_full},
                 {"access_denied", error_access_denied},
                 {"sharing_violation", error_sharing_violation},
                 {"short", error_short},
                 {"no_space", error_no_space},
                 {"held_to_stop", error_held_to_stop},
                 {"held_past_wait", error_held_past_wait}};
    for (const auto &n : names) {
        if (strcmp(text, n.name) == 0) {
            *error = n.error;
            return true;
        }
    }
    return false;
}

// One "CALL[:WHICH]@N[-M|+]=ERROR"; a malformed one ends the launcher at once,
// so that a test's typing error cannot pass as a fault that never struck.
static void read_fault(char *text)
{
    char *at = strchr(text, '@'), *equals = strchr(text, '=');
    if (at == NULL || equals == NULL || equals < at || fault_count == FAULT_LIMIT) {
        ExitProcess(125);
    }
    *at = 0;
    *equals = 0;
    fault &f = faults[fault_count++];
    char *colon = strchr(text, ':');
    if (colon != NULL) {
        *colon = 0;
        strncpy(f.which, colon + 1, sizeof f.which - 1);
    }
    strncpy(f.call, text, sizeof f.call - 1);
    char *end = NULL;
    f.first = strtol(at + 1, &end, 10);
    f.last = f.first;
    if (*end == '+') {
        f.last = LONG_MAX;
    } else if (*end == '-') {
        f.last = strtol(end + 1, &end, 10);
    } else if (*end != 0) {
        ExitProcess(125);
    }
    if (f.first < 1 || f.last < f.first || !read_error(equals + 1, &f.error)) {
        ExitProcess(125);
    }
}

static bool install_faults(void)
{
    char text[FAULT_TEXT_CAPACITY];
    DWORD length = GetEnvironmentVariableA("ONEFILE_TEST_FAULTS", text, sizeof text);
    if (length == 0 || length >= sizeof text) {
        return false;
    }
    SetEnvironmentVariableA("ONEFILE_TEST_FAULTS", NULL);
    DWORD log_length = GetEnvironmentVariableW(L"ONEFILE_TEST_FAULT_LOG", log_path, FAULT_TEXT_CAPACITY);
    if (log_length >= FAULT_TEXT_CAPACITY) {
        log_path[0] = 0;
    }
    SetEnvironmentVariableW(L"ONEFILE_TEST_FAULT_LOG", NULL);
    for (char *next = text; next != NULL;) {
        char *semicolon = strchr(next, ';');
        if (semicolon != NULL) {
            *semicolon = 0;
        }
        read_fault(next);
        next = semicolon != NULL ? semicolon + 1 : NULL;
    }
    system_own = system_calls;
    system_calls.CreateFileW = faulty_CreateFileW;
    system_calls.CreateDirectoryW = faulty_CreateDirectoryW;
    system_calls.WriteFile = faulty_WriteFile;
    system_calls.SetFileInformationByHandle = faulty_SetFileInformationByHandle;
    system_calls.NtCreateFile = faulty_NtCreateFile;
    system_calls.NtReadFile = faulty_NtReadFile;
    system_calls.NtWriteFile = faulty_NtWriteFile;
    system_calls.NtSetInformationFile = faulty_NtSetInformationFile;
    system_calls.NtQueryVolumeInformationFile = faulty_NtQueryVolumeInformationFile;
    return true;
}

// Before the launch: C++ initialisers run ahead of the program's entry.
static bool faults_installed = install_faults();
