// Reads a payload (a launcher's resource 27, or a bare payload file) by the
// launcher's own rules, so that what onefile accepts the launcher unpacks
// and runs, and the other way round:
//   - the framed form (payload/frame_index.h) with the index, each frame and
//     each frame's entries read by the steps the launcher's unpacking takes
//     (payload/frame_reader.h): one zstd frame per record, exactly its
//     recorded sizes, a window of at most 2^27, frames of at most 64 MiB,
//     where entries may begin and end, nothing after the frames but the
//     trailer;
//   - the single-frame form, "ZEV" and zstd frames (window at most 2^27)
//     read as the launcher's stream reads them: entries up to the end
//     marker, then the frame that holds it decoded to its end (its checksum
//     checked), and nothing after that read, as the launcher never reads it.
// The entries are read as the launcher reads them (payload/entry_reader.h):
// names of 1..1023 units that the launcher's name rules accept and that can
// stand beside each other (name_digests.h), sizes the data bears out, an end
// marker. Memory does not grow with the number of entries (a frame's
// content, at most 64 MiB, is held at a time). Names are printed escaped
// (shown_text).
//
//   list     prints "<size>\t<name>" per entry (name in UTF-8) on stdout
//   verify   reads everything, writes nothing
//   extract  writes every file below a directory that it creates (or that
//            is empty), opened once (output_tree.h), never outside it: names
//            are checked before anything is written for them, files are
//            created new, a file that would not fit in the free space or
//            under max_bytes is refused before it is begun, and on any
//            refusal everything written goes again
// Returns the exit code: 0, or 1 with one message on stderr.
#pragma once

#include "platform.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class payload_action { list, verify, extract };

struct payload_entry_digest {
    std::u16string name;
    uint64_t size = 0;
    std::array<unsigned char, 32> digest{};
    std::array<unsigned char, 32> sha256{};  // with file_sha256
};

struct payload_summary {
    uint64_t files = 0, bytes = 0;
    std::u16string first_name;  // the module: the first entry's name
    // Set by the caller: every entry's SHA-256 is taken and kept in
    // `entries`, and list shows it ("<size>\t<sha256>\t<name>").
    bool digests = false;
    // With digests: each entry's plain SHA-256 too (the bill of
    // materials'), which differs from the content digest past one piece.
    bool file_sha256 = false;
    // Set by the caller for a launcher, whose settings say how it starts
    // its application: the payload must hold a first file (the module),
    // and a packed command's first word (when there is one) must name it by
    // the launcher's rule (formats/build_settings_layout.h:
    // command_names_module), or the launcher refuses to start.
    bool needs_module = false;
    std::u16string command_program;
    std::vector<payload_entry_digest> entries;
};

int read_payload(FILE* file, uint64_t offset, uint64_t size, const native_path& display, payload_action action,
                 const native_path& directory, uint64_t max_bytes, payload_summary& summary);
