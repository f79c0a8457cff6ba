// What a payload is made of, read from its headers alone (no decoding): its
// form, its frames, the largest window they declare and whether every
// frame carries a content checksum. Pure: no system calls.
//
// The window is what the launcher decodes with: it refuses a frame that
// declares more than 2^27 bytes, and otherwise decodes each frame whole (the
// framed form) or streams the one frame through a history of that size
// (the single-frame form). A frame that declares its content size and fits
// its window in one segment declares that size as its window, so a frame
// never declares more than it holds. pack reports the same number from the
// frames it wrote (frame_window_bytes), info and verify from the payload.
#pragma once

#include <cstddef>
#include <cstdint>

struct payload_shape {
    bool framed = false;     // the frame index and frames; else one frame
    uint32_t frames = 0;
    uint64_t window_bytes = 0;  // the largest any frame declares
    bool checksum = false;      // every frame has a content checksum
};

// The window one zstd frame declares, from its header; 0 when the bytes
// hold no frame header.
uint64_t frame_window_bytes(const unsigned char* frame, size_t size, bool* checksum = nullptr);
// The smallest n with 2^n >= bytes (at least 10, zstd's smallest window).
int window_log_of(uint64_t bytes);
// The shape of a payload (the whole resource, "ZEV" first); false when its
// header, index or a frame header cannot be read (the readers say why).
bool read_payload_shape(const unsigned char* data, uint64_t size, payload_shape& shape);
