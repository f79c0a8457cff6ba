// The entry stream of a payload, read as a pure function over the bytes
// handed to it (no system calls, nothing allocated): the launcher's unpacking
// and onefile's list, verify and extract read every payload with it, so that
// they take the same entries and refuse the same names.
//
// Stream: per entry a name (UTF-16LE units, then a zero unit), its size
// (64-bit little-endian), its content; an empty name ends the stream.
// Input comes in pieces of any size (a byte at a time included);
// entry_reader_step consumes from *input / *input_size up to the next event:
//   ENTRY_STEP_MORE     all input consumed, no event pending
//   ENTRY_STEP_NAME     a name is complete and passed check_entry_name:
//                       reader.name[0..name_length) (zero-terminated)
//   ENTRY_STEP_SIZE     its size is known: reader.size
//   ENTRY_STEP_CONTENT  *content / *content_size: the next content bytes,
//                       pointing into the input (never empty)
//   ENTRY_STEP_FILE_END the entry's content is complete (also right after
//                       ENTRY_STEP_SIZE of an empty entry)
//   ENTRY_STEP_END      the end marker; nothing may follow
//   ENTRY_STEP_FAULT    reader.fault says why; every later step repeats it
// Faults: ENTRY_FAULT_NAME_TOO_LONG (no zero unit within ENTRY_NAME_LIMIT
// units), ENTRY_FAULT_NAME (reader.name_fault, reader.name holding the name),
// ENTRY_FAULT_AFTER_END (bytes after the end marker).
// entry_reader_wanted gives the bytes the next event needs at least, so a
// caller that pulls from a stream can read just those: 2 within a name, what
// is left of a size, what is left of the content; 0 after the end or a fault.
#pragma once
#include "payload/entry_names.h"

#include <stddef.h>
#include <stdint.h>

enum entry_step {
    ENTRY_STEP_MORE,
    ENTRY_STEP_NAME,
    ENTRY_STEP_SIZE,
    ENTRY_STEP_CONTENT,
    ENTRY_STEP_FILE_END,
    ENTRY_STEP_END,
    ENTRY_STEP_FAULT,
};

enum entry_fault {
    ENTRY_FAULT_NONE,
    ENTRY_FAULT_NAME_TOO_LONG,
    ENTRY_FAULT_NAME,
    ENTRY_FAULT_AFTER_END,
};

struct entry_reader {
    int state;
    entry_unit name[ENTRY_NAME_LIMIT + 1];
    size_t name_length;
    unsigned char pending[8];  // a name unit's low byte, or the size so far
    unsigned pending_count;
    uint64_t size, remaining;
    entry_fault fault;
    entry_name_fault name_fault;
};

void entry_reader_start(entry_reader *reader);
entry_step entry_reader_step(entry_reader *reader, const unsigned char **input, size_t *input_size,
                             const unsigned char **content, size_t *content_size);
uint64_t entry_reader_wanted(const entry_reader *reader);
// Whether the end marker has been read (and nothing after it).
bool entry_reader_ended(const entry_reader *reader);
// Where the reader stands between steps, for a caller that checks where its
// pieces of input may begin or end: at an entry's start (nothing of a name
// read yet), or inside a file's content with *left bytes (1 or more) to come.
bool entry_reader_at_entry_start(const entry_reader *reader);
bool entry_reader_in_content(const entry_reader *reader, uint64_t *left);
