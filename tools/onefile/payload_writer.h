// Writes the payload for a listed application tree into an open file, at
// its current position:
//   "ZEV", one zstd frame, then a 32-bit zero and a 64-bit little-endian
//   count of the bytes before that count (3 + frame size + 4).
// The frame holds, per file in the given order, the name as UTF-16LE units,
// a zero unit, the size as 64-bit LE and the bytes; then one zero unit as
// the end marker. It declares no content size and needs no dictionary; it
// carries a content checksum unless told otherwise.
//
// The window is the level's own for the size of the entry stream, never
// above 2^27 (the launcher's limit), or 2^27 on request. Compression runs
// on the library's worker threads, one per processor the process may use;
// the frame is the same whatever their number (the library's jobs depend
// only on the parameters). Built with a library that has no worker
// threads, it refuses to pack rather than give a different frame.
//
// Everything streams: files are read in 1 MiB chunks and compressed output
// is written as it comes. A file whose size changes while it is read is an
// error, and so is a payload larger than max_payload_bytes (checked while
// writing, so an oversized one stops early). Errors are reported on stderr
// naming the path; the caller removes its output.
#pragma once

#include "tree_walk.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

const int payload_window_log_limit = 27;

struct encoder_options {
    int level = 19;
    bool checksum = true;
    bool largest_window = false;
    bool progress = false;  // a progress line on stderr if large and a terminal
    uint64_t max_payload_bytes = 0xFFFFFFFFull;
    bool digests = false;  // a SHA-256 of each file's bytes, as packed
};

struct encoder_result {
    uint64_t files = 0;
    uint64_t input_bytes = 0;
    uint64_t payload_bytes = 0;
    int window_log = 0;
    // With options.digests: per file, in order, its size and digest.
    std::vector<uint64_t> sizes;
    std::vector<std::array<unsigned char, 32>> digests;
};

bool write_payload(const std::vector<app_file>& files, FILE* out, const native_path& out_display,
                   const encoder_options& options, encoder_result& result);

// The window log chosen for an entry stream of this many bytes.
int payload_window_log(int level, uint64_t stream_bytes, bool largest_window);
