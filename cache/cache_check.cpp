// The cache directory's check and hold; see cache_check.h.
#include "cache/cache_check.h"
#include "system/system_calls.h"
#include "system/nt_calls.h"
#include "files/tree_delete.h"
#include "payload/entry_names.h"
#include "formats/sha256.h"
#include "paths/directories.h"
#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "progress/progress_bytes.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define CACHE_PATH_CAPACITY 4096
// A volume-relative name as the system records it, for the longest path.
#define RECORDED_NAME_CAPACITY 32768
#define LISTING_BUFFER_SIZE 16384
#define NO_FOLLOW (FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)
// Read access and sharing read only: held this way, no other open can
// write, delete or rename, and every reader (the loader, other launches'
// checks) can still open for reading.
#define FILE_HOLD_ACCESS (FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define DIRECTORY_HOLD_ACCESS (FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE)
#define HOLD_SHARE FILE_SHARE_READ
// Another launch holds the cache directory with delete access for a moment
// (the first start's rename into place, until it closes that handle; a
// failed cache put aside): its open then meets a sharing violation that
// passes by itself. Waited for up to about 2 s before the directory counts
// as failed.
#define BUSY_RETRY_MS 10
#define BUSY_RETRIES 200

// What one checking thread needs of its own.
struct check_worker {
    unsigned char read_buffer[CACHE_READ_SIZE];
    alignas(8) unsigned char name_record[sizeof(FILE_NAME_INFO) + RECORDED_NAME_CAPACITY * sizeof(wchar_t)];
    wchar_t path[CACHE_PATH_CAPACITY];
    HANDLE thread;
};

// Set up by check_cache_directory before the workers start; the workers
// write only their own held[] slots, next_file and the first failure.
static const wchar_t *checked_root;
static const cache_list_view *checked_list;
static size_t *file_offsets;  // of each file entry in the list
static size_t file_count, directory_count;
static HANDLE *held;  // root, directories, then files; NULL: none
// Root and each listed directory: whether it holds more than the list
// names, to be removed once everything else has passed.
static bool *holds_extras;
// The pieces of files bigger than one piece (formats/sha256.h), hashed
// after their file is open, by whichever worker takes them: for each, its
// file and its number, and the digest found.
struct file_piece {
    uint32_t file;
    uint32_t number;
};
static file_piece *pieces;
static unsigned char (*piece_digests)[SHA256_DIGEST_SIZE];
static size_t piece_count;
// Work items: the files first, then the pieces.
static volatile LONG next_item;
static const char no_failure[] = "none";
static const char *volatile failure_reason = no_failure;
static wchar_t root_name[RECORDED_NAME_CAPACITY];
static size_t root_name_length;
alignas(8) static unsigned char listing[LISTING_BUFFER_SIZE];
static check_worker *workers[CACHE_CHECK_THREADS];

HANDLE held_cache_file(size_t index)
{
    return held[1 + directory_count + index];
}

HANDLE held_cache_directory(void)
{
    return held[0];
}

const char *check_failure_reason(void)
{
    return failure_reason;
}

static cache_state close_all(void);

void release_checked_cache(void)
{
    if (held != NULL) {
        close_all();
    }
}

// The first failure wins; the workers stop at their next file.
static bool fail_with(const char *reason)
{
    InterlockedCompareExchangePointer((void *volatile *)&failure_reason, (void *)reason, (void *)no_failure);
    return false;
}

static bool failed(void)
{
    return InterlockedCompareExchangePointer((void *volatile *)&failure_reason, NULL, NULL) != (void *)no_failure;
}

static cache_state close_all(void)
{
    for (size_t i = 0; i < 1 + directory_count + file_count; ++i) {
        if (held[i] != NULL) {
            CloseHandle(held[i]);
            held[i] = NULL;
        }
    }
    return cache_failed;
}

// The name the system records for the object behind handle, relative to its
// volume: an entry reached through a link (which Wine follows even when
// told not to) is recorded under the name of what it points at. Length in
// units, 0 when it cannot be read.
static size_t recorded_name(HANDLE handle, unsigned char *record)
{
    if (!system_calls.GetFileInformationByHandleEx(handle, FileNameInfo, record,
                                      sizeof(FILE_NAME_INFO) + (RECORDED_NAME_CAPACITY - 1) * sizeof(wchar_t))) {
        return 0;
    }
    return ((FILE_NAME_INFO *)record)->FileNameLength / sizeof(wchar_t);
}

