// The payload resource's layout (resource 27, RT_RCDATA) and the reading of
// its frame index. Makes no system calls; the launcher and onefile share it.
//
// Single-frame form (earlier packers; still read):
//   "ZEV", one zstd frame holding the whole entry stream, then nothing or the
//   12-byte trailer.
//
// Framed form (what onefile writes), every number little-endian:
//   offset       size      field
//   0            3         "ZEV"
//   3            4         0x184D2A5E: a zstd skippable frame, so that a
//                          decoder reading frames one after another passes
//                          over the index and reads the frames' contents as
//                          one entry stream, as in the single-frame form
//   7            4         index_size: bytes of the index that follow,
//                          16 + 12 * count
//   11           4         "ZIDX"
//   15           4         version: 1
//   19           4         count: frames after the index, 1 or more
//   23           4         reserved: 0
//   27           12*count  one record per frame, in stream order:
//                            +0  compressed size (bytes of the frame)
//                            +4  content size (its decoded bytes; the frame
//                                header declares the same)
//                            +8  kind: 0 entries, 1 piece
//   27+12*count            the count frames, back to back: independent zstd
//                          frames (each its own window, no dictionary, a
//                          content checksum when the payload has one)
//   then nothing, or the 12-byte trailer (a 32-bit zero and the 64-bit count
//   of the bytes before it).
//
// The frames' contents, one after another, are the entry stream (entries of
// UTF-16LE name, zero unit, 64-bit size, content; an empty name ends it).
// Where the packer cuts it is bound by these rules, which readers check:
//   - an entries frame begins at an entry's name and holds whole entries; it
//     may end right after the name and size of a file (the open file) whose
//     content then fills the piece frames that follow it, and only there;
//   - piece frames hold content of the open file only, in order; together
//     they hold exactly its size, so a piece's place in the file is the sum
//     of the pieces before it;
//   - the first frame is an entries frame; the end marker ends the last
//     frame, which is an entries frame.
// So every frame can be decoded on its own and on any thread.
//
// read_frame_index(data, size, index): data/size are the whole resource.
//   frame_index_absent: no index (the single-frame form, or no "ZEV": the
//   caller's header check reports that); frame_index_damaged: an index that
//   breaks the layout (a bad size, version or kind, frames past the
//   resource's end, pieces without an entries frame before them, a piece
//   frame first or last); frame_index_read: *index describes it.
// frame_record_at(index, i): record i (i < count); frame i begins where
//   frame i - 1 ended, frame 0 at first_frame_offset.
#pragma once
#include <stdint.h>

#define FRAME_INDEX_MAGIC 0x184D2A5Eu
#define FRAME_INDEX_TAG "ZIDX"
#define FRAME_INDEX_TAG_VALUE 0x5844495Au  // "ZIDX" read as a 32-bit number
#define FRAME_INDEX_VERSION 1u
#define FRAME_INDEX_HEADER_SIZE 16u
#define FRAME_RECORD_SIZE 12u
#define FRAME_KIND_ENTRIES 0u
#define FRAME_KIND_PIECE 1u
// "ZEV", the skippable frame's magic and size field.
#define FRAME_INDEX_OFFSET 11u

enum frame_index_result { frame_index_absent, frame_index_read, frame_index_damaged };

struct frame_index {
    const unsigned char *records;
    uint32_t count;
    uint64_t first_frame_offset;  // in the resource
    uint64_t frames_end;          // offset after the last frame
};

struct frame_record {
    uint32_t compressed_size;
    uint32_t content_size;
    uint32_t kind;
};

frame_index_result read_frame_index(const unsigned char *data, uint64_t size, frame_index *index);
frame_record frame_record_at(const frame_index &index, uint32_t i);
