// Files and directories made relative to a held directory; see create_below.h.
#include "files/create_below.h"
#include "system/system_calls.h"
#include "system/nt_calls.h"

#include <windows.h>
#include <winternl.h>
#include <stdlib.h>
#include <wchar.h>

#define FILE_ATTRIBUTE_TAG_INFORMATION ((FILE_INFORMATION_CLASS)35)
// A folder on the way: listed and walked through, never deleted or renamed
// through this handle, and sharing no deletion so that nobody else can.
#define FOLDER_ACCESS (FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define FOLDER_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)
// A volume-relative name as the system records it, for the longest path.
#define RECORD_UNITS 32768

static NTSTATUS open_relative(HANDLE root, const wchar_t *name, size_t length, ACCESS_MASK access, ULONG share,
                              ULONG disposition, ULONG options, const SECURITY_DESCRIPTOR *descriptor,
                              HANDLE *opened, ULONG_PTR *how)
{
    UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)), (PWSTR)name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, root, (PVOID)descriptor);
    IO_STATUS_BLOCK io;
    io.Information = 0;
    *opened = INVALID_HANDLE_VALUE;
    NTSTATUS status =
        system_calls.NtCreateFile(opened, access | SYNCHRONIZE, &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL, share,
                                  disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (!NT_SUCCESS(status)) {
        *opened = INVALID_HANDLE_VALUE;
    }
    if (how != NULL) {
        *how = io.Information;
    }
    return status;
}

static void close_levels(folder_cursor *cursor, int depth);

void close_folder_cursor(folder_cursor *cursor)
{
    close_levels(cursor, 0);
    free(cursor->record);
    cursor->record = NULL;
    cursor->expected = NULL;
    cursor->root_name_length = 0;
}

// The name the system records for the object behind handle (volume-
// relative, without a trailing backslash) into info, of room for units
// units; its length in units, 0 when it cannot be read or is longer.
static size_t recorded_name_into(HANDLE handle, FILE_NAME_INFO *info, size_t units)
{
    if (!system_calls.GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                                   (DWORD)(sizeof(FILE_NAME_INFO) + (units - 1) * sizeof(wchar_t)))) {
        return 0;
    }
    size_t length = info->FileNameLength / sizeof(wchar_t);
    while (length > 0 && info->FileName[length - 1] == L'\\') {
        --length;
    }
    return length;
}

static size_t recorded_name(HANDLE handle, folder_cursor *cursor)
{
    return recorded_name_into(handle, (FILE_NAME_INFO *)cursor->record, cursor->record_units);
}

// The root's recorded name and a backslash, read once per cursor, at the
// start of expected; the folders' way goes after it. The root's name is
// read with room for the longest one; what the cursor keeps has room for
// that name and the longest way below it (a folder recorded under a longer
// name is not on the way), in record and in expected.
static bool know_root(HANDLE root, folder_cursor *cursor)
{
    if (cursor->root_name_length != 0) {
        return true;
    }
    free(cursor->record);
    cursor->record = NULL;
    FILE_NAME_INFO *full = (FILE_NAME_INFO *)malloc(sizeof(FILE_NAME_INFO) + RECORD_UNITS * sizeof(wchar_t));
    size_t length = full == NULL ? 0 : recorded_name_into(root, full, RECORD_UNITS);
    size_t units = length + 1 + FOLDER_CURSOR_NAME_CAPACITY + 1;
    if (length == 0 || units > RECORD_UNITS ||
        (cursor->record = (unsigned char *)malloc(sizeof(FILE_NAME_INFO) + 2 * units * sizeof(wchar_t))) == NULL) {
        if (full == NULL || (length != 0 && units <= RECORD_UNITS)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
        free(full);
        return false;
    }
    cursor->record_units = units;
    cursor->expected = (wchar_t *)(cursor->record + sizeof(FILE_NAME_INFO) + units * sizeof(wchar_t));
    wmemcpy(cursor->expected, full->FileName, length);
    cursor->expected[length] = L'\\';
    cursor->root_name_length = length;
    free(full);
    return true;
}

// A folder found there already must be a plain directory recorded as the
// root's name and the way's first length units: no link of any kind, none
// that the system followed.
static bool folder_is_own(HANDLE folder, folder_cursor *cursor, size_t length)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {FILE_ATTRIBUTE_NORMAL, 0};
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(system_calls.NtQueryInformationFile(folder, &io, &tag, sizeof tag, FILE_ATTRIBUTE_TAG_INFORMATION)) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    size_t expected = cursor->root_name_length + 1 + length;
    return recorded_name(folder, cursor) == expected &&
           CompareStringOrdinal(((FILE_NAME_INFO *)cursor->record)->FileName, (int)expected, cursor->expected,
                                (int)expected, TRUE) == CSTR_EQUAL;
}

