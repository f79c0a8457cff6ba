// Identity of a file or directory: the volume serial number and the file
// index, which stay with the object when it is renamed and differ for
// another object at the same path. A path compares texts; this compares
// objects.
//   file_identity_of_handle: reads it from an open handle; false (with the
//     system's error code left for GetLastError) when the call fails.
//   same_file_identity: both parts equal.
//   format_file_identity: "<volume>-<index>", upper-case hex without leading
//     zeros, into a buffer of FILE_IDENTITY_TEXT_CAPACITY units (always fits).
//   parse_file_identity: the inverse; false for any other text (empty parts,
//     other characters, a part too large for its field).
// The last three make no system call.
#pragma once
#include <windows.h>

// "FFFFFFFF-FFFFFFFFFFFFFFFF" and its terminating zero.
#define FILE_IDENTITY_TEXT_CAPACITY 26

struct file_identity {
    DWORD volume;
    ULONGLONG index;
};

bool file_identity_of_handle(HANDLE file, file_identity *identity);
bool same_file_identity(const file_identity &a, const file_identity &b);
void format_file_identity(const file_identity &identity, wchar_t (&text)[FILE_IDENTITY_TEXT_CAPACITY]);
bool parse_file_identity(const wchar_t *text, file_identity *identity);
