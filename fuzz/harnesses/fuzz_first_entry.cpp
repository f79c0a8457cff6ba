// The child's first-entry reader (payload/first_entry.h), which decodes the
// start of the frame block by block, against a reference: the same bytes
// through zstd's streaming decoder, as the parent reads them before it
// starts the child. The input is what follows "ZEV".
//   - In a stream the parent accepts, a name of at most 1023 units with
//     the path "T\<name>" inside its buffer is read the same: first_file_path is
//     "T\" + name, or empty for an end marker in its place.
//   - A name of 1024 units or more ends the process (abnormal end), never
//     a copy past a buffer.
//   - In a stream the parent refuses (a damaged block, even one after the
//     name, a frame cut short, a window above 2^27) no child runs, so the
//     reader may read a name or fail; a failure is the decode message,
//     never a crash or a read past the input.
//   - An input that begins with the frame index's magic is the framed form:
//     a damaged index is the decode message before anything is read as a
//     name; with an index that reads, the name is frame 0's, read from that
//     frame alone (the reader may refuse what the parent's frame rules
//     refuse, with the decode message).
#include "payload/first_entry.h"
#include "payload/entry_bounds.h"
#include "payload/frame_index.h"
#include "payload/payload_stream.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/path_template.h"
#include "launcher_ends.h"
#include "harness_support.h"

#include <zstd.h>

#include <string.h>
#include <vector>

static wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
payload_stream_state payload_stream;

static const unsigned char *frame_data;
static uint64_t frame_bytes;

// The stream's two reports, as payload_stream.cpp makes them.
void payload_decode_failed(void)
{
    fatal_error(MESSAGE_DECODE);
}

void payload_memory_failed(void)
{
    fatal_error(MESSAGE_NO_MEMORY);
}

// As payload_stream.cpp reads the own payload's index.
bool read_own_frame_index(frame_index *index)
{
    frame_index_result found = read_frame_index(payload_stream.resource_data, payload_stream.resource_size, index);
    if (found == frame_index_damaged) {
        payload_decode_failed();
    }
    return found == frame_index_read;
}

const unsigned char *payload_frame(uint64_t *size)
{
    *size = frame_bytes;
    return frame_data;
}

// The first name of a stream the parent accepts, as far as the name goes:
// zstd's streaming decoder over the input, frame after frame, until a frame
// that is complete (its checksum, if any, checked) holds the name's end;
// what follows is the parent's to check. NAME: a name (or the end marker in
// its place) there; TOO_LONG: 1024 units without a zero; DAMAGED: no
// complete frame holds it (the stream does not decode or ends inside a
// frame or inside the name, or its window is above 2^20, where the
// reference stops for memory; the parent's limit is 2^27), so the parent
// refuses it and no child runs.
enum reference_result { NAME, TOO_LONG, DAMAGED };

static reference_result name_in(const std::vector<unsigned char> &content, std::u16string &name)
{
    for (size_t i = 0; i + 1 < content.size(); i += 2) {
        if (i / 2 >= ENTRY_NAME_CAPACITY) {
            return TOO_LONG;
        }
        if (content[i] == 0 && content[i + 1] == 0) {
            name = units_of(content.data(), i);
            return NAME;
        }
    }
    return DAMAGED;
}

static reference_result reference_name(const uint8_t *data, size_t size, std::u16string &name)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 20);
    ZSTD_inBuffer input = {data, size, 0};
    std::vector<unsigned char> content;
    unsigned char window[4096];
    reference_result result = DAMAGED;
    for (;;) {
        ZSTD_outBuffer output = {window, sizeof window, 0};
        size_t before = input.pos;
        size_t code = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(code) || (output.pos == 0 && input.pos == before)) {
            break;
        }
        if (content.size() < 4 * ENTRY_NAME_CAPACITY) {
            content.insert(content.end(), window, window + output.pos);
        }
        if (code == 0 && (result = name_in(content, name)) != DAMAGED) {
            break;
        }
        if (code == 0 && input.pos == input.size) {
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    // The resource: "ZEV" and the input.
    std::vector<unsigned char> resource(3 + size);
    memcpy(resource.data(), "ZEV", 3);
    if (size > 0) {
        memcpy(resource.data() + 3, data, size);
    }
    payload_stream.resource_data = resource.data();
    payload_stream.resource_size = resource.size();
    frame_data = resource.data() + 3;
    frame_bytes = size;
    first_file_path[0] = 0;
    track_call_memory();
    launcher_ending ending = launcher_call(read_first_entry_name(L"T", first_file_path));
    release_ended_call_memory(ending != LAUNCHER_RETURNED);

    std::u16string name;
    frame_index index;
    frame_index_result framed = read_frame_index(resource.data(), resource.size(), &index);
    if (framed == frame_index_damaged) {
        require(ending == LAUNCHER_FATAL_ERROR && strcmp(launcher_end_text, MESSAGE_DECODE) == 0,
                "a damaged index is refused before anything is read as a name");
        return 0;
    }
    reference_result want = framed == frame_index_read
                                ? reference_name(resource.data() + index.first_frame_offset,
                                                 frame_record_at(index, 0).compressed_size, name)
                                : reference_name(data, size, name);
    if (framed == frame_index_read && want == NAME && ending == LAUNCHER_FATAL_ERROR) {
        return 0;  // frame 0 breaks a rule that the parent checks too
    }
    if (ending == LAUNCHER_FATAL_ERROR) {
        require(strcmp(launcher_end_text, MESSAGE_DECODE) == 0 || strcmp(launcher_end_text, MESSAGE_NO_MEMORY) == 0,
                "a decode failure is the decode message");
    }
    if (ending == LAUNCHER_ABNORMAL_END) {
        require(want != NAME || name.size() + 2 >= FIRST_FILE_PATH_CAPACITY,
                "an abnormal end only for a name or path past its buffer");
    }
    if (want == NAME) {
        std::wstring expected = name.empty() ? L"" : L"T\\" + wide_of(name);
        if (expected.size() < FIRST_FILE_PATH_CAPACITY) {
            require(ending == LAUNCHER_RETURNED, "a name the stream holds is read");
            require(expected == first_file_path, "the first name as the stream gives it");
        } else {
            require(ending == LAUNCHER_ABNORMAL_END, "a path past its buffer is never used");
        }
    }
    if (want == TOO_LONG) {
        require(ending == LAUNCHER_ABNORMAL_END, "a name of 1024 units or more is never used");
    }
    return 0;
}
