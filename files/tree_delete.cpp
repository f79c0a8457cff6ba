// Deletion of a directory tree by handle; see tree_delete.h.
#include "files/tree_delete.h"
#include "system/system_calls.h"
#include "files/long_path.h"
#include "files/file_identity.h"
#include "system/nt_calls.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

// A path of 32767 units holds at most 16384 levels.
#define WALK_PATH_CAPACITY 32768
#define WALK_DEPTH_LIMIT 16384
// Room for at least a dozen entries of the longest name (255 units).
#define LISTING_BUFFER_SIZE 8192

// Entries to list and delete: children are named through the directories
// above them, which the walk holds open without FILE_SHARE_DELETE.
#define DIRECTORY_ACCESS (DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)
#define DIRECTORY_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)
// Entries only to delete: no data access, so others' handles rarely stand in
// the way.
#define FILE_ACCESS (DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)
#define FILE_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
#define NO_FOLLOW (FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)

#ifndef STATUS_FILE_IS_A_DIRECTORY
#define STATUS_FILE_IS_A_DIRECTORY ((NTSTATUS)0xC00000BAL)
#endif
#ifndef STATUS_NOT_A_DIRECTORY
#define STATUS_NOT_A_DIRECTORY ((NTSTATUS)0xC0000103L)
#endif
#ifndef STATUS_INVALID_INFO_CLASS
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#endif
#ifndef STATUS_NOT_IMPLEMENTED
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#endif
#ifndef STATUS_NOT_SUPPORTED
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#define FILE_ATTRIBUTE_TAG_INFORMATION ((FILE_INFORMATION_CLASS)35)
#define FILE_DISPOSITION_INFORMATION_EX ((FILE_INFORMATION_CLASS)64)
// FileDispositionInformationEx's flags: delete, POSIX semantics, and
// ignore the read-only attribute.
#define DISPOSITION_EX_FLAGS (0x1u | 0x2u | 0x10u)

struct walk_frame {
    HANDLE handle;
    size_t length;  // of its path in walk_path
    DWORD offset;   // of the next entry in its listing buffer
    bool have_batch;
    bool listed_once;
};

// The walk's state, used under walk_lock only.
static SRWLOCK walk_lock = SRWLOCK_INIT;
static wchar_t walk_path[WALK_PATH_CAPACITY];
static wchar_t root_path[WALK_PATH_CAPACITY];
static size_t root_length;  // of the root's path in walk_path
static wchar_t root_name[WALK_PATH_CAPACITY];
static size_t root_name_length;
alignas(8) static unsigned char name_info[sizeof(FILE_NAME_INFO) + WALK_PATH_CAPACITY * sizeof(wchar_t)];
static walk_frame frames[WALK_DEPTH_LIMIT];
// What kept the last walk from finishing: something that may go later (a
// file held open), or only entries it leaves on purpose (links the system
// followed, entries swapped in), which no later round removes either.
static bool walk_held_back;
static bool walk_left_foreign;
static unsigned char *listing_buffers[WALK_DEPTH_LIMIT];
// The current walk's bound, or NULL.
static walk_budget *walk_limit;

// Counts one entry against the walk's bound; false when none is left.
static bool take_from_budget(void)
{
    if (walk_limit == NULL) {
        return true;
    }
    if (walk_limit->entries == 0) {
        return false;
    }
    if (walk_limit->untimed > 0) {
        --walk_limit->untimed;
    } else {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (now.QuadPart >= walk_limit->deadline) {
            walk_limit->entries = 0;
            return false;
        }
    }
    --walk_limit->entries;
    return true;
}

