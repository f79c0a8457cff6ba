// Unpacking of a payload in the framed form (payload/frame_index.h) on
// several threads (parent role).
//
// unpack_payload(sink): the parent role's unpacking, once the payload stream
// is open, into the sink (entry_sink.h, begun for the target directory): a
// payload in the framed form is unpacked here, one with an index that
// breaks the layout ends the run with MESSAGE_DECODE, and the single-frame
// form goes to extract_payload (extract.h). Both read entries with
// entry_reader.h (the same name rules and refusals) and hand every file to
// the sink, which checks before each that it fits in the free space of the
// target's volume. Returns false for a full disk (the file that would not
// fit, or a write that found the disk full), with the sink's entry_path
// naming that file and nothing of the run left open but the program's held
// first file (release_first_file), so that
// the caller removes what was written and ends with the free-space message;
// true once every entry is written.
// Framed: every frame is read by the steps that every reader of the
// payload shares (frame_reader.h: one zstd frame per record, exactly as
// long as its record, a window of at most 2^27, its content size, where its
// entries begin and end), so that onefile's verify accepts exactly what
// this unpacks. The main thread decodes the first frame itself: the first
// entry names the first file and makes the target directory (entry_sink.h:
// made, held and the clean-up armed), so nothing
// of any frame is written before the directory is this run's own. The
// other frames are then decoded by up to one thread per processor the
// process may run on, no more than there are frames left, and no more than
// the memory limit allows (each thread holds one decoder and a buffer of
// the largest frame, all of them within 24 MiB, so that the parent stays
// below 32 MiB): an entries frame is decoded whole into that buffer and its
// files are written from it, the open file at its end is created; a piece
// is decoded block by block into the buffer and written into that file at
// its offset, in slices of 1 MiB as they are decoded (while the cache still
// holds them), by whichever thread decoded it. Every file is made relative
// to the held target directory and its size reserved from the free space
// first (entry_sink.h). Every frame is decoded to its end and checked (its
// content checksum when it has one) before this returns, so a damaged
// frame anywhere ends the run before the application starts.
// Failures end the process as the single-frame walk's do, with the same
// messages: the one of the frame earliest in the payload that failed
// (MESSAGE_DECODE on stdout, the silent end of a name past its buffer,
// MESSAGE_NO_MEMORY, or what the sink reports: the open message, the write
// failure; a full disk is returned as above), once every thread has
// stopped. The unpacking's state is its own, made afresh by each call and
// handed to its threads. A stop event ends every
// thread's work at its next file or frame; the main thread then closes what
// is open and halts (halt_if_stopping).
#pragma once
#include "payload/entry_sink.h"
#include "payload/frame_index.h"

bool unpack_payload(entry_sink *sink);
