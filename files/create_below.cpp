// Files and directories made relative to a held directory; see create_below.h.
#include "files/create_below.h"
#include "system/system_calls.h"
#include "system/nt_calls.h"

#include <windows.h>
#include <winternl.h>

#ifndef STATUS_OBJECT_PATH_NOT_FOUND
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#endif

static NTSTATUS open_relative(HANDLE root, const wchar_t *name, size_t length, ACCESS_MASK access, ULONG share,
                              ULONG disposition, ULONG options, const SECURITY_DESCRIPTOR *descriptor,
                              HANDLE *opened)
{
    UNICODE_STRING relative = {(USHORT)(length * sizeof(wchar_t)), (USHORT)(length * sizeof(wchar_t)), (PWSTR)name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, root, (PVOID)descriptor);
    IO_STATUS_BLOCK io;
    *opened = INVALID_HANDLE_VALUE;
    NTSTATUS status =
        system_calls.NtCreateFile(opened, access | SYNCHRONIZE, &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL, share,
                                  disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (!NT_SUCCESS(status)) {
        *opened = INVALID_HANDLE_VALUE;
    }
    return status;
}

// Each directory on the way to name's last component, top down; one that is
// there already is taken as it is (the file's creation then tells).
static void make_directories_on_the_way(HANDLE root, const wchar_t *name, size_t length,
                                        const SECURITY_DESCRIPTOR *descriptor)
{
    for (size_t at = 1; at < length; ++at) {
        if (name[at] != L'\\') {
            continue;
        }
        HANDLE directory;
        if (nt_failed(open_relative(root, name, at, FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_IF,
                                    FILE_DIRECTORY_FILE, descriptor, &directory))) {
            return;
        }
        CloseHandle(directory);
    }
}

HANDLE create_file_below(HANDLE root, const wchar_t *name, size_t length,
                         const SECURITY_DESCRIPTOR *directory_descriptor)
{
    const ACCESS_MASK access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    HANDLE file;
    NTSTATUS status = open_relative(root, name, length, access, FILE_SHARE_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                    NULL, &file);
    if (status == STATUS_OBJECT_PATH_NOT_FOUND) {
        make_directories_on_the_way(root, name, length, directory_descriptor);
        status = open_relative(root, name, length, access, FILE_SHARE_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                               NULL, &file);
    }
    nt_failed(status);
    return file;
}

HANDLE open_file_below(HANDLE root, const wchar_t *name, size_t length, ACCESS_MASK access, ULONG share)
{
    HANDLE file;
    nt_failed(open_relative(root, name, length, access, share, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, NULL, &file));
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
