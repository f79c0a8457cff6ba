// The child's first entry name; see first_entry.h.
#define ZSTD_STATIC_LINKING_ONLY  // the block-by-block decoding functions
#include "payload/first_entry.h"
#include "payload/entry_bounds.h"
#include "payload/payload_stream.h"
#include "paths/path_template.h"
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
// 0 while it has none yet. More than ENTRY_NAME_CAPACITY units without a
// zero ends the process, as the parent's entry walk does.
static size_t name_units(const unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i + 1 < count; i += 2) {
        if (i / 2 >= ENTRY_NAME_CAPACITY) {
            abnormal_end("first entry name past its buffer");
        }
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            return i / 2 + 1;
        }
    }
    return 0;
}

void read_first_entry_name(void)
{
    uint64_t frame_size = 0;
    const unsigned char *frame = payload_frame(&frame_size);
    ZSTD_DCtx *context = ZSTD_createDCtx();
    unsigned char *output = (unsigned char *)malloc(FIRST_ENTRY_OUTPUT_SIZE);
    if (context == NULL || output == NULL) {
        payload_memory_failed();
    }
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
            // A frame ended inside the name; the stream goes on with the
            // next frame, as the parent's streaming decoder does.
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
    wchar_t name[ENTRY_NAME_CAPACITY];
    for (size_t i = 0; i < units; ++i) {
        name[i] = (wchar_t)(output[2 * i] | (output[2 * i + 1] << 8));
    }
    ZSTD_freeDCtx(context);
    free(output);
    if (name[0] == 0) {
        return;
    }
    copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, target_dir);
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, L"\\");
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, name);
}
