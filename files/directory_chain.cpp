// The way to a directory, held; see directory_chain.h.
#include "files/directory_chain.h"
#include "files/long_path.h"

#include <windows.h>
#include <winternl.h>
#include <wchar.h>

// FILE_TRAVERSE takes part in share checks (it counts as reading), so the
// hold denies a rename's delete access to everyone else, while other
// processes go on listing, creating and renaming what is inside.
#define HOLD_ACCESS (FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define LAST_ACCESS (HOLD_ACCESS | FILE_LIST_DIRECTORY)
// What is left when the user may not traverse a directory: its attributes,
// which its parent's listing right grants.
#define WEAK_ACCESS (FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define HOLD_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)
#define ANY_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
// A path of 32767 units and its zero; the long form of the root.
#define NAME_CAPACITY 32768
#define ROOT_CAPACITY 1024

#ifndef STATUS_SHARING_VIOLATION
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043L)
#endif
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#endif
#ifndef STATUS_OBJECT_PATH_NOT_FOUND
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#endif
#define FILE_ATTRIBUTE_TAG_CLASS ((FILE_INFORMATION_CLASS)35)
#define FILE_INTERNAL_CLASS ((FILE_INFORMATION_CLASS)6)

struct attribute_tag {
    ULONG attributes;
    ULONG tag;
};

// The recorded name of the last directory met and the one expected next,
// used under chain_lock only.
static SRWLOCK chain_lock = SRWLOCK_INIT;
alignas(8) static unsigned char record[sizeof(FILE_NAME_INFO) + NAME_CAPACITY * sizeof(wchar_t)];
static wchar_t expected[NAME_CAPACITY];
static size_t expected_length;

static bool push(directory_chain *chain, HANDLE handle)
{
    if (chain->count == DIRECTORY_CHAIN_CAPACITY) {
        CloseHandle(handle);
        return false;
    }
    chain->held[chain->count++] = handle;
    return true;
}

void release_directory_chain(directory_chain *chain)
{
    while (chain->count > 0) {
        CloseHandle(chain->held[--chain->count]);
    }
    chain->complete = false;
    chain->recorded_length = 0;
}

// name[0..length) relative to parent, as a directory; follow: let the system
// go where a link leads. A sharing violation is waited out for a while.
static NTSTATUS open_relative(HANDLE parent, const wchar_t *name, size_t length, ACCESS_MASK access, bool follow,
                              HANDLE *opened)
{
    UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)),
                               (PWSTR)name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, parent, NULL);
    ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT |
                    (follow ? 0 : FILE_OPEN_REPARSE_POINT);
    NTSTATUS status = 0;
    for (int retry = 0;; ++retry) {
        IO_STATUS_BLOCK io;
        *opened = INVALID_HANDLE_VALUE;
        status = NtCreateFile(opened, access, &attributes, &io, NULL, 0, HOLD_SHARE, FILE_OPEN, options, NULL, 0);
        if (status != STATUS_SHARING_VIOLATION || retry == CHAIN_BUSY_RETRIES) {
            return status;
        }
        Sleep(CHAIN_BUSY_RETRY_MS);
    }
}

// The directory's recorded name (volume-relative), without a trailing
// backslash, into expected; false when it cannot be read.
static bool start_expected(HANDLE directory)
{
    if (!GetFileInformationByHandleEx(directory, FileNameInfo, record, sizeof record - sizeof(wchar_t))) {
        return false;
    }
    const FILE_NAME_INFO *info = (const FILE_NAME_INFO *)record;
    size_t length = info->FileNameLength / sizeof(wchar_t);
    while (length > 0 && info->FileName[length - 1] == L'\\') {
        --length;
    }
    wmemcpy(expected, info->FileName, length);
    expected_length = length;
    return true;
}

// expected + "\" + name: where the next directory must be recorded.
static bool append_expected(const wchar_t *name, size_t length)
{
    if (expected_length + 1 + length >= NAME_CAPACITY) {
        return false;
    }
    expected[expected_length] = L'\\';
    wmemcpy(expected + expected_length + 1, name, length);
    expected_length += 1 + length;
    return true;
}

enum recorded_place { recorded_expected, recorded_volume_root, recorded_elsewhere };

