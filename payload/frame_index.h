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
//   19           4         count: frames after the index, 1 to
//                          FRAME_COUNT_LIMIT
//   23           4         reserved: 0
//   27           12*count  one record per frame, in stream order:
//                            +0  compressed size (bytes of the frame)
//                            +4  content size (its decoded bytes, 1 to
//                                FRAME_CONTENT_LIMIT: the launcher decodes
//                                a frame whole into a buffer; the frame
//                                header, when it declares a size, the same)
//                            +8  kind: 0 entries, 1 piece
//   27+12*count            the count frames, back to back: independent zstd
//                          frames, one per record, each exactly as long as
//                          its record says (each its own window of at most
//                          2^27 bytes, no dictionary, a content checksum
//                          when the payload has one)
//   then nothing, or the 12-byte trailer (a 32-bit zero and the 64-bit count
//   of the bytes before that count).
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
//   breaks the layout (a bad size, version or kind, a frame of no content
//   or of more than the limit, frames past the resource's end, pieces
//   without an entries frame before them, a piece frame first or last,
//   bytes after the frames that are not the trailer); frame_index_read:
//   *index describes it. Each frame itself is read by frame_reader.h.
// read_frame_index_head(data, available, size, index) and
//   frame_index_tail_fits(index, tail, size): the same in two steps, for a
//   reader that holds only the first available bytes of the resource (the
//   index at least) and then the tail after the frames (size -
//   index.frames_end bytes, at most PAYLOAD_TRAILER_SIZE).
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
#define FRAME_CONTENT_LIMIT (64u << 20)
// Far more than the packer makes of a payload a resource can hold (frames
// of up to 1 MiB of small files, pieces of 2 MiB): every reader then lays
// the frames out in bounded memory.
#define FRAME_COUNT_LIMIT (1u << 20)
#define PAYLOAD_TRAILER_SIZE 12u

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
frame_index_result read_frame_index_head(const unsigned char *data, uint64_t available, uint64_t size,
                                         frame_index *index);
bool frame_index_tail_fits(const frame_index &index, const unsigned char *tail, uint64_t size);
frame_record frame_record_at(const frame_index &index, uint32_t i);
