// The child's first-entry reader (payload/first_entry.h), which decodes the
// start of the frame block by block, against a reference: the same bytes
// through zstd's streaming decoder (as the parent's entry walk reads them),
// up to the first zero unit. The input is the frame (what follows "ZEV").
//   - A name the reference reads (at most 1023 units, with the path
//     "T\<name>" inside its buffer) is read the same: first_file_path is
//     "T\" + name, or empty for an end marker in its place.
//   - A name of 1024 units or more ends the process (abnormal end), never
//     a copy past a buffer.
//   - When the reference finds no complete name (damaged or cut), the
//     reader fails too (a decode message); it may also fail where the
//     reference reads a name (a window larger than the parent accepts is
//     refused there, before any child runs), never report another name.
#include "payload/first_entry.h"
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "launcher/messages.h"
#include "paths/path_template.h"
#include "launcher_ends.h"
#include "harness_support.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <string.h>
#include <vector>

wchar_t target_dir[TARGET_DIR_CAPACITY];
wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];

static const unsigned char *frame_data;
static uint64_t frame_bytes;

const unsigned char *payload_frame(uint64_t *size)
{
    *size = frame_bytes;
    return frame_data;
}

// WINDOW_TOO_LARGE: the streaming decoder refuses a window above 2^27,
// which the block decoder does not check (the parent refuses the payload
// before any child runs), so either outcome is right there. The reference
// refuses windows above 2^20 too: it allocates its window, the reader does
// not, and many inputs of 128 MiB windows would run the fuzzer out of
// memory; those inputs still run through the reader.
enum reference_result { NAME, TOO_LONG, NO_NAME, WINDOW_TOO_LARGE };

// The first name as the streaming decoder gives it, decoding no further
// than needed; units counted with the zero.
static reference_result reference_name(const uint8_t *data, size_t size, std::u16string &name)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 20);
    ZSTD_inBuffer input = {data, size, 0};
    std::vector<unsigned char> content;
    // One byte per call: the decoder returns as soon as its output is full,
    // so a damaged block after the name cannot take the name's bytes with
    // it (a call that fails gives nothing).
    unsigned char window[1];
    reference_result result = NO_NAME;
    for (;;) {
        for (size_t i = 0; i + 1 < content.size(); i += 2) {
            if (i / 2 >= ENTRY_NAME_CAPACITY) {
                result = TOO_LONG;
                break;
            }
            if (content[i] == 0 && content[i + 1] == 0) {
                name = units_of(content.data(), i);
                result = NAME;
                break;
            }
        }
        if (result != NO_NAME) {
            break;
        }
        ZSTD_outBuffer output = {window, sizeof window, 0};
        size_t before = input.pos;
        size_t code = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(code) && ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) {
            result = WINDOW_TOO_LARGE;
            break;
        }
        if (ZSTD_isError(code) || (output.pos == 0 && input.pos == before)) {
            break;
        }
        content.insert(content.end(), window, window + output.pos);
    }
    ZSTD_freeDCtx(context);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    frame_data = data;
    frame_bytes = size;
    wcscpy(target_dir, L"T");
    first_file_path[0] = 0;
    track_call_memory();
    launcher_ending ending = launcher_call(read_first_entry_name());
    release_ended_call_memory(ending != LAUNCHER_RETURNED);

    std::u16string name;
    reference_result want = reference_name(data, size, name);
    if (want == WINDOW_TOO_LARGE) {
        return 0;
    }
    if (ending == LAUNCHER_RETURNED) {
        require(want == NAME, "a name is read only where the stream holds one");
        std::wstring expected = name.empty() ? L"" : L"T\\" + wide_of(name);
        require(expected == first_file_path, "the first name as the stream gives it");
        require(expected.size() < FIRST_FILE_PATH_CAPACITY, "the path fits its buffer");
    } else if (ending == LAUNCHER_ABNORMAL_END) {
        require(want == TOO_LONG || (want == NAME && name.size() + 2 >= FIRST_FILE_PATH_CAPACITY),
                "an abnormal end only for a name or path past its buffer");
    } else {
        require(strcmp(launcher_end_text, MESSAGE_DECODE) == 0 || strcmp(launcher_end_text, MESSAGE_NO_MEMORY) == 0,
                "a decode failure is the decode message");
    }
    if (want == TOO_LONG) {
        require(ending != LAUNCHER_RETURNED, "a name of 1024 units or more is never used");
    }
    return 0;
}
