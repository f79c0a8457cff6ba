// The shape of a payload from its headers; see payload_shape.h.
#include "payload_shape.h"

#include "payload/frame_index.h"

// Frame headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>

uint64_t frame_window_bytes(const unsigned char* frame, size_t size, bool* checksum)
{
    ZSTD_frameHeader header;
    // Zero means that a complete header was parsed. A positive result asks for more bytes and an
    // error code is nonzero too, so both end as "no header". The type test turns away skippable
    // frames, which zstd also parses here.
    if (ZSTD_getFrameHeader(&header, frame, size) != 0 || header.frameType != ZSTD_frame)
        return 0;
    if (checksum)
        *checksum = header.checksumFlag != 0;
    return header.windowSize;
}

int window_log_of(uint64_t bytes)
{
    int log = 10;
    // 1024 bytes give 10 and 1025 give 11. The bound of 63 keeps the shift within the 64-bit type.
    while (log < 63 && (1ull << log) < bytes)
        ++log;
    return log;
}

bool read_payload_shape(const unsigned char* data, uint64_t size, payload_shape& shape)
{
    shape = payload_shape();
    if (size < 3 || memcmp(data, "ZEV", 3) != 0)
        return false;
    frame_index index;
    frame_index_result r = read_frame_index(data, size, &index);
    if (r == frame_index_damaged)
        return false;
    if (r == frame_index_absent) {
        shape.frames = 1;
        shape.window_bytes = frame_window_bytes(data + 3, (size_t)(size - 3), &shape.checksum);
        return shape.window_bytes != 0;
    }
    shape.framed = true;
    shape.frames = index.count;
    shape.checksum = true;
    uint64_t at = index.first_frame_offset;
    for (uint32_t i = 0; i < index.count; ++i) {
        frame_record record = frame_record_at(index, i);
        bool checked = false;
        uint64_t window = frame_window_bytes(data + at, record.compressed_size, &checked);
        if (window == 0)
            return false;
        shape.window_bytes = window > shape.window_bytes ? window : shape.window_bytes;
        shape.checksum = shape.checksum && checked;
        // The start of each frame is found by adding up the compressed sizes before it, so the
        // records have to be taken in order.
        at += record.compressed_size;
    }
    return true;
}
