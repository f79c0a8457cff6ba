// File extraction of the single-frame form (the framed form is
// frame_decode.h's, which calls this for the other). The entries: UTF-16LE
// name, zero unit, 64-bit little-endian size, content; an empty name ends
// the sequence.
//
// extract_payload(sink) (parent role) walks the entries of the open payload
// stream and hands each to the sink (entry_sink.h): the first entry makes
// the target directory (this run's own, or the run ends there) and names
// the first file; every entry is written below it, each file new, creating
// directories on the way, in chunks of at most 32768 bytes; the stream is
// finished at the end marker (finish_payload_stream). The entries are read
// with entry_reader.h, as onefile reads them: a name that could leave the
// target directory or that the file system reads differently
// (entry_names.h) is refused as damaged data (decode message, exit code 2)
// before anything is written for it. It returns false for a full disk,
// with the sink's entry_path naming the file (the caller removes what was
// written and ends with the free-space message); true once every entry is
// written. Other failures end the run as the sink reports them; a name
// past its buffer ends the process silently.
#pragma once
#include "payload/entry_sink.h"

#define COPY_BUFFER_SIZE 32768

bool extract_payload(entry_sink *sink);
// A name with no zero unit within its buffer: the silent end.
[[noreturn]] void entry_name_past_buffer(void);
