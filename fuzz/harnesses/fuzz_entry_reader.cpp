// The one entry-stream reader of the launcher and onefile
// (payload/entry_reader.h), over any bytes.
//   - The events (names, sizes, content, file ends, the end, a fault) are the
//     same whether the stream comes whole or in pieces of any size (the
//     input's first byte picks it, 1..64; also a byte at a time).
//   - Content events only hand out bytes of the input, and a file's content
//     adds up to its size before its end.
//   - entry_reader_wanted never asks for nothing while more is to come.
#include "payload/entry_reader.h"
#include "harness_support.h"

#include <string.h>
#include <string>

// The event sequence as text: one letter per event and its data.
static std::string events_of(const uint8_t *data, size_t size, size_t piece)
{
    static entry_reader reader;
    entry_reader_start(&reader);
    std::string events;
    uint64_t content_total = 0;
    for (size_t at = 0; at <= size;) {
        size_t take = size - at < piece ? size - at : piece;
        const unsigned char *input = data + at;
        size_t left = take;
        for (;;) {
            const unsigned char *content = NULL;
            size_t content_size = 0;
            entry_step step = entry_reader_step(&reader, &input, &left, &content, &content_size);
            if (step == ENTRY_STEP_MORE) {
                break;
            }
            switch (step) {
            case ENTRY_STEP_NAME:
                events += "N" + std::to_string(reader.name_length) + ":";
                for (size_t i = 0; i < reader.name_length; ++i) {
                    events += std::to_string((unsigned)reader.name[i]) + ",";
                }
                content_total = 0;
                break;
            case ENTRY_STEP_SIZE:
                events += "S" + std::to_string(reader.size);
                break;
            case ENTRY_STEP_CONTENT:
                require(content_size > 0 && content >= data && content + content_size <= data + size,
                        "content lies in the input");
                events.append((const char *)content, content_size);
                content_total += content_size;
                break;
            case ENTRY_STEP_FILE_END:
                require(content_total == reader.size, "a file's content adds up to its size");
                events += "F";
                break;
            case ENTRY_STEP_END:
                events += "E";
                break;
            default:
                events += "X" + std::to_string((int)reader.fault);
                return events;  // every later step repeats it
            }
        }
        require(left == 0, "the reader takes all input before it asks for more");
        if (at == size) {
            break;
        }
        at += take;
        if (!entry_reader_ended(&reader)) {
            require(entry_reader_wanted(&reader) > 0, "more is wanted before the end");
        }
    }
    return events;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384) {
        return 0;
    }
    size_t piece = 1 + data[0] % 64;
    std::string whole = events_of(data + 1, size - 1, size);
    require(events_of(data + 1, size - 1, piece) == whole, "the same events in pieces");
    require(events_of(data + 1, size - 1, 1) == whole, "the same events a byte at a time");
    return 0;
}