static bool is_dot_entry(const wchar_t *name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// The name of the object behind handle as the system records it, relative to
// its volume's root ("\dir\file"): an entry opened without following links
// is itself; Wine opens a Unix link as what it points at, and this is where
// that shows. (GetFinalPathNameByHandleW loses paths past MAX_PATH under
// Wine.) Length in units, or 0.
static size_t handle_name(HANDLE handle)
{
    if (!system_calls.GetFileInformationByHandleEx(handle, FileNameInfo, name_info, sizeof name_info)) {
        return 0;
    }
    FILE_NAME_INFO *info = (FILE_NAME_INFO *)name_info;
    return info->FileNameLength / sizeof(wchar_t);
}

static const wchar_t *handle_name_text(void)
{
    return ((FILE_NAME_INFO *)name_info)->FileName;
}

static bool same_text(const wchar_t *a, size_t a_length, const wchar_t *b, size_t b_length)
{
    return CompareStringOrdinal(a, (int)a_length, b, (int)b_length, TRUE) == CSTR_EQUAL;
}

// True when the entry opened at walk_path is the one below the root that
// walk_path names: its recorded name is the root's and the rest of walk_path.
static bool handle_is_at_walk_path(HANDLE handle)
{
    size_t length = handle_name(handle);
    size_t rest = wcslen(walk_path + root_length);
    return length == root_name_length + rest && same_text(handle_name_text(), root_name_length, root_name,
                                                         root_name_length) &&
           same_text(handle_name_text() + root_name_length, rest, walk_path + root_length, rest);
}

static size_t without_trailing_backslashes(const wchar_t *path, size_t length)
{
    while (length > 0 && path[length - 1] == L'\\') {
        --length;
    }
    return length;
}

// The last component of path's first length units (no trailing backslash).
static const wchar_t *last_component(const wchar_t *path, size_t length)
{
    size_t start = length;
    while (start > 0 && path[start - 1] != L'\\') {
        --start;
    }
    return path + start;
}

// The same for the last component only, for a root named by a path of the
// caller's (whose ancestors may lie on a junction).
static bool handle_has_name_of(HANDLE handle, const wchar_t *path)
{
    size_t length = handle_name(handle);
    length = without_trailing_backslashes(handle_name_text(), length);
    if (length == 0) {
        return false;
    }
    const wchar_t *own = last_component(handle_name_text(), length);
    size_t path_length = without_trailing_backslashes(path, wcslen(path));
    const wchar_t *named = last_component(path, path_length);
    return same_text(own, (size_t)(handle_name_text() + length - own), named, (size_t)(path + path_length - named));
}

// The entry name[0..length) of the directory behind parent, opened through
// that handle rather than through a path, so that nothing renamed or swapped
// above it since it was opened can lead elsewhere; links not followed.
// INVALID_HANDLE_VALUE with the Win32 error set when it cannot be opened.
// The status of open_below's last open (under walk_lock).
static NTSTATUS last_open_status;

static HANDLE open_below(HANDLE parent, const wchar_t *name, size_t length, ACCESS_MASK access, ULONG share,
                         ULONG kind)
{
    UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)),
                               (PWSTR)name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, parent, NULL);
    IO_STATUS_BLOCK io;
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = system_calls.NtCreateFile(
        &handle, access, &attributes, &io, NULL, 0, share, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT | kind, NULL, 0);
    last_open_status = status;
    return nt_failed(status) ? INVALID_HANDLE_VALUE : handle;
}

// Systems before FileDispositionInformationEx (Wine 8 among them) refuse its
// class; they are asked once.
static bool disposition_ex_missing = false;

