// File extraction of the single-frame form (the framed form is
// frame_decode.h's, which calls this for the other): walks the payload's entries (UTF-16LE name, zero unit,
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
// The entries are read with entry_reader.h, as onefile reads them: a name
// that could leave the target directory or that the file system reads
// differently (entry_names.h) is refused as damaged data (decode message,
// exit code 2) before anything is written for it. Before each file it checks
// that the file fits in the free space of the target's volume: one that does
// not, or a write that finds the disk full, makes it return false with
// entry_path naming the file (the caller removes what was written and ends
// with the free-space message); true once every entry is written.
// In the program form (build_program_module) the first file is held from
// its writing until the program has started from it (first_file_hold: read
// access, sharing read only, so that nobody writes, renames or deletes it
// meanwhile), and first_file_written is its identity read on the handle it
// was written through (first_file_written_known false when that read
// failed); first_file_hold stays INVALID_HANDLE_VALUE when it cannot be
// opened again (someone else has it open for writing, say), which the launch
// then refuses. release_first_file closes it
// (no effect when nothing is held); only the main thread calls it, and the
// main thread's halt on a stop event closes it too (close_on_halt).
// Failures: an open failure ("Error, failed to open '<path>' for writing.")
// and a write failure (system-error report) on stderr, exit code 2; a name,
// entry_path or first_file_path past its capacity ends the process silently.
#pragma once
#include "files/file_identity.h"
#include "payload/entry_bounds.h"

#include <windows.h>
#include <stdint.h>

#define COPY_BUFFER_SIZE 32768

extern wchar_t entry_path[ENTRY_PATH_CAPACITY];
extern HANDLE first_file_hold;
extern file_identity first_file_written;
extern bool first_file_written_known;

bool extract_payload(void);
void release_first_file(void);

// For the framed payload's unpacking threads (frame_decode.h):
// ensure_entry_directory makes the directory that is to hold path (one
// thread at a time); make_target_directory makes target_dir this run's own
// and arms the clean-up, or ends the run with the open message for
// entry_path; hold_first_file (main thread, program form) closes the handle
// the first file was written through and holds it as described above, by
// entry_path; end_entry_file closes the handle an entry was written
// through, holding the file instead when it is the first and the build is
// in the program form.
void ensure_entry_directory(const wchar_t *path);
void make_target_directory(void);
void hold_first_file(HANDLE written);
void end_entry_file(HANDLE file, bool first);
// fits_in_free_space: whether a file of size bytes fits in the free space
// of target_dir's volume (true when the system cannot tell); disk_full_code:
// whether a write failed for a full disk (then the run ends with the
// free-space message, not the write failure's).
bool fits_in_free_space(uint64_t size);
bool disk_full_code(DWORD code);
// The write failure's report (MESSAGE_UNPACK with code), exit code 2.
[[noreturn]] void unpack_write_failed(DWORD code);
// A name with no zero unit within its buffer: the silent end.
[[noreturn]] void entry_name_past_buffer(void);
