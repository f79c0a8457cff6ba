// Where the unpacked entries go: the file side that both payload forms
// share (the single-frame walk, extract.h; the framed form's threads,
// frame_decode.h), with one way of failing.
//
// An entry_sink is one unpacking's: begin_unpacking(sink, directory,
// target, first_file_path, first) sets it up for the directory named
// directory, which target is to hold (paths/directories.h), first_file_path
// and first the run's first file; nothing of it is made yet. Its fields
// are written here only: the free-space count by make_target_directory and
// reserve_entry_space, entry_path by report_sink_failure.
//
// open_entry(sink, cursor, name, length, size, first, path, file): path (the
//   caller's ENTRY_PATH_CAPACITY units) becomes directory + "\" + name, for
//   messages. The first entry (first: the main thread's first entry of the
//   payload, before anything else of any entry is written) names the first
//   file (name_first_file, first_entry.h) and makes the target directory:
//   this run's own and held (create_target_directory), the clean-up armed
//   (stop_state.h), and what the caller may still write on its volume taken
//   as the one count that every file's size comes off; a directory that
//   cannot be made ends the run with the open message for directory. Then
//   the entry's size (in whole allocation units) comes off that count,
//   atomically, so that threads writing at once cannot together pass what
//   is free (no count kept when the system could not tell the free space),
//   and its file is made new (a file or link already in its place, or an
//   earlier entry whose name differs only in letter case, is the failure)
//   relative to the held target directory, never through a path, each
//   folder on the way opened relative to the one above it without following
//   a link (files/create_below.h; cursor is the calling thread's, which it
//   closes before the directory is deleted or moved), the folders made with
//   the protected rights. sink_done with *file open for writing, or
//   sink_no_space (nothing made), sink_not_opened, or sink_stopped when the
//   clean-up has let the target directory go meanwhile (a stop event: the
//   caller stops too, nothing made).
// write_entry(file, data, size, error) at the file's position, and
//   write_entry_at(file, offset, data, size, error) at offset (NtWriteFile,
//   no completion posted): sink_done, counted for the progress window
//   (progress/progress_bytes.h); sink_no_space for a full disk (an error
//   saying so, or a write the system reports done but short); else
//   sink_not_written with the write's own error in *error. The caller
//   closes the file when it gives up on it.
// close_entry(sink, file, first): closes the handle an entry was written
//   through; in the program form (build_program_module) the first file is
//   held instead (hold_first_file).
// report_sink_failure(sink, result, error, path): the one report of every
//   failure above, for either form: sink_not_opened ends the run with
//   "Error, failed to open '<path>' for writing." (stderr, exit code 2),
//   sink_not_written with the write failure's system-error report (exit
//   code 2), sink_stopped with the main thread's halt (stop_state.h);
//   sink_no_space puts path in entry_path and returns false, so
//   that the caller removes what was written and ends with the free-space
//   message; sink_done returns true.
//
// The first file in the program form is held from its writing until the
// program has started from it (first_file_hold: read access, sharing read
// only, so that nobody writes, renames or deletes it meanwhile), and
// written is its identity read on the handle it was written through
// (written_known false when that read failed); hold stays NULL when it
// cannot be opened again (someone else has it open for writing, say),
// which the launch then refuses. Written only
// here: hold_first_file(sink, written) closes the handle the first file
// was written through and holds it so, opened relative to the held target
// directory; take_first_file_hold(first, held) makes held (a handle of the
// caller's, on the file to start) the hold; release_first_file(first)
// closes the hold (no effect when nothing is held). Only the main thread
// calls these, and the main thread's halt on a stop event closes the hold
// too (close_on_halt). A path past its capacity ends the process silently.
#pragma once
#include "files/create_below.h"
#include "files/file_identity.h"
#include "paths/directories.h"
#include "payload/entry_bounds.h"

#include <windows.h>
#include <stdint.h>

struct first_file_hold {
    HANDLE hold;  // NULL while nothing is held
    file_identity written;
    bool written_known;
};

struct entry_sink {
    const wchar_t *directory;
    target_directory *target;
    wchar_t *first_file_path;  // FIRST_FILE_PATH_CAPACITY units
    first_file_hold *first;
    // The file that did not fit, for the free-space message.
    wchar_t entry_path[ENTRY_PATH_CAPACITY];
    // What the run may still write on the target's volume, taken by every
    // file before it is begun; made by the main thread before any thread
    // writes.
    volatile LONG64 space_left;
    bool space_known;
    uint64_t allocation_unit;
};

enum sink_result { sink_done, sink_no_space, sink_not_opened, sink_not_written, sink_stopped };

void begin_unpacking(entry_sink *sink, const wchar_t *directory, target_directory *target, wchar_t *first_file_path,
                     first_file_hold *first);
sink_result open_entry(entry_sink *sink, folder_cursor *cursor, const wchar_t *name, size_t length, uint64_t size,
                       bool first, wchar_t *path, HANDLE *file);
sink_result write_entry(HANDLE file, const unsigned char *data, size_t size, DWORD *error);
sink_result write_entry_at(HANDLE file, uint64_t offset, const unsigned char *data, size_t size, DWORD *error);
void close_entry(entry_sink *sink, HANDLE file, bool first);
bool report_sink_failure(entry_sink *sink, sink_result result, DWORD error, const wchar_t *path);

void hold_first_file(entry_sink *sink, HANDLE written);
void take_first_file_hold(first_file_hold *first, HANDLE held);
void release_first_file(first_file_hold *first);