// The cursor's levels from depth on, closed.
static void close_levels(folder_cursor *cursor, int depth)
{
    while (cursor->depth > depth) {
        CloseHandle(cursor->levels[--cursor->depth]);
    }
}

// The folder that holds name's last component, opened as create_below.h
// says (made where missing when make): root itself, a level the cursor
// keeps, or, past FOLDER_CURSOR_DEPTH levels, one of the caller's to close
// (*transient). NULL with the error set on failure.
static HANDLE folder_of(HANDLE root, folder_cursor *cursor, const wchar_t *name, size_t length, bool make,
                        const SECURITY_DESCRIPTOR *descriptor, bool *transient)
{
    *transient = false;
    size_t folder_length = length;
    while (folder_length > 0 && name[folder_length - 1] != L'\\') {
        --folder_length;
    }
    if (folder_length == 0) {
        return root;
    }
    --folder_length;  // the backslash
    if (folder_length >= FOLDER_CURSOR_NAME_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    // The levels the cursor keeps that are folders on name's way: their
    // names are a prefix of name's ending where a component does.
    const wchar_t *way = cursor->expected + cursor->root_name_length + 1;
    int kept = 0;
    while (kept < cursor->depth) {
        size_t end = cursor->ends[kept];
        if (end > folder_length || (end < folder_length && name[end] != L'\\') || wmemcmp(way, name, end) != 0) {
            break;
        }
        ++kept;
    }
    close_levels(cursor, kept);
    if (kept > 0 && cursor->ends[kept - 1] == folder_length) {
        return cursor->levels[kept - 1];
    }
    if (!know_root(root, cursor)) {
        return NULL;
    }
    wmemcpy(cursor->expected + cursor->root_name_length + 1, name, folder_length);
    HANDLE parent = kept > 0 ? cursor->levels[kept - 1] : root;
    size_t at = kept > 0 ? cursor->ends[kept - 1] + 1 : 0;
    while (at < folder_length) {
        size_t end = at;
        while (end < folder_length && name[end] != L'\\') {
            ++end;
        }
        HANDLE folder;
        ULONG_PTR how = 0;
        NTSTATUS status = open_relative(parent, name + at, end - at, FOLDER_ACCESS, FOLDER_SHARE,
                                        make ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                                        descriptor, &folder, &how);
        if (*transient) {
            CloseHandle(parent);  // past the levels kept: one at a time
        }
        if (nt_failed(status)) {
            return NULL;
        }
        if (how != FILE_CREATED && !folder_is_own(folder, cursor, end)) {
            CloseHandle(folder);
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return NULL;
        }
        if (cursor->depth < FOLDER_CURSOR_DEPTH) {
            cursor->levels[cursor->depth] = folder;
            cursor->ends[cursor->depth++] = end;
        } else {
            *transient = true;
        }
        parent = folder;
        at = end + 1;
    }
    return parent;
}

// name's last component, past its folder part.
static const wchar_t *leaf_of(const wchar_t *name, size_t length)
{
    const wchar_t *leaf = name + length;
    while (leaf > name && leaf[-1] != L'\\') {
        --leaf;
    }
    return leaf;
}

HANDLE file_below(HANDLE root, folder_cursor *cursor, const wchar_t *name, size_t length, bool create,
                  ACCESS_MASK access, ULONG share, const SECURITY_DESCRIPTOR *directory_descriptor)
{
    bool transient = false;
    HANDLE folder = folder_of(root, cursor, name, length, create, directory_descriptor, &transient);
    if (folder == NULL) {
        return INVALID_HANDLE_VALUE;
    }
    const wchar_t *leaf = leaf_of(name, length);
    HANDLE file;
    // FILE_CREATE takes nothing that is there, a link included; an open
    // takes a link as itself.
    NTSTATUS status = open_relative(folder, leaf, (size_t)(name + length - leaf), access, share,
                                    create ? FILE_CREATE : FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                                    NULL, &file, NULL);
    if (transient) {
        CloseHandle(folder);
    }
    nt_failed(status);
    return file;
}

bool volume_space_below(HANDLE root, uint64_t *free, uint64_t *cluster)
{
    FILE_FS_FULL_SIZE_INFORMATION size;
    IO_STATUS_BLOCK io;
    if (nt_failed(
            system_calls.NtQueryVolumeInformationFile(root, &io, &size, sizeof size, FileFsFullSizeInformation))) {
        return false;
    }
    *cluster = (uint64_t)size.SectorsPerAllocationUnit * size.BytesPerSector;
    *free = (uint64_t)size.CallerAvailableAllocationUnits.QuadPart * *cluster;
    return true;
}
