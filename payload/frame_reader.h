// How every reader of the framed form (frame_index.h) reads one frame: the
// launcher's threads, the child's first-entry read and onefile's list,
// verify and extract all go through these steps, so that they accept
// exactly the same payloads. No system calls, nothing allocated.
//
// Decoding, block by block into a buffer of the caller's (the frame's
// content size, or less for a caller that stops early):
//   frame_decoding_begin(d, context, head, head_size, record, output,
//     room): head is the frame's first bytes (FRAME_HEAD_SIZE, or all of a
//     shorter frame); checks the frame's header against its record: a zstd
//     frame (not a skippable one), no dictionary, a window of at most
//     2^FRAME_WINDOW_LOG_LIMIT bytes, and a declared content size, when it
//     declares one, equal to the record's. False when it breaks one
//     (damaged data).
//   frame_decoding_next(d, &wanted): FRAME_STEP_MORE with the bytes the
//     next step takes (the header, a block, the checksum; all within the
//     record); FRAME_STEP_DONE when the frame has ended with exactly its
//     recorded compressed size read and its recorded content size
//     produced, its checksum (when it has one) verified; one frame per
//     record, so bytes of the record left after it are damage too;
//     FRAME_STEP_DAMAGED otherwise.
//   frame_decoding_take(d, input): decodes those wanted bytes into output;
//     d->produced counts the content so far. FRAME_STEP_MORE, or
//     FRAME_STEP_DAMAGED (also for output past room or the record's size).
//   frame_decoding_begin_in_memory(d, context, frame, record, output,
//     room) and frame_decoding_step(d, &source): the same over a frame in
//     memory (frame: its first byte), source moved past what was taken.
//
// An entries frame's content, walked with the entry reader (entry_reader.h,
// the names' rules included) and checked where it may begin and end:
//   entries_frame_begin(w, content, size, open_file_size, last): the frame
//     begins at an entry's name; open_file_size is the content of the piece
//     frames that follow it (frame_pieces_after), 0 when none follow; last:
//     it is the payload's last frame.
//   entries_frame_step(w, &data, &data_size) gives the next event:
//     ENTRIES_NAME       w->reader.name is a name that passed the rules
//     ENTRIES_FILE       its size (w->reader.size) is known and its content
//                        lies in this frame
//     ENTRIES_OPEN_FILE  its size is known and its content is the pieces
//                        that follow (the frame ends here: the walk is over)
//     ENTRIES_CONTENT    data/data_size: the next bytes of the file
//     ENTRIES_FILE_END   the file is complete
//     ENTRIES_DONE       the frame ended between two entries (the walk is
//                        over; the next frame begins with a name)
//     ENTRIES_END        the end marker, at the end of the last frame
//     ENTRIES_DAMAGED    anything else: a frame ending inside a name, a
//                        size or a content, an open file where no pieces
//                        follow or of another size than theirs, the end
//                        marker before the last frame or not at its end, a
//                        name the rules refuse
//     ENTRIES_NAME_TOO_LONG  a name with no zero unit within its limit
//   The last three repeat on every later step.
// frame_pieces_after(index, i): the content of the piece frames right after
//   frame i, the size its open file must have.
#pragma once
#include "payload/entry_reader.h"
#include "payload/frame_index.h"

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

#define FRAME_WINDOW_LOG_LIMIT 27
// Enough of a frame's start for its header (ZSTD_FRAMEHEADERSIZE_MAX).
#define FRAME_HEAD_SIZE 18

enum frame_step { FRAME_STEP_MORE, FRAME_STEP_DONE, FRAME_STEP_DAMAGED };

struct frame_decoding {
    ZSTD_DCtx *context;
    size_t left;  // bytes of the record not yet read
    frame_record record;
    unsigned char *output;
    size_t room;
    size_t produced;
};

bool frame_decoding_begin(frame_decoding *d, ZSTD_DCtx *context, const unsigned char *head, size_t head_size,
                          frame_record record, unsigned char *output, size_t room);
frame_step frame_decoding_next(const frame_decoding *d, size_t *wanted);
frame_step frame_decoding_take(frame_decoding *d, const unsigned char *input);
bool frame_decoding_begin_in_memory(frame_decoding *d, ZSTD_DCtx *context, const unsigned char *frame,
                                    frame_record record, unsigned char *output, size_t room);
frame_step frame_decoding_step(frame_decoding *d, const unsigned char **source);

enum entries_event {
    ENTRIES_NAME,
    ENTRIES_FILE,
    ENTRIES_OPEN_FILE,
    ENTRIES_CONTENT,
    ENTRIES_FILE_END,
    ENTRIES_DONE,
    ENTRIES_END,
    ENTRIES_DAMAGED,
    ENTRIES_NAME_TOO_LONG,
};

struct entries_frame_walk {
    entry_reader reader;
    const unsigned char *input;
    size_t input_size;
    uint64_t open_file_size;
    bool last;
    entries_event over;  // once the walk is over: what every later step gives
    bool is_over;
};

void entries_frame_begin(entries_frame_walk *w, const unsigned char *content, size_t size, uint64_t open_file_size,
                         bool last);
entries_event entries_frame_step(entries_frame_walk *w, const unsigned char **data, size_t *data_size);
uint64_t frame_pieces_after(const frame_index &index, uint32_t i);
