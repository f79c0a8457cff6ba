// The payload resource and the one stream of its decompressed bytes.
//
// Resource 27 (RT_RCDATA) of the launcher's own file: "ZEV", one zstd frame
// (window at most 2^27, no dictionary), then trailing bytes never read. The
// frame's content is the entry sequence that extract_payload walks.
//
//   locate_payload       finds the resource; a missing one leaves it null
//   payload_frame        tests the magic; returns where the frame starts and
//                        sets *size to the bytes from there to the end
//   open_payload_stream  tests the magic, allocates the 131072-byte window and
//                        the context; returns only on success
//   read_payload_bytes   delivers exactly count (>= 1) next bytes, or ends the
//                        process: every byte once, in stream order
//   payload_bytes_possible  an upper bound of the content bytes still to
//                        come (what the input left could decode to): an entry
//                        size beyond it cannot be borne out by the data
//   finish_payload_stream  decodes the frame to its end, discarding content
//                        after what was read, so that a damaged or truncated
//                        frame (its content checksum, when it carries one,
//                        included) is found before anything runs; then
//                        close_payload_stream. Bytes after the frame are
//                        never read.
//   close_payload_stream releases the context, then the window
//   read_own_frame_index(index)  the payload's frame index (frame_index.h):
//                        true for the framed form, *index filled; false for
//                        the single-frame form; a damaged index ends the
//                        run with MESSAGE_DECODE before anything of the
//                        stream is read
//   release_payload_pages  gives back the pages that lie wholly inside the
//                        resource (nothing when it is not in the launcher's
//                        image), once the application is about to run and
//                        nothing reads the payload again (a cache start
//                        that goes on per run unpacks twice before that),
//                        so that the process keeps none of the payload
//                        while the application runs. On Windows they leave
//                        the working set (VirtualUnlock of pages that are
//                        not locked; they are the image's clean pages), under
//                        Wine, which keeps a mapped image's pages until
//                        told, they are dropped (MEM_RESET).
// Failures end the process with fatal_error (stdout, exit code 2):
// MESSAGE_NO_HEADER, MESSAGE_NO_MEMORY, MESSAGE_DECODE.
#pragma once
#include "payload/frame_index.h"

#include <stdint.h>
#include <zstd.h>

#define PAYLOAD_RESOURCE_ID 27
#define PAYLOAD_WINDOW_SIZE 131072

struct payload_stream_state {
    const unsigned char *resource_data;
    uint64_t resource_size;
    ZSTD_DCtx *context;
    ZSTD_inBuffer input;
    // Between steps: size = fill count of the window, pos = bytes delivered.
    ZSTD_outBuffer output;
};

extern payload_stream_state payload_stream;

void locate_payload(void);
const unsigned char *payload_frame(uint64_t *size);
void open_payload_stream(void);
void read_payload_bytes(void *destination, uint64_t count);
uint64_t payload_bytes_possible(void);
void finish_payload_stream(void);
void close_payload_stream(void);
bool read_own_frame_index(frame_index *index);
void release_payload_pages(void);
// The stream's two failures for the other payload readers (one copy of each
// message in the image): MESSAGE_DECODE and MESSAGE_NO_MEMORY.
[[noreturn]] void payload_decode_failed(void);
[[noreturn]] void payload_memory_failed(void);