static bool recorded_as(HANDLE handle, unsigned char *record, const cache_entry_view &entry)
{
    size_t length = recorded_name(handle, record);
    const wchar_t *text = ((FILE_NAME_INFO *)record)->FileName;
    size_t units = entry.name_units;
    return length == root_name_length + 1 + units &&
           CompareStringOrdinal(text, (int)root_name_length, root_name, (int)root_name_length, TRUE) == CSTR_EQUAL &&
           text[root_name_length] == L'\\' &&
           CompareStringOrdinal(text + root_name_length + 1, (int)units, entry.name, (int)units, TRUE) == CSTR_EQUAL;
}

// What each entry of a listing is handed to, besides being counted.
typedef void (*listed_entry_function)(const wchar_t *name, size_t length, void *context);

// Entries directly in the directory behind handle, "." and ".." aside; each
// also handed to seen when it is not NULL.
static bool list_entries(HANDLE directory, uint64_t *count, listed_entry_function seen, void *context)
{
    *count = 0;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!system_calls.GetFileInformationByHandleEx(directory, kind, listing, sizeof listing)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (DWORD offset = 0;;) {
            FILE_ID_BOTH_DIR_INFO *entry = (FILE_ID_BOTH_DIR_INFO *)(listing + offset);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            bool dot = (length == 1 && entry->FileName[0] == L'.') ||
                       (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
            *count += dot ? 0 : 1;
            if (!dot && seen != NULL) {
                seen(entry->FileName, length, context);
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
}

static bool count_entries(HANDLE directory, uint64_t *count)
{
    return list_entries(directory, count, NULL, NULL);
}

// The same through a handle of its own, opened at path now: a handle that
// has been listed lists what it saw then (Wine keeps its first listing).
static bool count_entries_now(const wchar_t *path, uint64_t *count, listed_entry_function seen, void *context)
{
    HANDLE directory = system_calls.CreateFileW(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, HOLD_SHARE, NULL,
                                                OPEN_EXISTING, NO_FOLLOW, NULL);
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool listed = list_entries(directory, count, seen, context);
    CloseHandle(directory);
    return listed;
}

// The names a directory of the list holds directly, sorted without regard
// to letter case, as the file system compares them.
struct listed_names {
    const wchar_t **names;
    size_t *lengths;
    size_t count;
};

static int compare_names(const wchar_t *a, size_t a_length, const wchar_t *b, size_t b_length)
{
    return CompareStringOrdinal(a, (int)a_length, b, (int)b_length, TRUE) - CSTR_EQUAL;
}

static bool is_listed(const listed_names *listed, const wchar_t *name, size_t length)
{
    size_t low = 0, high = listed->count;
    while (low < high) {
        size_t middle = (low + high) / 2;
        int order = compare_names(listed->names[middle], listed->lengths[middle], name, length);
        if (order == 0) {
            return true;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

struct extra_removal {
    const listed_names *listed;
    HANDLE directory;
    const wchar_t *path;
    bool left;  // an extra entry that could not be deleted
};

static void remove_if_extra(const wchar_t *name, size_t length, void *context)
{
    extra_removal *removal = (extra_removal *)context;
    if (!is_listed(removal->listed, name, length) &&
        !delete_below(removal->directory, removal->path, name, length)) {
        removal->left = true;
    }
}

// A directory that holds more than the list names: what the application
// itself left there (a log, a settings file, compiled scripts) is deleted,
// by handle and never through a link, when nobody holds it; then the
// directory is counted again. prefix is the directory's name in the list
// (empty for the cache directory itself). False when something extra stays.
static bool remove_extra_entries(HANDLE directory, const wchar_t *path, const wchar_t *prefix, uint64_t expected)
{
    size_t prefix_units = wcslen(prefix);
    listed_names listed = {(const wchar_t **)malloc((size_t)expected * sizeof(wchar_t *) + 1),
                           (size_t *)malloc((size_t)expected * sizeof(size_t) + 1), 0};
    if (listed.names == NULL || listed.lengths == NULL) {
        abnormal_end("no memory for the cache check");
    }
    size_t at = 0;
    cache_entry_view entry;
    while (next_cache_entry(checked_list, &at, &entry)) {
        const wchar_t *name = entry.name;
        if (prefix_units > 0) {
            if (entry.name_units <= prefix_units + 1 || wcsncmp(name, prefix, prefix_units) != 0 ||
                name[prefix_units] != L'\\') {
                continue;
            }
            name += prefix_units + 1;
        }
        if (wcschr(name, L'\\') != NULL || listed.count == expected) {
            continue;
        }
        // Insertion keeps it sorted; directories hold few entries each.
        size_t length = wcslen(name), i = listed.count++;
        for (; i > 0 && compare_names(listed.names[i - 1], listed.lengths[i - 1], name, length) > 0; --i) {
            listed.names[i] = listed.names[i - 1];
            listed.lengths[i] = listed.lengths[i - 1];
        }
        listed.names[i] = name;
        listed.lengths[i] = length;
    }
    extra_removal removal = {&listed, directory, path, false};
    uint64_t count = 0;
    bool removed = count_entries_now(path, &count, remove_if_extra, &removal) && !removal.left &&
                   count_entries_now(path, &count, NULL, NULL) && count == expected;
    free(listed.names);
    free(listed.lengths);
    return removed;
}

// The directory holds what the list says, and perhaps more: *extras then,
// which go only once the whole check has passed.
static bool holds_listed_entries(HANDLE directory, uint64_t expected, bool *extras)
{
    uint64_t entries = 0;
    if (!count_entries(directory, &entries) || entries < expected) {
        return false;
    }
    *extras = entries > expected;
    return true;
}

// Root and every listed directory that holds more than the list names, as
// the check found them: what is not listed is removed (by handle, never
// through a link), the directory counted again. Only once root is known to
// be at its path and everything listed has passed, so that nothing but a
// checked cache directory's extras is ever deleted.
static bool remove_extras(const wchar_t *root)
{
    if (holds_extras[0] && !remove_extra_entries(held[0], root, L"", checked_list->root_entries)) {
        return false;
    }
    wchar_t path[CACHE_PATH_CAPACITY];
    size_t at = 0;
    cache_entry_view entry;
    for (size_t d = 0; d < directory_count && next_cache_entry(checked_list, &at, &entry); ++d) {
        if (!holds_extras[1 + d]) {
            continue;
        }
        copy_wide_bounded(path, CACHE_PATH_CAPACITY, root);
        append_wide_bounded(path, CACHE_PATH_CAPACITY, L"\\");
        append_wide_bounded(path, CACHE_PATH_CAPACITY, entry.name);
        if (!remove_extra_entries(held[1 + d], path, entry.name, entry.size)) {
            return false;
        }
    }
    return true;
}

// Reads length bytes at offset into the digest, exactly.
static bool hash_range(HANDLE file, uint64_t offset, uint64_t length, sha256_state *state, unsigned char *buffer)
{
    while (length > 0) {
        DWORD want = length < CACHE_READ_SIZE ? (DWORD)length : CACHE_READ_SIZE;
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)offset;
        IO_STATUS_BLOCK io;
        if (!NT_SUCCESS(system_calls.NtReadFile(file, NULL, NULL, NULL, &io, buffer, want, &at, NULL)) ||
            io.Information != want) {
            return false;
        }
        sha256_update(state, buffer, want);
        count_progress_bytes(want);
        offset += want;
        length -= want;
    }
    return true;
}

// A file of at most one piece, hashed whole by the worker that opened it.
static bool content_matches(HANDLE file, uint64_t size, const unsigned char *digest, unsigned char *buffer)
{
    sha256_state state;
    sha256_init(&state);
    unsigned char found[SHA256_DIGEST_SIZE];
    if (!hash_range(file, 0, size, &state, buffer)) {
        return false;
    }
    sha256_final(&state, found);
    return memcmp(found, digest, SHA256_DIGEST_SIZE) == 0;
}

// Opens, holds and checks one entry into *slot.
static bool check_entry(const cache_entry_view &entry, HANDLE *slot, check_worker *worker)
{
    // The list is the launcher's own, but its names go through the
    // payload's rules all the same before they become paths.
    size_t at, count;
    if (check_entry_name(entry.name, entry.name_units, &at, &count) != ENTRY_NAME_OK) {
        return fail_with("cache: name outside");
    }
    copy_wide_bounded(worker->path, CACHE_PATH_CAPACITY, checked_root);
    append_wide_bounded(worker->path, CACHE_PATH_CAPACITY, L"\\");
    append_wide_bounded(worker->path, CACHE_PATH_CAPACITY, entry.name);
    HANDLE handle = system_calls.CreateFileW(worker->path, entry.directory ? DIRECTORY_HOLD_ACCESS : FILE_HOLD_ACCESS,
                                HOLD_SHARE, NULL, OPEN_EXISTING, NO_FOLLOW | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with("cache: entry missing");
    }
    // Published at once: the pieces of a big file are read by other
    // workers while this one checks the rest (a wrong size or kind fails
    // the whole check, so what they read then does not count).
    InterlockedExchangePointer((void *volatile *)slot, handle);
    // Two small reads (GetFileInformationByHandle also asks for the volume,
    // which costs Wine more than all the rest). The recorded name is
    // volume-relative: with no reparse point on the way it is the entry.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!system_calls.GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !system_calls.GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (standard.Directory != FALSE) != entry.directory || !recorded_as(handle, worker->name_record, entry)) {
        return fail_with("cache: entry is other");
    }
    if (entry.directory) {
        // Directories are checked on one thread, in the list's order.
        return holds_listed_entries(handle, entry.size, &holds_extras[slot - held]) ||
               fail_with("cache: other entries");
    }
    if ((uint64_t)standard.EndOfFile.QuadPart != entry.size) {
        return fail_with("cache: size");
    }
    if (entry.size > CONTENT_PIECE_SIZE) {
        return true;  // its pieces are work items of their own
    }
    return content_matches(handle, entry.size, entry.digest, worker->read_buffer) ||
           fail_with("cache: content");
}

// One piece of a big file, once its file is open.
static void check_piece(const file_piece &piece, check_worker *worker)
{
    HANDLE *slot = &held[1 + directory_count + piece.file];
    HANDLE file;
    while ((file = (HANDLE)InterlockedCompareExchangePointer((void *volatile *)slot, NULL, NULL)) == NULL) {
        if (failed()) {
            return;
        }
        Sleep(0);
    }
    size_t at = file_offsets[piece.file];
    cache_entry_view entry;
    next_cache_entry(checked_list, &at, &entry);
    uint64_t offset = (uint64_t)piece.number * CONTENT_PIECE_SIZE;
    uint64_t length = entry.size - offset < CONTENT_PIECE_SIZE ? entry.size - offset : CONTENT_PIECE_SIZE;
    sha256_state state;
    sha256_init(&state);
    if (!hash_range(file, offset, length, &state, worker->read_buffer)) {
        fail_with("cache: content");
        return;
    }
    sha256_final(&state, piece_digests[&piece - pieces]);
}

// After every piece is hashed: each big file's digest from its pieces'.
static bool pieces_match(void)
{
    for (size_t first = 0; first < piece_count;) {
        size_t at = file_offsets[pieces[first].file], end = first;
        cache_entry_view entry;
        next_cache_entry(checked_list, &at, &entry);
        while (end < piece_count && pieces[end].file == pieces[first].file) {
            ++end;
        }
        unsigned char found[SHA256_DIGEST_SIZE];
        sha256_digest(piece_digests[first], (end - first) * SHA256_DIGEST_SIZE, found);
        if (memcmp(found, entry.digest, SHA256_DIGEST_SIZE) != 0) {
            return fail_with("cache: content");
        }
        first = end;
    }
    return true;
}

static DWORD WINAPI check_files(void *parameter)
{
    check_worker *worker = (check_worker *)parameter;
    for (;;) {
        size_t index = (size_t)InterlockedIncrement(&next_item) - 1;
        if (index >= file_count + piece_count || failed()) {
            return 0;
        }
        if (index >= file_count) {
            check_piece(pieces[index - file_count], worker);
            continue;
        }
        size_t at = file_offsets[index];
        cache_entry_view entry;
        next_cache_entry(checked_list, &at, &entry);
        check_entry(entry, &held[1 + directory_count + index], worker);
    }
}

// Room for the list's handles, offsets, pieces and the workers, taken once.
static void prepare(const cache_list_view *list)
{
    if (held != NULL) {
        return;
    }
    held = (HANDLE *)calloc((size_t)list->count + 1, sizeof(HANDLE));
    holds_extras = (bool *)calloc((size_t)list->count + 1, sizeof(bool));
    file_offsets = (size_t *)malloc((size_t)list->count * sizeof(size_t));
    if (held == NULL || holds_extras == NULL || file_offsets == NULL) {
        abnormal_end("no memory for the cache check");
    }
    size_t at = 0, before = 0;
    cache_entry_view entry;
    while (before = at, next_cache_entry(list, &at, &entry)) {
        if (entry.directory) {
            ++directory_count;
            continue;
        }
        if (entry.size > CONTENT_PIECE_SIZE) {
            piece_count += (size_t)((entry.size + CONTENT_PIECE_SIZE - 1) / CONTENT_PIECE_SIZE);
        }
        file_offsets[file_count++] = before;
    }
    pieces = (file_piece *)malloc((piece_count + 1) * sizeof(file_piece));
    piece_digests = (unsigned char (*)[SHA256_DIGEST_SIZE])malloc((piece_count + 1) * SHA256_DIGEST_SIZE);
    if (pieces == NULL || piece_digests == NULL) {
        abnormal_end("no memory for the cache check");
    }
    size_t piece = 0;
    for (size_t file = 0; file < file_count; ++file) {
        at = file_offsets[file];
        next_cache_entry(list, &at, &entry);
        for (uint64_t offset = 0; entry.size > CONTENT_PIECE_SIZE && offset < entry.size;
             offset += CONTENT_PIECE_SIZE) {
            pieces[piece].file = (uint32_t)file;
            pieces[piece].number = (uint32_t)(offset / CONTENT_PIECE_SIZE);
            ++piece;
        }
    }
}

cache_state check_cache_directory(const wchar_t *root, const cache_list_view *list, bool strict_rights)
{
    prepare(list);
    checked_root = root;
    checked_list = list;
    failure_reason = no_failure;
    HANDLE directory;
    for (int retry = 0;; ++retry) {
        directory =
            system_calls.CreateFileW(root, DIRECTORY_HOLD_ACCESS, HOLD_SHARE, NULL, OPEN_EXISTING, NO_FOLLOW, NULL);
        if (directory != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || retry == BUSY_RETRIES) {
            break;
        }
        Sleep(BUSY_RETRY_MS);
    }
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return cache_absent;
        }
        fail_with("cache: not opened");
        return cache_failed;
    }
    held[0] = directory;
    if (workers[0] == NULL) {
        workers[0] = (check_worker *)malloc(sizeof(check_worker));
        if (workers[0] == NULL) {
            abnormal_end("no memory for the cache check");
        }
    }
    memset(holds_extras, 0, ((size_t)list->count + 1) * sizeof(bool));
    FILE_BASIC_INFO root_info;
    // Owner and DACL the launcher's own (also: no link, named as asked).
    // Unelevated, the same user could make such a directory; the check of
    // every entry below is what guards it then. Either way the directory
    // must be the one at root's path, not what a link there leads to (Wine
    // follows a Unix link even when asked to open the link itself), before
    // anything below it is looked at.
    if (!system_calls.GetFileInformationByHandleEx(directory, FileBasicInfo, &root_info, sizeof root_info) ||
        (root_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (root_info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        fail_with("cache: no directory");
    } else if (strict_rights && !directory_has_own_rights(directory, root)) {
        fail_with("cache: rights");
    } else if (!strict_rights && !handle_is_at_path(directory, root)) {
        fail_with("cache: not at its path");
    } else if ((root_name_length = recorded_name(directory, workers[0]->name_record)) == 0 ||
               root_name_length >= RECORDED_NAME_CAPACITY) {
        fail_with("cache: name unknown");
    } else if (!holds_listed_entries(directory, list->root_entries, &holds_extras[0])) {
        fail_with("cache: other entries");
    }
    if (failed()) {
        return close_all();
    }
    wmemcpy(root_name, ((FILE_NAME_INFO *)workers[0]->name_record)->FileName, root_name_length);

    // Directories first, parents before children, each held before anything
    // below it is opened; then the files, on a few threads (the system's
    // opens and the digests both overlap well).
    size_t at = 0;
    cache_entry_view entry;
    for (size_t d = 0; d < directory_count && next_cache_entry(list, &at, &entry); ++d) {
        if (!check_entry(entry, &held[1 + d], workers[0])) {
            return close_all();
        }
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t threads = system.dwNumberOfProcessors < CACHE_CHECK_THREADS ? system.dwNumberOfProcessors
                                                                       : CACHE_CHECK_THREADS;
    if (threads > file_count / CACHE_FILES_PER_THREAD + 1 + piece_count) {
        threads = file_count / CACHE_FILES_PER_THREAD + 1 + piece_count;
    }
    next_item = 0;
    for (size_t t = 1; t < threads; ++t) {
        if (workers[t] == NULL && (workers[t] = (check_worker *)malloc(sizeof(check_worker))) == NULL) {
            break;
        }
        workers[t]->thread = CreateThread(NULL, 0, check_files, workers[t], 0, NULL);
    }
    check_files(workers[0]);
    for (size_t t = 1; t < threads; ++t) {
        if (workers[t] != NULL && workers[t]->thread != NULL) {
            WaitForSingleObject(workers[t]->thread, INFINITE);
            CloseHandle(workers[t]->thread);
            workers[t]->thread = NULL;
        }
    }
    if (!failed() && pieces_match() && !remove_extras(root)) {
        fail_with("cache: other entries");
    }
    return failed() ? close_all() : cache_ready;
}