// Where the system records directory: as expected, as a volume's root, or
// elsewhere (a link that the system followed is recorded under the name of
// what it leads to).
static recorded_place recorded_at(HANDLE directory)
{
    if (!GetFileInformationByHandleEx(directory, FileNameInfo, record, sizeof record - sizeof(wchar_t))) {
        return recorded_elsewhere;
    }
    const FILE_NAME_INFO *info = (const FILE_NAME_INFO *)record;
    size_t recorded = info->FileNameLength / sizeof(wchar_t);
    if (recorded == expected_length &&
        CompareStringOrdinal(info->FileName, (int)recorded, expected, (int)expected_length, TRUE) == CSTR_EQUAL) {
        return recorded_expected;
    }
    return recorded == 0 || (recorded == 1 && info->FileName[0] == L'\\') ? recorded_volume_root : recorded_elsewhere;
}

// The root of path in the long form ("\\?\X:\", "\\?\UNC\server\share\")
// into root, and where the names below it begin; false for another form.
static bool split_root(const wchar_t *path, wchar_t *root, size_t *rest)
{
    size_t end = 0;
    if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
        path[2] == L'\\') {
        end = 3;
    } else if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.') {
        // \\server\share\ : two names after the two backslashes.
        end = 2;
        for (int part = 0; part < 2; ++part) {
            size_t start = end;
            while (path[end] != 0 && path[end] != L'\\') {
                ++end;
            }
            if (end == start) {
                return false;
            }
            if (path[end] == L'\\') {
                ++end;
            } else if (part == 0) {
                return false;
            }
        }
    } else {
        return false;
    }
    wchar_t text[ROOT_CAPACITY];
    if (end + 2 > ROOT_CAPACITY) {
        return false;
    }
    wmemcpy(text, path, end);
    if (text[end - 1] != L'\\') {
        text[end++] = L'\\';
    }
    text[end] = 0;
    *rest = end <= wcslen(path) ? end : wcslen(path);
    return long_path_form(text, root, ROOT_CAPACITY);
}

static chain_result fail_chain(directory_chain *chain, chain_result result)
{
    release_directory_chain(chain);
    return result;
}

// One directory of the way, opened but not yet looked at.
struct opened_step {
    HANDLE parent;
    HANDLE handle;
    const wchar_t *name;
    size_t length;
    ACCESS_MASK access;
    bool own;  // below the part where links may stand
};

// Looks at a directory of the way once the next one is open (which under
// Wine has fetched what the look needs, sparing it a request of its own).
// A link is held as itself and the way goes on from the directory it leads
// to (held as well); below links_until, where links may not stand, the one
// reparse point taken is a volume mounted in the folder (which only an
// administrator can do): followed, that same place (Wine's view of a Unix
// mount) or the root of a volume, never another folder. The handle to go on
// from, or NULL with *result set.
static HANDLE look_at(const opened_step &step, directory_chain *chain, chain_result *result)
{
    attribute_tag tag = {0, 0};
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(NtQueryInformationFile(step.handle, &io, &tag, sizeof tag, FILE_ATTRIBUTE_TAG_CLASS))) {
        *result = chain_failed;
        return NULL;
    }
    if ((tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return step.handle;
    }
    HANDLE target = INVALID_HANDLE_VALUE;
    if (!NT_SUCCESS(open_relative(step.parent, step.name, step.length, step.access, true, &target)) ||
        !push(chain, target)) {
        *result = chain_failed;
        return NULL;
    }
    if (step.own) {
        recorded_place place = recorded_at(target);
        if (place == recorded_elsewhere) {
            *result = chain_link;
            return NULL;
        }
        if (place == recorded_volume_root) {
            expected_length = 0;
        }
    }
    return target;
}

// The directory name[0..length) below parent, held (or, when the user may
// not traverse it, opened for its attributes only).
static NTSTATUS open_step(opened_step *step, directory_chain *chain)
{
    NTSTATUS status = open_relative(step->parent, step->name, step->length, step->access, false, &step->handle);
    if (status == STATUS_ACCESS_DENIED) {
        status = open_relative(step->parent, step->name, step->length, WEAK_ACCESS, false, &step->handle);
        chain->complete = false;
    }
    return status;
}

