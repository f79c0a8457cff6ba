// The payload resource and the one stream of its decompressed bytes.
//
// Resource 27 (RT_RCDATA) of the launcher's own file: "ZEV", one zstd frame
// (window at most 2^27, no dictionary), then trailing bytes never read. The
// frame's content is the entry sequence that extract_payload walks.
//
//   locate_payload       finds the resource; a missing one leaves it null
//   open_payload_stream  tests the magic, allocates the 131072-byte window and
//                        the context; returns only on success
//   read_payload_bytes   delivers exactly count (>= 1) next bytes, or ends the
//                        process: every byte once, in stream order
//   close_payload_stream releases the context, then the window
// Failures end the process with fatal_error (stdout, exit code 2):
// MESSAGE_NO_HEADER, MESSAGE_NO_MEMORY, MESSAGE_DECODE.
#pragma once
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
void open_payload_stream(void);
void read_payload_bytes(void *destination, uint64_t count);
void close_payload_stream(void);
