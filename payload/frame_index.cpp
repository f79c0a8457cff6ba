// Frame index of the payload resource; see frame_index.h.
#include "payload/frame_index.h"

#include <stddef.h>


static uint32_t load_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t load_u64(const unsigned char *p)
{
    return (uint64_t)load_u32(p) | (uint64_t)load_u32(p + 4) << 32;
}

frame_record frame_record_at(const frame_index &index, uint32_t i)
{
    const unsigned char *p = index.records + (uint64_t)i * FRAME_RECORD_SIZE;
    frame_record record = {load_u32(p), load_u32(p + 4), load_u32(p + 8)};
    return record;
}

frame_index_result read_frame_index_head(const unsigned char *data, uint64_t available, uint64_t size, frame_index *index)
{
    // "ZEV" as bytes, not as a text: the launcher's image keeps one copy.
    if (data == NULL || available < FRAME_INDEX_OFFSET || size < available || data[0] != 'Z' || data[1] != 'E' || data[2] != 'V' ||
        load_u32(data + 3) != FRAME_INDEX_MAGIC) {
        return frame_index_absent;
    }
    uint32_t index_size = load_u32(data + 7);
    if (index_size < FRAME_INDEX_HEADER_SIZE || index_size > available - FRAME_INDEX_OFFSET) {
        return frame_index_damaged;
    }
    const unsigned char *header = data + FRAME_INDEX_OFFSET;
    uint32_t count = load_u32(header + 8);
    if (load_u32(header) != FRAME_INDEX_TAG_VALUE || load_u32(header + 4) != FRAME_INDEX_VERSION || count == 0 || count > FRAME_COUNT_LIMIT ||
        load_u32(header + 12) != 0 || (uint64_t)index_size != FRAME_INDEX_HEADER_SIZE + (uint64_t)count * FRAME_RECORD_SIZE) {
        return frame_index_damaged;
    }
    index->records = header + FRAME_INDEX_HEADER_SIZE;
    index->count = count;
    index->first_frame_offset = FRAME_INDEX_OFFSET + (uint64_t)index_size;
    uint64_t end = index->first_frame_offset;
    uint32_t previous_kind = FRAME_KIND_PIECE;  // so that a first piece is refused
    for (uint32_t i = 0; i < count; ++i) {
        frame_record record = frame_record_at(*index, i);
        if (record.kind > FRAME_KIND_PIECE || record.compressed_size == 0 || record.content_size == 0 ||
            record.content_size > FRAME_CONTENT_LIMIT || (i == 0 && record.kind != FRAME_KIND_ENTRIES)) {
            return frame_index_damaged;
        }
        previous_kind = record.kind;
        end += record.compressed_size;
        if (end > size) {
            return frame_index_damaged;
        }
    }
    if (previous_kind != FRAME_KIND_ENTRIES || size - end > PAYLOAD_TRAILER_SIZE) {
        return frame_index_damaged;
    }
    index->frames_end = end;
    return frame_index_read;
}

bool frame_index_tail_fits(const frame_index &index, const unsigned char *tail, uint64_t size)
{
    uint64_t end = index.frames_end;
    if (size == end) {
        return true;
    }
    return size - end == PAYLOAD_TRAILER_SIZE && load_u32(tail) == 0 && load_u64(tail + 4) == end + 4;
}

frame_index_result read_frame_index(const unsigned char *data, uint64_t size, frame_index *index)
{
    frame_index_result found = read_frame_index_head(data, size, size, index);
    if (found == frame_index_read && !frame_index_tail_fits(*index, data + index->frames_end, size)) {
        return frame_index_damaged;
    }
    return found;
}
