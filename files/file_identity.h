// Identity of a file or directory: the volume serial number and the file
// index, which stay with the object when it is renamed and differ for
// another object at the same path. A path compares texts; this compares
// objects.
//   file_identity_of_handle: reads it from an open handle; false (with the
//     system's error code left for GetLastError) when the call fails.
//   file_identity_of_path: opens path for attributes only (every sharing
//     mode, so no other open refuses it; links followed) and reads it;
//     false with the system's error code left for GetLastError.
//   file_identity_of_process_image: the same for the image file the system
//     recorded for process, its name read into name (capacity units).
//   file_identity_of_information: as the first, from information a caller has
//     already read (GetFileInformationByHandle), for callers that need its
//     attributes too.
//   same_file_identity: both parts equal.
//   same_file_information: same_file_identity of two such readings.
//   format_file_identity: "<volume>-<index>", upper-case hex without leading
//     zeros, into a buffer of FILE_IDENTITY_TEXT_CAPACITY units (always fits).
//   parse_file_identity: the inverse; false for any other text (empty parts,
//     other characters, a part too large for its field).
// All but the first three make no system call.
#pragma once
#include <windows.h>

// "FFFFFFFF-FFFFFFFFFFFFFFFF" and its terminating zero.
#define FILE_IDENTITY_TEXT_CAPACITY 26

struct file_identity {
    DWORD volume;
    ULONGLONG index;
};

bool file_identity_of_handle(HANDLE file, file_identity *identity);
bool file_identity_of_path(const wchar_t *path, file_identity *identity);
bool file_identity_of_process_image(HANDLE process, wchar_t *name, DWORD capacity, file_identity *identity);
file_identity file_identity_of_information(const BY_HANDLE_FILE_INFORMATION &information);
bool same_file_identity(const file_identity &a, const file_identity &b);
bool same_file_information(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b);
void format_file_identity(const file_identity &identity, wchar_t (&text)[FILE_IDENTITY_TEXT_CAPACITY]);
bool parse_file_identity(const wchar_t *text, file_identity *identity);