static chain_result hold_locked(const wchar_t *path, size_t links_until, directory_chain *chain)
{
    wchar_t root[ROOT_CAPACITY];
    size_t at = 0;
    if (!split_root(path, root, &at)) {
        return chain_failed;
    }
    HANDLE parent = CreateFileW(root, HOLD_ACCESS, HOLD_SHARE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (parent == INVALID_HANDLE_VALUE) {
        return chain_failed;
    }
    push(chain, parent);
    // Below links_until every directory must be recorded where the path
    // says: expected is the recorded name of the last one above that part,
    // and the names of the way after it.
    bool expected_known = false;
    opened_step pending = {};
    bool is_pending = false;
    chain_result result = chain_held;
    while (path[at] != 0) {
        size_t start = at;
        while (path[at] != 0 && path[at] != L'\\') {
            ++at;
        }
        opened_step step = {parent, INVALID_HANDLE_VALUE, path + start, at - start, 0, start + (at - start) > links_until};
        bool last = path[at] == 0 || (path[at] == L'\\' && path[at + 1] == 0);
        if (path[at] == L'\\') {
            ++at;
        }
        if (step.length == 0 || step.length > 32767) {
            return fail_chain(chain, chain_failed);
        }
        step.access = last ? LAST_ACCESS : HOLD_ACCESS;
        NTSTATUS status = open_step(&step, chain);
        if (is_pending) {
            is_pending = false;
            HANDLE next = look_at(pending, chain, &result);
            if (next == NULL) {
                if (NT_SUCCESS(status)) {
                    CloseHandle(step.handle);
                }
                return fail_chain(chain, result);
            }
            if (next != parent) {
                // The one above was a link: this one is where it leads.
                if (NT_SUCCESS(status)) {
                    CloseHandle(step.handle);
                }
                step.parent = parent = next;
                status = open_step(&step, chain);
            }
        }
        if (!NT_SUCCESS(status)) {
            return fail_chain(chain, status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND
                                         ? chain_absent
                                         : chain_failed);
        }
        if (!push(chain, step.handle)) {
            return fail_chain(chain, chain_failed);
        }
        if (step.own) {
            if (!expected_known && !(expected_known = start_expected(parent))) {
                return fail_chain(chain, chain_failed);
            }
            if (!append_expected(step.name, step.length)) {
                return fail_chain(chain, chain_failed);
            }
        }
        pending = step;
        is_pending = true;
        parent = step.handle;
    }
    if (is_pending && (parent = look_at(pending, chain, &result)) == NULL) {
        return fail_chain(chain, result);
    }
    // A link that the system followed without telling shows here: the last
    // directory is recorded under what it led to.
    if (expected_known && recorded_at(parent) != recorded_expected) {
        return fail_chain(chain, chain_link);
    }
    if (expected_known && expected_length > 0 && expected_length < DIRECTORY_CHAIN_RECORD_CAPACITY) {
        wmemcpy(chain->recorded, expected, expected_length);
        chain->recorded_length = expected_length;
    }
    return chain_held;
}

chain_result hold_directory_chain(const wchar_t *path, size_t links_until, directory_chain *chain)
{
    release_directory_chain(chain);
    chain->complete = true;
    AcquireSRWLockExclusive(&chain_lock);
    chain_result result = hold_locked(path, links_until, chain);
    ReleaseSRWLockExclusive(&chain_lock);
    return result;
}

static bool file_index(HANDLE handle, LARGE_INTEGER *index)
{
    IO_STATUS_BLOCK io;
    return NT_SUCCESS(NtQueryInformationFile(handle, &io, index, sizeof *index, FILE_INTERNAL_CLASS));
}

bool chain_leads_to(const directory_chain *chain, const wchar_t *name, HANDLE object)
{
    if (chain->count == 0) {
        return false;
    }
    size_t length = wcslen(name);
    if (chain->recorded_length > 0) {
        // The object is recorded at the chain's last directory and name.
        AcquireSRWLockExclusive(&chain_lock);
        wmemcpy(expected, chain->recorded, chain->recorded_length);
        expected_length = chain->recorded_length;
        bool same = length > 0 && append_expected(name, length) && recorded_at(object) == recorded_expected;
        ReleaseSRWLockExclusive(&chain_lock);
        return same;
    }
    UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)),
                               (PWSTR)name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, chain->held[chain->count - 1], NULL);
    IO_STATUS_BLOCK io;
    HANDLE found = INVALID_HANDLE_VALUE;
    if (length == 0 || length > 32767 ||
        !NT_SUCCESS(NtCreateFile(&found, WEAK_ACCESS, &attributes, &io, NULL, 0, ANY_SHARE, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                 NULL, 0))) {
        return false;
    }
    LARGE_INTEGER a, b;
    bool same = file_index(found, &a) && file_index(object, &b) && a.QuadPart == b.QuadPart;
    CloseHandle(found);
    return same;
}