static bool set_disposition(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return system_calls.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Marks the entry behind handle for deletion when its last handle closes:
// with POSIX semantics where the system has them (the name goes at once,
// even while others hold the file, and a read-only file goes too), else the
// classic way, where a read-only file refuses until the attribute is cleared.
static bool dispose(HANDLE handle)
{
    if (!disposition_ex_missing) {
        ULONG flags = DISPOSITION_EX_FLAGS;
        IO_STATUS_BLOCK io;
        NTSTATUS status =
            system_calls.NtSetInformationFile(handle, &io, &flags, sizeof flags, FILE_DISPOSITION_INFORMATION_EX);
        if (NT_SUCCESS(status)) {
            return true;
        }
        if (status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED) {
            disposition_ex_missing = true;
        } else if (status != (NTSTATUS)STATUS_INVALID_PARAMETER && status != STATUS_NOT_SUPPORTED) {
            SetLastError(RtlNtStatusToDosError(status));
            return false;  // held, or a directory not empty
        }
    }
    if (set_disposition(handle)) {
        return true;
    }
    FILE_BASIC_INFO basic;
    if (GetLastError() != ERROR_ACCESS_DENIED ||
        !system_calls.GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    DWORD attributes = basic.FileAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY;
    ZeroMemory(&basic, sizeof basic);  // zero times: left as they are
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return system_calls.SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
           set_disposition(handle);
}

// The next entry of the directory at depth, or NULL at the end of its
// listing (*broke_off set when the listing failed before its end).
static FILE_ID_BOTH_DIR_INFO *next_entry(int depth, bool *broke_off)
{
    walk_frame *frame = &frames[depth];
    unsigned char *buffer = listing_buffers[depth];
    if (!frame->have_batch) {
        // The first call restarts: a handle listed in an earlier round
        // would otherwise go on from its end.
        FILE_INFO_BY_HANDLE_CLASS kind = frame->listed_once ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
        frame->listed_once = true;
        if (!system_calls.GetFileInformationByHandleEx(frame->handle, kind, buffer, LISTING_BUFFER_SIZE)) {
            if (GetLastError() != ERROR_NO_MORE_FILES) {
                *broke_off = true;
            }
            return NULL;
        }
        frame->have_batch = true;
        frame->offset = 0;
    }
    FILE_ID_BOTH_DIR_INFO *entry = (FILE_ID_BOTH_DIR_INFO *)(buffer + frame->offset);
    if (entry->NextEntryOffset == 0) {
        frame->have_batch = false;
    } else {
        frame->offset += entry->NextEntryOffset;
    }
    return entry;
}

static bool push_frame(int depth, HANDLE handle, size_t length)
{
    if (depth >= WALK_DEPTH_LIMIT) {
        return false;
    }
    if (listing_buffers[depth] == NULL) {
        listing_buffers[depth] = (unsigned char *)malloc(LISTING_BUFFER_SIZE);
        if (listing_buffers[depth] == NULL) {
            return false;
        }
    }
    frames[depth].handle = handle;
    frames[depth].length = length;
    frames[depth].offset = 0;
    frames[depth].have_batch = false;
    frames[depth].listed_once = false;
    return true;
}

// Deletes below root, whose path is in root_path (and root itself unless
// keep_root); under walk_lock. The root is listed through a handle of the
// walk's own, checked to be root: a handle listed once lists what it saw
// then (Wine keeps the first listing), and the root's may be one held for
// a long time.
static bool walk(HANDLE root, bool keep_root)
{
    root_length = without_trailing_backslashes(root_path, wcslen(root_path));
    root_name_length = handle_name(root);
    BY_HANDLE_FILE_INFORMATION root_info;
    if (root_path[0] == 0 || root_name_length == 0 || !system_calls.GetFileInformationByHandle(root, &root_info)) {
        return false;
    }
    wmemcpy(root_name, handle_name_text(), root_name_length);
    root_name_length = without_trailing_backslashes(root_name, root_name_length);
    HANDLE listing = system_calls.CreateFileW(root_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                              FILE_SHARE, NULL, OPEN_EXISTING, NO_FOLLOW, NULL);
    if (listing == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION listing_info;
    if (!system_calls.GetFileInformationByHandle(listing, &listing_info) ||
        !same_file_information(listing_info, root_info) || !push_frame(0, listing, root_length)) {
        CloseHandle(listing);
        return false;
    }
    wmemcpy(walk_path, root_path, root_length);
    walk_path[root_length] = 0;
    bool complete = true;
    walk_held_back = false;
    walk_left_foreign = false;
    int depth = 0;
    for (;;) {
        walk_frame *frame = &frames[depth];
        bool broke_off = false;
        FILE_ID_BOTH_DIR_INFO *entry = next_entry(depth, &broke_off);
        if (broke_off) {
            // What was not listed is still there: a later round lists again.
            complete = false;
            walk_held_back = true;
        }
        if (entry == NULL) {
            if (depth == 0) {
                CloseHandle(listing);
                if (!keep_root && !dispose(root)) {
                    complete = false;
                }
                return complete;
            }
            // Listed: it goes once its handle is closed. Not empty only for
            // what was left below, unless something came in meanwhile.
            if (!dispose(frame->handle)) {
                complete = false;
                if (GetLastError() != ERROR_DIR_NOT_EMPTY || !walk_left_foreign) {
                    walk_held_back = true;
                }
            }
            CloseHandle(frame->handle);
            --depth;
            walk_path[frames[depth].length] = 0;
            continue;
        }
        size_t name_length = entry->FileNameLength / sizeof(wchar_t);
        if (is_dot_entry(entry->FileName, name_length)) {
            continue;
        }
        if (!take_from_budget()) {
            // The rest is a later call's: every directory on the way stays.
            for (; depth > 0; --depth) {
                CloseHandle(frames[depth].handle);
            }
            CloseHandle(listing);
            walk_held_back = true;
            return false;
        }
        size_t length = frame->length;
        if (length + 1 + name_length >= WALK_PATH_CAPACITY) {
            complete = false;
            walk_left_foreign = true;
            continue;
        }
        walk_path[length] = L'\\';
        wmemcpy(walk_path + length + 1, entry->FileName, name_length);
        walk_path[length + 1 + name_length] = 0;

        // The listing only says what to ask for; what the entry is, is
        // read on its own handle below.
        bool listed_directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A file is opened as one (a directory swapped in since the listing
        // fails to open) and needs no attribute read: a link the system
        // opens as itself goes as a link. A directory's attributes tell a
        // link, which is never entered.
        HANDLE handle = open_below(frame->handle, entry->FileName, name_length,
                                   listed_directory ? DIRECTORY_ACCESS : FILE_ACCESS,
                                   listed_directory ? DIRECTORY_SHARE : FILE_SHARE,
                                   listed_directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (last_open_status == STATUS_FILE_IS_A_DIRECTORY || last_open_status == STATUS_NOT_A_DIRECTORY) {
                complete = false;  // swapped for another kind since the listing
                walk_left_foreign = true;
            } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                complete = false;  // held open by another process, for instance
                walk_held_back = true;
            }
            walk_path[length] = 0;
            continue;
        }
        FILE_ATTRIBUTE_TAG_INFO tag = {FILE_ATTRIBUTE_NORMAL, 0};
        IO_STATUS_BLOCK io;
        if (listed_directory && !NT_SUCCESS(system_calls.NtQueryInformationFile(handle, &io, &tag, sizeof tag,
                                                                                FILE_ATTRIBUTE_TAG_INFORMATION))) {
            complete = false;
            walk_held_back = true;
        } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // The link itself: deleting it leaves what it points at.
            if (!dispose(handle)) {
                complete = false;
                walk_held_back = true;
            }
        } else if (!handle_is_at_walk_path(handle)) {
            // Another object than the entry: a link the system followed
            // (Wine). Not ours to touch.
            complete = false;
            walk_left_foreign = true;
        } else if (listed_directory) {
            if (push_frame(depth + 1, handle, length + 1 + name_length)) {
                ++depth;
                continue;
            }
            complete = false;  // too deep
            walk_left_foreign = true;
        } else if (!dispose(handle)) {
            complete = false;
            walk_held_back = true;
        }
        CloseHandle(handle);
        walk_path[length] = 0;
    }
}

// The walk's root in the long form (files/long_path.h), so that paths
// past MAX_PATH are reached; empty when it does not fit.
static void long_form(const wchar_t *path)
{
    long_path_form(path, root_path, WALK_PATH_CAPACITY);
}

tree_outcome empty_tree_through(HANDLE directory, const wchar_t *path)
{
    AcquireSRWLockExclusive(&walk_lock);
    long_form(path);
    walk_held_back = true;  // until a walk has begun
    walk_left_foreign = false;
    tree_outcome outcome = walk(directory, true) ? tree_emptied
                           : walk_held_back      ? tree_held_back
                                                 : tree_foreign_left;
    ReleaseSRWLockExclusive(&walk_lock);
    return outcome;
}

bool handle_is_at_path(HANDLE handle, const wchar_t *path)
{
    AcquireSRWLockExclusive(&walk_lock);
    bool same = handle_has_name_of(handle, path);
    // The folder part of path, opened following links: the caller's
    // ancestors may lie on a junction, and both names are the system's
    // records of where the objects are now.
    long_form(path);
    size_t length = without_trailing_backslashes(root_path, wcslen(root_path));
    size_t folder_end = (size_t)(last_component(root_path, length) - root_path);
    if (folder_end > 1 && root_path[folder_end - 2] != L':') {
        --folder_end;  // the backslash goes, but for a drive's root
    }
    root_path[folder_end] = 0;
    HANDLE folder = !same || folder_end == 0
                        ? INVALID_HANDLE_VALUE
                        : system_calls.CreateFileW(root_path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE, NULL,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    BY_HANDLE_FILE_INFORMATION folder_info, info;
    same = folder != INVALID_HANDLE_VALUE && system_calls.GetFileInformationByHandle(folder, &folder_info) &&
           system_calls.GetFileInformationByHandle(handle, &info) &&
           folder_info.dwVolumeSerialNumber == info.dwVolumeSerialNumber;
    size_t folder_name_length = same ? handle_name(folder) : 0;
    same = same && folder_name_length > 0;
    if (same) {
        folder_name_length = without_trailing_backslashes(handle_name_text(), folder_name_length);
        wmemcpy(root_name, handle_name_text(), folder_name_length);
        size_t own_length = without_trailing_backslashes(handle_name_text(), handle_name(handle));
        const wchar_t *own = last_component(handle_name_text(), own_length);
        size_t own_folder_length = without_trailing_backslashes(handle_name_text(), (size_t)(own - handle_name_text()));
        same = own_length > 0 && own_folder_length == folder_name_length &&
               same_text(handle_name_text(), folder_name_length, root_name, folder_name_length);
    }
    if (folder != INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return same;
}

bool delete_tree(const wchar_t *path)
{
    AcquireSRWLockExclusive(&walk_lock);
    long_form(path);
    bool done = false;
    HANDLE root = root_path[0] == 0 ? INVALID_HANDLE_VALUE
                                    : system_calls.CreateFileW(root_path, DIRECTORY_ACCESS, DIRECTORY_SHARE, NULL,
                                                               OPEN_EXISTING, NO_FOLLOW, NULL);
    if (root == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        done = root_path[0] != 0 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (system_calls.GetFileInformationByHandle(root, &info)) {
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                done = dispose(root);  // a link in its place: only the link goes
            } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && handle_has_name_of(root, path)) {
                done = walk(root, false);
            }
        }
        CloseHandle(root);
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return done;
}

bool delete_tree_through(HANDLE directory, const wchar_t *path, walk_budget *budget)
{
    AcquireSRWLockExclusive(&walk_lock);
    long_form(path);
    BY_HANDLE_FILE_INFORMATION info;
    bool done = root_path[0] != 0 && system_calls.GetFileInformationByHandle(directory, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (done) {
        walk_limit = budget;
        done = walk(directory, false);
        walk_limit = NULL;
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return done;
}

bool delete_emptied_directory(const wchar_t *path, const file_identity &emptied)
{
    AcquireSRWLockExclusive(&walk_lock);
    long_form(path);
    bool done = false;
    HANDLE again = root_path[0] == 0 ? INVALID_HANDLE_VALUE
                                     : system_calls.CreateFileW(root_path, FILE_ACCESS, FILE_SHARE, NULL, OPEN_EXISTING,
                                                                NO_FOLLOW, NULL);
    if (again == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        done = root_path[0] != 0 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    } else {
        BY_HANDLE_FILE_INFORMATION after;
        if (system_calls.GetFileInformationByHandle(again, &after) &&
            same_file_identity(file_identity_of_information(after), emptied) &&
            (after.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            done = dispose(again);
        }
        CloseHandle(again);
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return done;
}

bool delete_below(HANDLE directory, const wchar_t *directory_path, const wchar_t *name, size_t length)
{
    AcquireSRWLockExclusive(&walk_lock);
    long_form(directory_path);
    size_t base = without_trailing_backslashes(root_path, wcslen(root_path));
    bool done = false;
    HANDLE entry = INVALID_HANDLE_VALUE;
    size_t parent_length = 0;
    // The name the entry must be recorded under: its directory's and its own.
    if (root_path[0] != 0 && base + 1 + length < WALK_PATH_CAPACITY && (parent_length = handle_name(directory)) > 0 &&
        parent_length + 1 + length < WALK_PATH_CAPACITY) {
        parent_length = without_trailing_backslashes(handle_name_text(), parent_length);
        wmemcpy(root_name, handle_name_text(), parent_length);
        root_name[parent_length] = L'\\';
        wmemcpy(root_name + parent_length + 1, name, length);
        root_name_length = parent_length + 1 + length;
        entry = open_below(directory, name, length, FILE_ACCESS, FILE_SHARE, 0);
    }
    if (entry != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO tag = {FILE_ATTRIBUTE_NORMAL, 0};
        IO_STATUS_BLOCK io;
        size_t recorded = 0;
        if (!NT_SUCCESS(
                system_calls.NtQueryInformationFile(entry, &io, &tag, sizeof tag, FILE_ATTRIBUTE_TAG_INFORMATION))) {
            done = false;
        } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            done = dispose(entry);  // the link itself
        } else if ((recorded = handle_name(entry)) != root_name_length ||
                   !same_text(handle_name_text(), recorded, root_name, root_name_length)) {
            done = false;  // a link the system followed: not ours to touch
        } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            root_path[base] = L'\\';
            wmemcpy(root_path + base + 1, name, length);
            root_path[base + 1 + length] = 0;
            done = walk(entry, false);
        } else {
            done = dispose(entry);
        }
        CloseHandle(entry);
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return done;
}
