// Payload resource and decompressed stream; see payload_stream.h.
#include "payload/payload_stream.h"
#include "launcher/messages.h"
#include "launcher/report.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

payload_stream_state payload_stream;

void locate_payload(void)
{
    HRSRC resource = FindResourceA(NULL, MAKEINTRESOURCEA(PAYLOAD_RESOURCE_ID), (LPCSTR)RT_RCDATA);
    if (resource == NULL) {
        return;
    }
    HGLOBAL loaded = LoadResource(NULL, resource);
    payload_stream.resource_data = (const unsigned char *)LockResource(loaded);
    payload_stream.resource_size = SizeofResource(NULL, resource);
    if (payload_stream.resource_data == NULL) {
        payload_stream.resource_size = 0;
    }
}

void open_payload_stream(void)
{
    const unsigned char *data = payload_stream.resource_data;
    if (data == NULL || payload_stream.resource_size < 3 || data[0] != 'Z' || data[1] != 'E' ||
        data[2] != 'V') {
        fatal_error(MESSAGE_NO_HEADER);
    }
    payload_stream.resource_data = data + 3;

    void *window = malloc(PAYLOAD_WINDOW_SIZE);
    if (window == NULL) {
        fatal_error(MESSAGE_NO_MEMORY);
    }
    // Library defaults: standard frames, window limit 2^27, checksums verified.
    payload_stream.context = ZSTD_createDCtx();
    if (payload_stream.context == NULL) {
        fatal_error(MESSAGE_NO_MEMORY);
    }
    payload_stream.input.src = payload_stream.resource_data;
    payload_stream.input.size = (size_t)(payload_stream.resource_size - 3);
    payload_stream.input.pos = 0;
    payload_stream.output.dst = window;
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

void close_payload_stream(void)
{
    ZSTD_freeDCtx(payload_stream.context);
    payload_stream.context = NULL;
    free(payload_stream.output.dst);
    payload_stream.output.dst = NULL;
}
