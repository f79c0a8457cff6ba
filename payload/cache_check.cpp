// The cache directory's check and hold; see cache_check.h.
#include "payload/cache_check.h"
#include "payload/entry_names.h"
#include "payload/sha256.h"
#include "paths/directories.h"
#include "launcher/bounded_text.h"
#include "launcher/report.h"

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

static const char *failure_reason = "none";
static HANDLE *held = NULL;
static size_t held_count = 0;
static unsigned char *read_buffer = NULL;
alignas(8) static unsigned char name_record[sizeof(FILE_NAME_INFO) + RECORDED_NAME_CAPACITY * sizeof(wchar_t)];
static wchar_t root_name[RECORDED_NAME_CAPACITY];
static size_t root_name_length;
alignas(8) static unsigned char listing[LISTING_BUFFER_SIZE];

const char *check_failure_reason(void)
{
    return failure_reason;
}

static cache_state fail(const char *reason)
{
    failure_reason = reason;
    for (size_t i = 0; i < held_count; ++i) {
        CloseHandle(held[i]);
    }
    held_count = 0;
    return cache_failed;
}

// The name the system records for the object behind handle, relative to its
// volume: an entry reached through a link (which Wine follows even when
// told not to) is recorded under the name of what it points at. Length in
// units, 0 when it cannot be read.
static size_t recorded_name(HANDLE handle)
{
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, name_record, sizeof name_record - sizeof(wchar_t))) {
        return 0;
    }
    return ((FILE_NAME_INFO *)name_record)->FileNameLength / sizeof(wchar_t);
}

static bool recorded_as(HANDLE handle, const wchar_t *name, size_t name_length)
{
    size_t length = recorded_name(handle);
    const wchar_t *text = ((FILE_NAME_INFO *)name_record)->FileName;
    return length == root_name_length + 1 + name_length &&
           CompareStringOrdinal(text, (int)root_name_length, root_name, (int)root_name_length, TRUE) == CSTR_EQUAL &&
           text[root_name_length] == L'\\' &&
           CompareStringOrdinal(text + root_name_length + 1, (int)name_length, name, (int)name_length, TRUE) ==
               CSTR_EQUAL;
}

// Entries directly in the directory behind handle, "." and ".." aside.
static bool count_entries(HANDLE directory, uint64_t *count)
{
    *count = 0;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(directory, kind, listing, sizeof listing)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (DWORD offset = 0;;) {
            FILE_ID_BOTH_DIR_INFO *entry = (FILE_ID_BOTH_DIR_INFO *)(listing + offset);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            bool dot = (length == 1 && entry->FileName[0] == L'.') ||
                       (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
            *count += dot ? 0 : 1;
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
}

static bool content_matches(HANDLE file, uint64_t size, const unsigned char *digest)
{
    sha256_state state;
    sha256_init(&state);
    uint64_t left = size;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, read_buffer, CACHE_READ_SIZE, &got, NULL)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (got > left) {
            return false;  // grew since its size was read: cannot be, it is held
        }
        sha256_update(&state, read_buffer, got);
        left -= got;
    }
    unsigned char found[SHA256_DIGEST_SIZE];
    sha256_final(&state, found);
    return left == 0 && memcmp(found, digest, SHA256_DIGEST_SIZE) == 0;
}

cache_state check_cache_directory(const wchar_t *root, const cache_list_view *list, bool strict_rights)
{
    if (held == NULL) {
        held = (HANDLE *)malloc(((size_t)list->count + 1) * sizeof(HANDLE));
        read_buffer = (unsigned char *)malloc(CACHE_READ_SIZE);
        if (held == NULL || read_buffer == NULL) {
            abnormal_end("no memory for the cache check");
        }
    }
    held_count = 0;
    HANDLE directory = CreateFileW(root, DIRECTORY_HOLD_ACCESS, HOLD_SHARE, NULL, OPEN_EXISTING, NO_FOLLOW, NULL);
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? cache_absent
                                                                               : fail("cache directory not opened");
    }
    held[held_count++] = directory;
    BY_HANDLE_FILE_INFORMATION root_info;
    if (!GetFileInformationByHandle(directory, &root_info) ||
        (root_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (root_info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail("cache directory is no plain directory");
    }
    // Owner and DACL the launcher's own (also: no link, named as asked).
    // Unelevated, the same user could make such a directory; the check of
    // every entry below is what guards it then.
    if (!directory_has_own_rights(directory, root) && strict_rights) {
        return fail("cache directory has other access rights");
    }
    root_name_length = recorded_name(directory);
    if (root_name_length == 0 || root_name_length >= RECORDED_NAME_CAPACITY) {
        return fail("cache directory's name unknown");
    }
    wmemcpy(root_name, ((FILE_NAME_INFO *)name_record)->FileName, root_name_length);
    uint64_t entries = 0;
    if (!count_entries(directory, &entries) || entries != list->root_entries) {
        return fail("cache directory holds other entries");
    }

    size_t at = 0;
    cache_entry_view entry;
    wchar_t path[CACHE_PATH_CAPACITY];
    while (next_cache_entry(list, &at, &entry)) {
        // The list is the launcher's own, but its names go through the
        // payload's rules all the same before they become paths.
        if (!name_stays_inside(entry.name) || !name_is_plain(entry.name)) {
            return fail("cache file list names a path outside");
        }
        copy_wide_bounded(path, CACHE_PATH_CAPACITY, root);
        append_wide_bounded(path, CACHE_PATH_CAPACITY, L"\\");
        append_wide_bounded(path, CACHE_PATH_CAPACITY, entry.name);
        HANDLE handle = CreateFileW(path, entry.directory ? DIRECTORY_HOLD_ACCESS : FILE_HOLD_ACCESS, HOLD_SHARE,
                                    NULL, OPEN_EXISTING, NO_FOLLOW | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (handle == INVALID_HANDLE_VALUE) {
            return fail("cache entry not opened");
        }
        held[held_count++] = handle;
        BY_HANDLE_FILE_INFORMATION info;
        bool is_directory = false;
        if (!GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != entry.directory ||
            info.dwVolumeSerialNumber != root_info.dwVolumeSerialNumber ||
            !recorded_as(handle, entry.name, entry.name_units)) {
            return fail("cache entry is another object");
        }
        if (is_directory) {
            if (!count_entries(handle, &entries) || entries != entry.size) {
                return fail("cache directory holds other entries");
            }
            continue;
        }
        uint64_t size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
        if (size != entry.size) {
            return fail("cache file has another size");
        }
        if (!content_matches(handle, size, entry.digest)) {
            return fail("cache file has other content");
        }
    }
    return cache_ready;
}
