// File extraction: walks the payload's entries (UTF-16LE name, zero unit,
// 64-bit little-endian size, content; an empty name ends the sequence).
//
// extract_payload(child_role) first sets cleanup_armed. In the parent role it
// writes every entry to target_dir + "\" + name (names used unchanged),
// creating directories on the way, in chunks of at most 32768 bytes, then
// closes the stream at the end marker. In the child role it only decodes the
// first name and records first_file_path; nothing is created or written.
// first_file_path is set once, from the first entry, in both roles.
// A name with a ".." component is refused as damaged data (decode message,
// exit code 2) before anything is written for it.
// Failures: an open failure ("Error, failed to open '<path>' for writing.")
// and a write failure (system-error report) on stderr, exit code 2; a name,
// entry_path or first_file_path past its capacity ends the process silently.
#pragma once

#define ENTRY_NAME_CAPACITY 1024
#define ENTRY_PATH_CAPACITY 4096
#define FIRST_FILE_PATH_CAPACITY 1024
#define COPY_BUFFER_SIZE 32768

extern wchar_t entry_name[ENTRY_NAME_CAPACITY];
extern wchar_t entry_path[ENTRY_PATH_CAPACITY];
extern wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
// Read by the clean-up, also on the console handler's thread; only ever goes
// from clear to set.
extern volatile bool cleanup_armed;

void extract_payload(bool child_role);
