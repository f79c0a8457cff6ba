// The ntdll calls behind the target directory's access rights and the
// profile directory, declared here because the SDK's user-mode headers leave
// them out. ntdll is in every process from its start: calling it directly
// spares the parent ADVAPI32 and USERENV, which bring sechost and ucrtbase
// with them, for what are thin wrappers around these calls there.
// Every call returns an NTSTATUS; nt_failed() turns a failure into the
// Win32 error the wrapper would have set, for the messages.
#pragma once
#include <windows.h>
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class, PVOID information,
                                       ULONG length, PULONG returned);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE handle, SECURITY_INFORMATION information,
                                     PSECURITY_DESCRIPTOR descriptor, ULONG length, PULONG needed);
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtQueryValueKey(HANDLE key, PUNICODE_STRING name, int information_class, PVOID information,
                               ULONG length, PULONG returned);
NTSTATUS NTAPI RtlCreateAcl(PACL acl, ULONG length, ULONG revision);
NTSTATUS NTAPI RtlAddAccessAllowedAceEx(PACL acl, ULONG revision, ULONG flags, ACCESS_MASK mask, PSID sid);
NTSTATUS NTAPI RtlGetAce(PACL acl, ULONG index, PVOID *ace);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, ULONG revision);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN present, PACL dacl,
                                            BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                               SECURITY_DESCRIPTOR_CONTROL bits);
NTSTATUS NTAPI RtlGetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL *control,
                                               PULONG revision);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID *owner, PBOOLEAN defaulted);
NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PBOOLEAN present, PACL *dacl,
                                            PBOOLEAN defaulted);
NTSTATUS NTAPI RtlInitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, UCHAR count);
PULONG NTAPI RtlSubAuthoritySid(PSID sid, ULONG index);
BOOLEAN NTAPI RtlEqualSid(PSID first, PSID second);
// At an offset, with no event or completion: ReadFile and WriteFile given
// an OVERLAPPED for the offset cost Wine a server request per call to post
// the completion that nobody waits for.
NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK io,
                          PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);
NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK io,
                           PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key);
// A directory's entries matching a mask: the file system leaves the others
// out, which under Wine spares them a look-up each.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE directory, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                    PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind,
                                    BOOLEAN single_entry, PUNICODE_STRING mask, BOOLEAN restart);
}

// NtQueryDirectoryFile's FileDirectoryInformation and its record.
#define NT_FILE_DIRECTORY_INFORMATION ((FILE_INFORMATION_CLASS)1)
struct nt_directory_entry {
    ULONG next_entry_offset;
    ULONG file_index;
    LARGE_INTEGER creation_time;
    LARGE_INTEGER last_access_time;
    LARGE_INTEGER last_write_time;
    LARGE_INTEGER change_time;
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation_size;
    ULONG file_attributes;
    ULONG file_name_length;
    WCHAR file_name[1];
};

// NtQueryValueKey's KeyValuePartialInformation and its record.
#define NT_KEY_VALUE_PARTIAL_INFORMATION 2
struct nt_key_value_partial {
    ULONG title_index;
    ULONG type;
    ULONG data_length;
    UCHAR data[1];
};

// One class of the process token's information into buffer (size bytes),
// the token opened for the query and closed again.
static inline NTSTATUS query_own_token(TOKEN_INFORMATION_CLASS information_class, void *buffer, ULONG size)
{
    HANDLE token = NULL;
    NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG returned = 0;
    status = NtQueryInformationToken(token, information_class, buffer, size, &returned);
    NtClose(token);
    return status;
}

// Sets the thread's last error from status, as the Win32 wrappers do, and
// tells whether status is a failure.
static inline bool nt_failed(NTSTATUS status)
{
    if (NT_SUCCESS(status)) {
        return false;
    }
    SetLastError(RtlNtStatusToDosError(status));
    return true;
}
