// File extraction: walks the payload's entries (UTF-16LE name, zero unit,
// 64-bit little-endian size, content; an empty name ends the sequence).
//
// extract_payload (parent role) makes the target
// directory with the first entry (create_target_directory: this run's own, or
// the run ends there), then arms the clean-up (arm_cleanup, stop_state.h), and writes every entry to
// target_dir + "\" + name (names used unchanged), each file new (CREATE_NEW:
// a file or link already in its place is the open failure), creating
// directories on the way, in chunks of at most 32768 bytes, then finishes the
// stream at the end marker (finish_payload_stream). first_file_path is set
// once, from the first entry; the child reads it with read_first_entry_name.
// A name that could leave the target directory or that the file system reads
// differently (entry_names.h) is refused as damaged data (decode message,
// exit code 2) before anything is written for it.
// Failures: an open failure ("Error, failed to open '<path>' for writing.")
// and a write failure (system-error report) on stderr, exit code 2; a name,
// entry_path or first_file_path past its capacity ends the process silently.
#pragma once

#define ENTRY_NAME_CAPACITY 1024
#define ENTRY_PATH_CAPACITY 4096
#define FIRST_FILE_PATH_CAPACITY 1024
#define COPY_BUFFER_SIZE 32768

extern wchar_t entry_path[ENTRY_PATH_CAPACITY];
extern wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];

void extract_payload(void);
