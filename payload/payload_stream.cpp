// Payload resource and decompressed stream; see payload_stream.h.
#include "payload/payload_stream.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/own_resources.h"
#include "launcher/wine_host.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

payload_stream_state payload_stream;

// The last step's result: 0 once the frame is decoded, checked and flushed.
static size_t frame_left_hint = 1;

void locate_payload(void)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    if (find_own_resource(PAYLOAD_RESOURCE_ID, &data, &size) == IMAGE_RESOURCE_FOUND) {
        payload_stream.resource_data = data;
        payload_stream.resource_size = size;
    }
}

const unsigned char *payload_frame(uint64_t *size)
{
    const unsigned char *data = payload_stream.resource_data;
    if (data == NULL || payload_stream.resource_size < 3 || data[0] != 'Z' || data[1] != 'E' ||
        data[2] != 'V') {
        fatal_error(MESSAGE_NO_HEADER);
    }
    *size = payload_stream.resource_size - 3;
    return data + 3;
}

void open_payload_stream(void)
{
    uint64_t frame_size = 0;
    const unsigned char *frame = payload_frame(&frame_size);

    void *window = malloc(PAYLOAD_WINDOW_SIZE);
    if (window == NULL) {
        fatal_error(MESSAGE_NO_MEMORY);
    }
    // Library defaults: standard frames, window limit 2^27, checksums verified.
    payload_stream.context = ZSTD_createDCtx();
    if (payload_stream.context == NULL) {
        fatal_error(MESSAGE_NO_MEMORY);
    }
    payload_stream.input.src = frame;
    payload_stream.input.size = (size_t)frame_size;
    payload_stream.input.pos = 0;
    payload_stream.output.dst = window;
    frame_left_hint = 1;
    payload_stream.output.size = 0;
    payload_stream.output.pos = 0;
}

// One decompression step into the whole window; returns whether it filled
// the window completely (the library may then hold more output even with no
// input left).
static bool decompress_step(void)
{
    payload_stream.output.size = PAYLOAD_WINDOW_SIZE;
    payload_stream.output.pos = 0;
    size_t result = ZSTD_decompressStream(payload_stream.context, &payload_stream.output,
                                          &payload_stream.input);
    bool filled = payload_stream.output.pos == PAYLOAD_WINDOW_SIZE;
    if (ZSTD_isError(result)) {
        fatal_error(MESSAGE_DECODE);
    }
    frame_left_hint = result;
    payload_stream.output.size = payload_stream.output.pos;
    payload_stream.output.pos = 0;
    return filled;
}

void read_payload_bytes(void *destination, uint64_t count)
{
    unsigned char *to = (unsigned char *)destination;
    bool window_filled = false;
    for (;;) {
        size_t available = payload_stream.output.size - payload_stream.output.pos;
        while (available == 0) {
            if (payload_stream.input.pos < payload_stream.input.size || window_filled) {
                window_filled = decompress_step();
                available = payload_stream.output.size;
            } else {
                fatal_error(MESSAGE_DECODE);
            }
        }
        size_t take = count < available ? (size_t)count : available;
        memcpy(to, (const unsigned char *)payload_stream.output.dst + payload_stream.output.pos, take);
        payload_stream.output.pos += take;
        to += take;
        count -= take;
        if (count == 0) {
            return;
        }
    }
}

uint64_t payload_bytes_possible(void)
{
    // A block yields at most ZSTD_BLOCKSIZE_MAX bytes from 3 bytes of
    // input; the window and the decoder's own buffer hold a block each.
    uint64_t input_left = payload_stream.input.size - payload_stream.input.pos;
    return (input_left / 3 + 3) * 131072 + (payload_stream.output.size - payload_stream.output.pos);
}

void finish_payload_stream(void)
{
    while (frame_left_hint != 0) {
        size_t input_before = payload_stream.input.pos;
        decompress_step();
        if (payload_stream.output.size == 0 && payload_stream.input.pos == input_before) {
            fatal_error(MESSAGE_DECODE);  // the frame ends before its end
        }
    }
    close_payload_stream();
}

void release_payload_pages(void)
{
    const uintptr_t page = 4096;  // x64's page size
    uintptr_t from = (uintptr_t)payload_stream.resource_data;
    uintptr_t start = (from + page - 1) & ~(page - 1);
    uintptr_t end = (from + (uintptr_t)payload_stream.resource_size) & ~(page - 1);
    if (from == 0) {
        return;
    }
    if (end <= start) {
        return;
    }
    // Only the image's own pages, which the system can read again from the
    // file: a payload in other memory (a test's) keeps its bytes.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery((void *)start, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE) {
        return;
    }
    // Both calls only ever give pages back: their results are not needed.
    VirtualUnlock((void *)start, end - start);
    if (running_under_wine()) {
        VirtualAlloc((void *)start, end - start, MEM_RESET, PAGE_NOACCESS);
    }
}

void close_payload_stream(void)
{
    ZSTD_freeDCtx(payload_stream.context);
    payload_stream.context = NULL;
    free(payload_stream.output.dst);
    payload_stream.output.dst = NULL;
}

bool read_own_frame_index(frame_index *index)
{
    frame_index_result found = read_frame_index(payload_stream.resource_data, payload_stream.resource_size, index);
    if (found == frame_index_damaged) {
        payload_decode_failed();
    }
    return found == frame_index_read;
}

void payload_decode_failed(void)
{
    fatal_error(MESSAGE_DECODE);
}

void payload_memory_failed(void)
{
    fatal_error(MESSAGE_NO_MEMORY);
}
