// The child's one look into the payload: the first entry's name, which names
// the module to load (the parent unpacked the same payload and refused it,
// before starting the child, if any name was damaged or led outside the
// target directory).
//
// read_first_entry_name(directory, first_file_path) decodes only the start
// of the payload's frame, block by block, into an output buffer of its own
// that is just large enough for the longest name plus one block, never into
// a buffer the size of the frame's window; it then names the first file
// (below) in directory and releases the decoding context and the buffer
// before it returns, so that none of it is held while the application runs.
// An end marker in place of the first name leaves first_file_path empty.
// Reads payload_stream.resource_data and resource_size (locate_payload).
// Failures, as the stream reader's: no "ZEV" header (MESSAGE_NO_HEADER), no
// memory (MESSAGE_NO_MEMORY), a frame that does not decode or ends inside
// the name (MESSAGE_DECODE), each on stdout with exit code 2; a name of 1024
// units or more, or a path past FIRST_FILE_PATH_CAPACITY, ends the process
// silently.
//
// name_first_file(first_file_path, directory, name): first_file_path (of
// FIRST_FILE_PATH_CAPACITY units) becomes directory + "\" + name, or the
// process ends silently. This file is the one writer of the run's first
// file path: the child's read above, the unpacking's first entry
// (entry_sink.h) and a cache start's module in its cache directory all
// name it through here.
#pragma once
#include "payload/entry_bounds.h"

void read_first_entry_name(const wchar_t *directory, wchar_t *first_file_path);
void name_first_file(wchar_t *first_file_path, const wchar_t *directory, const wchar_t *name);
