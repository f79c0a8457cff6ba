// How every reader reads one frame of the framed form; see frame_reader.h.
#define ZSTD_STATIC_LINKING_ONLY  // frame headers and the block-by-block decoding
#include "payload/frame_reader.h"

#include <zstd.h>

bool frame_decoding_begin(frame_decoding *d, ZSTD_DCtx *context, const unsigned char *head, size_t head_size,
                          frame_record record, unsigned char *output, size_t room)
{
    d->context = context;
    d->left = record.compressed_size;
    d->record = record;
    d->output = output;
    d->room = room;
    d->produced = 0;
    // The block-by-block calls keep no window limit of their own (the
    // output holds all history), so the header is held to the limit here.
    ZSTD_frameHeader header;
    if (head_size > d->left || ZSTD_getFrameHeader(&header, head, head_size) != 0 ||
        header.frameType != ZSTD_frame || header.dictID != 0 ||
        header.windowSize > (1ull << FRAME_WINDOW_LOG_LIMIT) ||
        (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != record.content_size)) {
        return false;
    }
    return !ZSTD_isError(ZSTD_decompressBegin(context));
}

frame_step frame_decoding_next(const frame_decoding *d, size_t *wanted)
{
    *wanted = ZSTD_nextSrcSizeToDecompress(d->context);
    if (*wanted == 0) {
        // The frame has ended: where its record says, with all its content.
        return d->left == 0 && d->produced == d->record.content_size ? FRAME_STEP_DONE : FRAME_STEP_DAMAGED;
    }
    return *wanted <= d->left ? FRAME_STEP_MORE : FRAME_STEP_DAMAGED;
}

frame_step frame_decoding_take(frame_decoding *d, const unsigned char *input)
{
    size_t wanted = ZSTD_nextSrcSizeToDecompress(d->context);
    size_t got = ZSTD_decompressContinue(d->context, d->output + d->produced, d->room - d->produced, input, wanted);
    if (ZSTD_isError(got) || got > d->record.content_size - d->produced) {
        return FRAME_STEP_DAMAGED;
    }
    d->left -= wanted;
    d->produced += got;
    return FRAME_STEP_MORE;
}

bool frame_decoding_begin_in_memory(frame_decoding *d, ZSTD_DCtx *context, const unsigned char *frame,
                                    frame_record record, unsigned char *output, size_t room)
{
    size_t head = record.compressed_size < FRAME_HEAD_SIZE ? record.compressed_size : FRAME_HEAD_SIZE;
    return frame_decoding_begin(d, context, frame, head, record, output, room);
}

frame_step frame_decoding_step(frame_decoding *d, const unsigned char **source)
{
    size_t wanted = 0;
    frame_step step = frame_decoding_next(d, &wanted);
    if (step != FRAME_STEP_MORE) {
        return step;
    }
    step = frame_decoding_take(d, *source);
    *source += wanted;
    return step;
}

void entries_frame_begin(entries_frame_walk *w, const unsigned char *content, size_t size, uint64_t open_file_size,
                         bool last)
{
    entry_reader_start(&w->reader);
    w->input = content;
    w->input_size = size;
    w->open_file_size = open_file_size;
    w->last = last;
    w->is_over = false;
    w->over = ENTRIES_DONE;
}

static entries_event end_walk(entries_frame_walk *w, entries_event event)
{
    w->is_over = true;
    w->over = event;
    return event;
}

entries_event entries_frame_step(entries_frame_walk *w, const unsigned char **data, size_t *data_size)
{
    if (w->is_over) {
        return w->over;
    }
    switch (entry_reader_step(&w->reader, &w->input, &w->input_size, data, data_size)) {
    case ENTRY_STEP_MORE:
        // Entries end with the frame; the next frame begins with a name.
        return end_walk(w, entry_reader_at_entry_start(&w->reader) && w->open_file_size == 0 && !w->last
                               ? ENTRIES_DONE
                               : ENTRIES_DAMAGED);
    case ENTRY_STEP_NAME:
        return ENTRIES_NAME;
    case ENTRY_STEP_SIZE:
        // The open file (its content in the pieces that follow) only right
        // at the frame's end; any other content within the frame.
        if (w->input_size == 0 && w->open_file_size > 0) {
            return end_walk(w, w->reader.size == w->open_file_size ? ENTRIES_OPEN_FILE : ENTRIES_DAMAGED);
        }
        return w->reader.size <= w->input_size ? ENTRIES_FILE : end_walk(w, ENTRIES_DAMAGED);
    case ENTRY_STEP_CONTENT:
        return ENTRIES_CONTENT;
    case ENTRY_STEP_FILE_END:
        return ENTRIES_FILE_END;
    case ENTRY_STEP_END:
        // The end marker ends the last frame.
        return end_walk(w, w->input_size == 0 && w->last ? ENTRIES_END : ENTRIES_DAMAGED);
    case ENTRY_STEP_FAULT:
        break;
    }
    return end_walk(w, w->reader.fault == ENTRY_FAULT_NAME_TOO_LONG ? ENTRIES_NAME_TOO_LONG : ENTRIES_DAMAGED);
}

uint64_t frame_pieces_after(const frame_index &index, uint32_t i)
{
    uint64_t total = 0;
    for (uint32_t j = i + 1; j < index.count; ++j) {
        frame_record record = frame_record_at(index, j);
        if (record.kind != FRAME_KIND_PIECE) {
            break;
        }
        total += record.content_size;
    }
    return total;
}
