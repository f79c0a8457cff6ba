// Writes the payload for a listed application tree into an open file, at
// its current position, in the framed form of payload/frame_index.h: "ZEV",
// the frame index, the frames, then a 32-bit zero and a 64-bit
// little-endian count of the bytes before that count.
// The frames' contents are the entry stream: per file in the given order,
// the name as UTF-16LE units, a zero unit, the size as 64-bit LE and the
// bytes; then one zero unit as the end marker. Files of up to 1 MiB are
// grouped into entries frames of up to 1 MiB; a larger file's header ends
// its entries frame and its content is cut into near-equal pieces of at most
// 2 MiB (so that a 64 MB file decodes on ten threads within the launcher's
// 24 MiB of buffers). The cuts depend on the listed sizes only.
//
// Each frame declares its content size, needs no dictionary and carries a
// content checksum unless told otherwise; its window is the level's own for
// its size, never above 2^27 (the launcher's limit), or the largest the
// frame's size allows on request. The result's window is the largest any
// frame declares (payload_shape.h), as info reads it back.
// Frames are compressed on one thread per processor the process may use,
// each on its own context, so the output is the same whatever their number.
//
// Files are read whole or a piece at a time (a file that is not its listed
// size, or changes size while read, is an error) and frames are written as
// they are done, the index filled in at the end. A whole file is hashed on
// the thread that reads it; a cut file's pieces are hashed in order as they
// are written. A payload larger than
// max_payload_bytes is an error (checked while writing, so an oversized one
// stops early), reported as the user's bound when max_payload_is_users.
// With `verbose`, each file is named on stderr once it is written. Errors
// are reported on stderr naming the path; the caller removes its output.
#pragma once

#include "file_facts.h"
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
    bool max_payload_is_users = false;  // --max-payload-bytes, not the resource's room
    bool digests = false;  // a SHA-256 of each file's bytes, as packed
    bool verbose = false;
    // The bill of materials' facts of each file (file_facts.h), from the
    // bytes as packed; capture[i] (when given) asks for file i's content.
    bool facts = false;
    std::vector<char> capture;
};

struct encoder_result {
    uint64_t files = 0;
    uint64_t input_bytes = 0;
    uint64_t payload_bytes = 0;
    uint64_t window_bytes = 0;
    uint32_t frames = 0;
    // With options.digests: per file, in order, its size and digest.
    std::vector<uint64_t> sizes;
    std::vector<std::array<unsigned char, 32>> digests;
    // With options.facts: per file, in order.
    std::vector<file_facts> facts;
};

bool write_payload(const std::vector<app_file>& files, FILE* out, const native_path& out_display,
                   const encoder_options& options, encoder_result& result);

// The window log chosen for an entry stream of this many bytes.
int payload_window_log(int level, uint64_t stream_bytes, bool largest_window);
