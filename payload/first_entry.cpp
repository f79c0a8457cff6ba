// The child's first entry name; see first_entry.h.
#define ZSTD_STATIC_LINKING_ONLY  // the block-by-block decoding functions
#include "payload/first_entry.h"
#include "payload/entry_bounds.h"
#include "payload/frame_index.h"
#include "payload/frame_reader.h"
#include "payload/payload_stream.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/report.h"

#include <stdlib.h>
#include <zstd.h>

// A name takes at most ENTRY_NAME_CAPACITY units with its zero, so it ends
// within the first NAME_BYTES of the content; the block holding its last
// unit starts there at the latest and is at most one block long.
#define NAME_BYTES (ENTRY_NAME_CAPACITY * 2)
#define FIRST_ENTRY_OUTPUT_SIZE (NAME_BYTES + ZSTD_BLOCKSIZE_MAX)

// Units of the name decoded so far: the index of its zero unit plus one, or
// 0 while it has none yet. A unit other than zero where the name's buffer
// has room only for its zero ends the process, as the parent's entry
// reader does.
static size_t name_units(const unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i + 1 < count; i += 2) {
        bool zero = bytes[i] == 0 && bytes[i + 1] == 0;
        if (zero) {
            return i / 2 + 1;
        }
        if (i / 2 + 1 >= ENTRY_NAME_CAPACITY) {
            abnormal_end("first entry name past its buffer");
        }
    }
    return 0;
}

// The framed form: the first name lies in frame 0, which must be what the
// index says it is; nothing of the stream is read before the index is
// checked.
static size_t read_from_first_frame(const frame_index &index, ZSTD_DCtx *context, unsigned char *output)
{
    const unsigned char *source = payload_stream.resource_data + index.first_frame_offset;
    frame_decoding decoding;
    if (!frame_decoding_begin_in_memory(&decoding, context, source, frame_record_at(index, 0), output,
                                        FIRST_ENTRY_OUTPUT_SIZE)) {
        payload_decode_failed();
    }
    size_t units = 0;
    while ((units = name_units(output, decoding.produced)) == 0) {
        // An entries frame holds whole entries: one that ends inside the
        // first name is damaged.
        if (frame_decoding_step(&decoding, &source) != FRAME_STEP_MORE) {
            payload_decode_failed();
        }
    }
    return units;
}

// The single-frame form, as the parent's streaming decoder reads it: a
// frame that ends inside the name goes on with the next frame.
static size_t read_from_stream(ZSTD_DCtx *context, unsigned char *output)
{
    uint64_t frame_size = 0;
    const unsigned char *frame = payload_frame(&frame_size);
    if (ZSTD_isError(ZSTD_decompressBegin(context))) {
        payload_memory_failed();
    }
    // The whole frame is in memory: each step hands the decoder exactly the
    // input it asks for (a header, a block), and the output goes on where the
    // last one ended, so earlier blocks stay its history.
    uint64_t used = 0;
    size_t produced = 0;
    size_t units = 0;
    while ((units = name_units(output, produced)) == 0) {
        size_t wanted = ZSTD_nextSrcSizeToDecompress(context);
        if (wanted == 0) {
            if (used == frame_size || ZSTD_isError(ZSTD_decompressBegin(context))) {
                payload_decode_failed();
            }
            continue;
        }
        if (wanted > frame_size - used) {
            payload_decode_failed();
        }
        size_t got = ZSTD_decompressContinue(context, output + produced, FIRST_ENTRY_OUTPUT_SIZE - produced,
                                             frame + used, wanted);
        if (ZSTD_isError(got)) {
            payload_decode_failed();
        }
        used += wanted;
        produced += got;
    }
    return units;
}

void name_first_file(wchar_t *first_file_path, const wchar_t *directory, const wchar_t *name)
{
    copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, directory);
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, L"\\");
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, name);
}

void read_first_entry_name(const wchar_t *directory, wchar_t *first_file_path)
{
    frame_index index;
    bool framed = read_own_frame_index(&index);
    ZSTD_DCtx *context = ZSTD_createDCtx();
    unsigned char *output = (unsigned char *)malloc(FIRST_ENTRY_OUTPUT_SIZE);
    if (context == NULL || output == NULL) {
        payload_memory_failed();
    }
    size_t units = framed ? read_from_first_frame(index, context, output) : read_from_stream(context, output);
    wchar_t name[ENTRY_NAME_CAPACITY];
    for (size_t i = 0; i < units; ++i) {
        name[i] = (wchar_t)(output[2 * i] | (output[2 * i + 1] << 8));
    }
    ZSTD_freeDCtx(context);
    free(output);
    if (name[0] == 0) {
        first_file_path[0] = 0;
        return;
    }
    name_first_file(first_file_path, directory, name);
}
