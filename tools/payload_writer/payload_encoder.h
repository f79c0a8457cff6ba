// Writes the payload for a listed application tree:
//   "ZEV", one zstd frame, then a 32-bit zero and a 64-bit little-endian
//   count of the bytes before that count (3 + frame size + 4).
// The frame has a 2^27 window, no content size and no dictionary; a
// content checksum only when asked. It holds, per file in the given order,
// the name as UTF-16LE units, a zero unit, the size as 64-bit LE and the
// bytes; then one zero unit as the end marker.
//
// Everything streams: files are read in 1 MiB chunks and compressed
// output is written as it comes, so sizes are 64-bit throughout and no
// file is held in memory. A file whose size changes while it is read is
// an error. The payload must fit a PE resource (at most max_payload_bytes,
// itself at most 0xFFFFFFFF); that is checked while writing, so an
// oversized one stops early.
//
// Output goes to a temporary file beside the output path and is renamed
// over it at the end. On failure the temporary file is deleted, the error
// is reported on stderr naming the path, and false is returned.
#pragma once

#include "tree_walk.h"

#include <cstdint>
#include <string>
#include <vector>

const uint64_t resource_size_limit = 0xFFFFFFFFull;

struct encoder_options {
    int level = 19;
    bool checksum = false;
    bool progress = false;  // show a progress line on stderr if large and a terminal
    uint64_t max_payload_bytes = resource_size_limit;
};

struct encoder_result {
    uint64_t files = 0;
    uint64_t input_bytes = 0;
    uint64_t payload_bytes = 0;
};

bool write_payload(const std::vector<app_file>& files, const std::wstring& out_arg, const encoder_options& options,
                   encoder_result& result);

// Deletes the output path, so a failed run leaves no payload that looks
// current to a build system.
void remove_output(const std::wstring& out_arg);

// Set from a console control handler: the writer stops at the next chunk.
void request_interrupt();
