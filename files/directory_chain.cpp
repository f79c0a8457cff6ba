// The way to a directory, held; see directory_chain.h.
#include "files/directory_chain.h"
#include "system/system_calls.h"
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

#define FILE_INTERNAL_CLASS ((FILE_INFORMATION_CLASS)6)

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
    chain->path[0] = 0;
}

// The directory at path (the long form), opened as a directory; follow:
// let the system go where a link leads. A sharing violation is waited out
// for a while. Every directory above it is held already, so the path
// resolves through them: nothing can have taken their names.
static HANDLE open_directory(const wchar_t *path, ACCESS_MASK access, bool follow)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    for (int retry = 0;; ++retry) {
        HANDLE handle = system_calls.CreateFileW(path, access, HOLD_SHARE, NULL, OPEN_EXISTING, flags, NULL);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            retry == CHAIN_BUSY_RETRIES) {
            return handle;
        }
        Sleep(CHAIN_BUSY_RETRY_MS);
    }
}

// The directory's recorded name (volume-relative), without a trailing
// backslash, into expected; false when it cannot be read.
static bool start_expected(HANDLE directory)
{
    if (!system_calls.GetFileInformationByHandleEx(directory, FileNameInfo, record, sizeof record - sizeof(wchar_t))) {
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
    if (!system_calls.GetFileInformationByHandleEx(directory, FileNameInfo, record, sizeof record - sizeof(wchar_t))) {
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

// The path in the long form, cut after each directory in turn.
static wchar_t work[NAME_CAPACITY];
// Where a link on the way leads, as the system names it.
static wchar_t resolved[NAME_CAPACITY];

// A directory that can be opened for its attributes only (the user may not
// traverse it): such a handle takes no part in share checks, so it holds
// nothing, and the chain is incomplete.
static HANDLE open_holding(directory_chain *chain, const wchar_t *path, ACCESS_MASK access)
{
    HANDLE handle = open_directory(path, access, false);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = open_directory(path, WEAK_ACCESS, false);
        chain->complete = false;
    }
    return handle;
}

// The path of the directory behind handle as the system names it, in the
// plain form ("X:\\...", "\\\\server\\share\\...") in resolved; its length,
// 0 when the system cannot name it (no DOS name, say) or it does not fit.
static size_t resolved_path_of(HANDLE handle)
{
    DWORD length = GetFinalPathNameByHandleW(handle, resolved, NAME_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= NAME_CAPACITY || wcsncmp(resolved, L"\\\\?\\", 4) != 0) {
        return 0;
    }
    size_t skip = wcsncmp(resolved + 4, L"UNC\\", 4) == 0 ? 6 : 4;
    length -= (DWORD)skip;
    wmemmove(resolved, resolved + skip, length + 1);
    if (skip == 6) {
        resolved[0] = L'\\';
    }
    while (length > 0 && resolved[length - 1] == L'\\') {
        resolved[--length] = 0;
    }
    return length;
}

static chain_result hold_locked(const wchar_t *path, size_t links_until, directory_chain *chain);

// Set while the way is held again from a link's target (one level only:
// resolved holds that way); rewalk_failed when that came to nothing, and
// no_rewalk while the way is then held through the link instead.
static bool following_link = false;
static bool rewalk_failed = false;
static bool no_rewalk = false;

static chain_result hold_locked(const wchar_t *path, size_t links_until, directory_chain *chain)
{
    wchar_t root[ROOT_CAPACITY];
    size_t at = 0;
    if (!split_root(path, root, &at) || !long_path_form(path, work, NAME_CAPACITY)) {
        return chain_failed;
    }
    // The long form only adds a prefix.
    size_t shift = wcslen(work) - wcslen(path);
    HANDLE parent = open_directory(root, HOLD_ACCESS, false);
    if (parent == INVALID_HANDLE_VALUE) {
        return chain_failed;
    }
    push(chain, parent);
    // Below links_until every directory must be recorded where the path
    // says: expected is the recorded name of the last one above that part,
    // and the names of the way after it.
    bool expected_known = false;
    while (path[at] != 0) {
        size_t start = at;
        while (path[at] != 0 && path[at] != L'\\') {
            ++at;
        }
        size_t length = at - start;
        bool last = path[at] == 0 || (path[at] == L'\\' && path[at + 1] == 0);
        bool own = at > links_until;
        if (length == 0 || length > 32767) {
            return fail_chain(chain, chain_failed);
        }
        wchar_t cut = work[at + shift];
        work[at + shift] = 0;
        ACCESS_MASK access = last ? LAST_ACCESS : HOLD_ACCESS;
        HANDLE handle = open_holding(chain, work, access);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            return fail_chain(chain, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? chain_absent
                                                                                                     : chain_failed);
        }
        if (!push(chain, handle)) {
            return fail_chain(chain, chain_failed);
        }
        // Read by the path, which now leads to the held directory (Wine
        // answers it without asking its server).
        DWORD attributes = system_calls.GetFileAttributesW(work);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return fail_chain(chain, chain_failed);
        }
        if (own) {
            if (!expected_known && !(expected_known = start_expected(parent))) {
                return fail_chain(chain, chain_failed);
            }
            if (!append_expected(path + start, length)) {
                return fail_chain(chain, chain_failed);
            }
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link stays held as itself (nobody can rename or delete it),
            // and so does the directory it leads to. Where links may not
            // stand, the one reparse point taken is a volume mounted in the
            // folder (which only an administrator can do): followed, that
            // same place (Wine's view of a Unix mount) or a volume's root,
            // never another folder.
            HANDLE target = open_directory(work, access, true);
            if (target == INVALID_HANDLE_VALUE || !push(chain, target)) {
                if (target != INVALID_HANDLE_VALUE) {
                    CloseHandle(target);
                }
                return fail_chain(chain, chain_failed);
            }
            if (own) {
                recorded_place place = recorded_at(target);
                if (place == recorded_elsewhere) {
                    return fail_chain(chain, chain_link);
                }
                if (place == recorded_volume_root) {
                    expected_length = 0;
                }
            } else if (!following_link && !no_rewalk) {
                // Where the link leads is held from its own volume's root,
                // and the rest of the way is taken from there, not through
                // the link (whose data someone who may write it could
                // change): the way is held again as that place's own path
                // and the rest of this one. Unknown: on through the link,
                // held as itself.
                size_t length = resolved_path_of(target);
                size_t rest = wcslen(path + at);
                if (length > 0 && length + rest < NAME_CAPACITY) {
                    wmemcpy(resolved + length, path + at, rest + 1);
                    following_link = true;
                    chain_result result =
                        hold_locked(resolved, links_until == (size_t)-1 ? links_until : links_until - at + length,
                                    chain);
                    following_link = false;
                    rewalk_failed = result != chain_held;
                    return result;
                }
            }
            handle = target;
        }
        work[at + shift] = cut;
        if (path[at] == L'\\') {
            ++at;
        }
        parent = handle;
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
    size_t length = wcslen(work);
    while (length > 0 && work[length - 1] == L'\\') {
        --length;
    }
    if (length + 1 < DIRECTORY_CHAIN_RECORD_CAPACITY) {
        wmemcpy(chain->path, work, length);
        chain->path[length] = 0;
    }
    return chain_held;
}

chain_result hold_directory_chain(const wchar_t *path, size_t links_until, directory_chain *chain)
{
    release_directory_chain(chain);
    chain->complete = true;
    AcquireSRWLockExclusive(&chain_lock);
    rewalk_failed = false;
    chain_result result = hold_locked(path, links_until, chain);
    if (result != chain_held && rewalk_failed) {
        // A folder above a link's target that cannot be opened (the user
        // may not pass it) keeps the way from being held from there: it is
        // held through the link as before, and incomplete.
        no_rewalk = true;
        release_directory_chain(chain);
        result = hold_locked(path, links_until, chain);
        chain->complete = false;
        no_rewalk = false;
    }
    ReleaseSRWLockExclusive(&chain_lock);
    return result;
}

static bool file_index(HANDLE handle, LARGE_INTEGER *index)
{
    IO_STATUS_BLOCK io;
    return NT_SUCCESS(system_calls.NtQueryInformationFile(handle, &io, index, sizeof *index, FILE_INTERNAL_CLASS));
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
    HANDLE found = INVALID_HANDLE_VALUE;
    size_t path_length = wcslen(chain->path);
    if (path_length > 0 && path_length + 1 + length < DIRECTORY_CHAIN_RECORD_CAPACITY) {
        // By the path, which leads through the held directories (cheaper
        // for Wine than an open relative to a handle it has not read yet).
        AcquireSRWLockExclusive(&chain_lock);
        wmemcpy(work, chain->path, path_length);
        work[path_length] = L'\\';
        wmemcpy(work + path_length + 1, name, length + 1);
        found = length == 0 ? INVALID_HANDLE_VALUE
                            : system_calls.CreateFileW(work, WEAK_ACCESS, ANY_SHARE, NULL, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        ReleaseSRWLockExclusive(&chain_lock);
    } else {
        UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)),
                                   (PWSTR)name};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, chain->held[chain->count - 1],
                                   NULL);
        IO_STATUS_BLOCK io;
        if (length == 0 || length > 32767 ||
            !NT_SUCCESS(system_calls.NtCreateFile(&found, WEAK_ACCESS, &attributes, &io, NULL, 0, ANY_SHARE, FILE_OPEN,
                                     FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                                         FILE_SYNCHRONOUS_IO_NONALERT,
                                     NULL, 0))) {
            found = INVALID_HANDLE_VALUE;
        }
    }
    if (found == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER a, b;
    bool same = file_index(found, &a) && file_index(object, &b) && a.QuadPart == b.QuadPart;
    CloseHandle(found);
    return same;
}

bool hold_chain_above(const wchar_t *path, HANDLE object, directory_chain *chain)
{
    size_t length = wcslen(path);
    const wchar_t *cut = length < DIRECTORY_CHAIN_PATH_CAPACITY ? wcsrchr(path, L'\\') : NULL;
    if (cut == NULL) {
        release_directory_chain(chain);
        return false;
    }
    wchar_t parent[DIRECTORY_CHAIN_PATH_CAPACITY];
    size_t kept = (size_t)(cut - path);
    if (kept > 0 && path[kept - 1] == L':') {
        ++kept;
    }
    wmemcpy(parent, path, kept);
    parent[kept] = 0;
    if (hold_directory_chain(parent, (size_t)-1, chain) != chain_held || !chain_leads_to(chain, cut + 1, object)) {
        release_directory_chain(chain);
        return false;
    }
    return true;
}
