// File extraction: walks the payload's entries (UTF-16LE name, zero unit,
// 64-bit little-endian size, content; an empty name ends the sequence).
//
// extract_payload (parent role) makes the target
// directory with the first entry (create_target_directory: this run's own, or
// the run ends there), then sets cleanup_armed, and writes every entry to
// target_dir + "\" + name (names used unchanged), each file new (CREATE_NEW:
// a file or link already in its place is the open failure), creating
// directories on the way, in chunks of at most 32768 bytes, then finishes the
// stream at the end marker (finish_payload_stream). first_file_path is set
// once, from the first entry; the child reads it with read_first_entry_name.
// The entries are read with entry_reader.h, as onefile reads them: a name
// that could leave the target directory or that the file system reads
// differently (entry_names.h) is refused as damaged data (decode message,
// exit code 2) before anything is written for it. Before each file it checks
// that the file fits in the free space of the target's volume: one that does
// not (or a write that finds the disk full) removes what the run wrote
// (cleanup_target) and ends with the free-space message (stderr, exit 2).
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
// Read by the clean-up, also on the console handler's thread; only ever goes
// from clear to set, once the target directory is this run's.
extern volatile bool cleanup_armed;

void extract_payload(void);
