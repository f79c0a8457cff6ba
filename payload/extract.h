// File extraction of the single-frame form (the framed form is
// frame_decode.h's, which calls this for the other), and the writing of an
// entry's file that both forms share. The entries: UTF-16LE name, zero unit,
// 64-bit little-endian size, content; an empty name ends the sequence.
//
// extract_payload (parent role) makes the target directory with the first
// entry (make_target_directory: this run's own, or the run ends there),
// and writes every entry below it, each file new, creating directories on
// the way, in chunks of at most 32768 bytes, then finishes the stream at the
// end marker (finish_payload_stream). first_file_path is set once, from the
// first entry (target_dir + "\" + name); the child reads it with
// read_first_entry_name. The entries are read with entry_reader.h, as
// onefile reads them: a name that could leave the target directory or that
// the file system reads differently (entry_names.h) is refused as damaged
// data (decode message, exit code 2) before anything is written for it.
// It returns false for a full disk, with entry_path naming the file (the
// caller removes what was written and ends with the free-space message);
// true once every entry is written.
//
// What both forms share, for any of the unpacking threads:
//   make_target_directory(): makes target_dir this run's own and holds it
//     (create_target_directory), arms the clean-up (arm_cleanup,
//     stop_state.h) and takes what the caller may still write on its volume
//     as the one count that reserve_entry_space takes from; or ends the
//     run with the open message for target_dir. The main thread, once,
//     before anything of any entry is written.
//   reserve_entry_space(size): takes a file's size (in whole allocation
//     units) from that count, atomically, before the file is begun, so that
//     threads writing at once cannot together pass what is free; false when
//     it does not fit. True when the system could not tell the free space.
//   create_entry_file(name, length): the entry's file, made new (a file or
//     link already in its place, or an earlier entry whose name differs
//     only in letter case, is the failure) relative to the held target
//     directory, never through a path (files/create_below.h), the
//     directories on the way made with the protected rights;
//     INVALID_HANDLE_VALUE when it cannot be made (the open message).
//   write_entry_bytes(file, data, size) at the file's position, and
//     write_entry_bytes_at(file, offset, data, size) at offset (NtWriteFile,
//     no completion posted): 0, or the error of that very write, where a
//     write the system reports done but short is ERROR_DISK_FULL.
//   disk_full_code(code): whether a write's error is a full disk (then the
//     run ends with the free-space message, not the write failure's).
// In the program form (build_program_module) the first file is held from
// its writing until the program has started from it (first_file_hold: read
// access, sharing read only, so that nobody writes, renames or deletes it
// meanwhile), and first_file_written is its identity read on the handle it
// was written through (first_file_written_known false when that read
// failed); first_file_hold stays INVALID_HANDLE_VALUE when it cannot be
// opened again (someone else has it open for writing, say), which the launch
// then refuses. hold_first_file(written) closes the handle the first file
// was written through and holds it so, opened relative to the held target
// directory; end_entry_file(file, first) closes the handle an entry was
// written through, holding the file instead when it is the first and the
// build is in the program form. release_first_file closes the hold (no
// effect when nothing is held); only the main thread calls these, and the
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

void make_target_directory(void);
bool reserve_entry_space(uint64_t size);
HANDLE create_entry_file(const wchar_t *name, size_t length);
DWORD write_entry_bytes(HANDLE file, const unsigned char *data, size_t size);
DWORD write_entry_bytes_at(HANDLE file, uint64_t offset, const unsigned char *data, size_t size);
bool disk_full_code(DWORD code);
void hold_first_file(HANDLE written);
void end_entry_file(HANDLE file, bool first);
// The write failure's report (MESSAGE_UNPACK with code), exit code 2.
[[noreturn]] void unpack_write_failed(DWORD code);
// A name with no zero unit within its buffer: the silent end.
[[noreturn]] void entry_name_past_buffer(void);
