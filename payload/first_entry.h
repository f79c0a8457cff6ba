// The child's one look into the payload: the first entry's name, which names
// the module to load (the parent unpacked the same payload and refused it,
// before starting the child, if any name was damaged or led outside the
// target directory).
//
// read_first_entry_name decodes only the start of the payload's frame, block
// by block, into an output buffer of its own that is just large enough for
// the longest name plus one block, never into a buffer the size of the
// frame's window; it then sets first_file_path to target_dir + "\" + name and
// releases the decoding context and the buffer before it returns, so that
// none of it is held while the application runs. An end marker in place of
// the first name leaves first_file_path empty.
// Reads payload_stream.resource_data and resource_size (locate_payload).
// Failures, as the stream reader's: no "ZEV" header (MESSAGE_NO_HEADER), no
// memory (MESSAGE_NO_MEMORY), a frame that does not decode or ends inside
// the name (MESSAGE_DECODE), each on stdout with exit code 2; a name of 1024
// units or more, or a path past FIRST_FILE_PATH_CAPACITY, ends the process
// silently.
#pragma once

void read_first_entry_name(void);
