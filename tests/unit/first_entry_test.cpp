// The child's read of the first entry name, over in-memory payloads built
// here with the library's compressor: frames of every shape the parent's
// streaming decoder accepts (large window, declared content size, blocks
// that end inside the name, a skippable frame first) give the name; an end
// marker first gives nothing; damage ends the process with the stream
// reader's messages, a name past its bound silently with the abort status.
#define ZSTD_STATIC_LINKING_ONLY
#include "payload/first_entry.h"
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "paths/path_template.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <zstd.h>

#include <string>

namespace {

const int abort_status = 3;
const char header_message[] = "^Error, couldn't find attached data header\\.\r?\n$";
const char decode_message[] = "^Error, couldn't decode attached data\\.\r?\n$";

struct frame_options {
    int window_log = 27;
    bool content_size = false;
    bool checksum = false;
    size_t flush_every = 0;  // ends a block every so many bytes
};

std::string compress(const std::string &content, frame_options options = {})
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    if (options.content_size) {
        ZSTD_CCtx_setPledgedSrcSize(context, content.size());
    }
    std::string frame(ZSTD_compressBound(content.size()) + 4096, '\0');
    ZSTD_outBuffer output = {&frame[0], frame.size(), 0};
    size_t chunk = options.flush_every ? options.flush_every : content.size() + 1;
    for (size_t start = 0; start < content.size(); start += chunk) {
        ZSTD_inBuffer input = {content.data() + start, std::min(chunk, content.size() - start), 0};
        ZSTD_EndDirective mode = options.flush_every ? ZSTD_e_flush : ZSTD_e_continue;
        size_t left;
        do {
            left = ZSTD_compressStream2(context, &output, &input, mode);
        } while (!ZSTD_isError(left) && (input.pos < input.size || (mode == ZSTD_e_flush && left != 0)));
        EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    }
    ZSTD_inBuffer none = {nullptr, 0, 0};
    size_t left;
    do {
        left = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
    } while (!ZSTD_isError(left) && left != 0);
    EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    ZSTD_freeCCtx(context);
    frame.resize(output.pos);
    return frame;
}

// The UTF-16LE name, its zero unit, a size and content, then more bytes.
std::string entries(const std::wstring &name, const std::string &rest = std::string(300000, 'r'))
{
    std::string bytes;
    for (wchar_t unit : name) {
        bytes += (char)(unit & 0xff);
        bytes += (char)(unit >> 8);
    }
    bytes += std::string(2, '\0');
    bytes += std::string("\x10\0\0\0\0\0\0\0", 8) + rest;
    return bytes;
}

std::string payload_bytes;

// Points the stream's resource at the payload and reads the first name.
std::wstring first_path_of(const std::string &payload)
{
    payload_bytes = payload;
    payload_stream.resource_data = (const unsigned char *)payload_bytes.data();
    payload_stream.resource_size = payload_bytes.size();
    wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY] = L"stale";
    read_first_entry_name(L"C:\\t", first_file_path);
    return first_file_path;
}

// In a death-test child: stdout from here on is what the pattern sees.
void watch_stdout()
{
    fflush(stdout);
    _dup2(_dup(2), 1);
    _dup2(_open("NUL", _O_WRONLY), 2);
}

// The framed form (payload/frame_index.h) of entries frames, each content
// compressed on its own; `records` replaces the index's rows where given.
std::string le32(uint32_t value)
{
    return std::string({(char)(value & 0xff), (char)(value >> 8 & 0xff), (char)(value >> 16 & 0xff),
                        (char)(value >> 24)});
}

std::string framed(const std::vector<std::string> &contents, frame_options options = {27, true, true, 0},
                   std::vector<std::string> frames = {})
{
    if (frames.empty()) {
        for (const auto &content : contents) {
            frames.push_back(compress(content, options));
        }
    }
    std::string index = "ZIDX" + le32(1) + le32((uint32_t)frames.size()) + le32(0);
    for (size_t i = 0; i < frames.size(); ++i) {
        index += le32((uint32_t)frames[i].size()) + le32((uint32_t)contents[i].size()) + le32(0);
    }
    std::string body = "ZEV" + le32(0x184D2A5E) + le32((uint32_t)index.size()) + index;
    for (const auto &frame : frames) {
        body += frame;
    }
    return body;
}

TEST(read_first_entry_name, framed_payloads_give_frame_0s_first_name)
{
    std::string first = entries(L"app.exe", "x");
    EXPECT_EQ(L"C:\\t\\app.exe", first_path_of(framed({first + std::string(2, '\0')})));
    EXPECT_EQ(L"C:\\t\\app.exe", first_path_of(framed({first, entries(L"b.txt", "y") + std::string(2, '\0')})));
    EXPECT_EQ(L"", first_path_of(framed({std::string(2, '\0')})));
}

TEST(read_first_entry_name, frames_of_every_accepted_shape)
{
    const std::wstring repeated = std::wstring(300, L'a') + L"\\" + std::wstring(300, L'a') + L".dll";
    const std::wstring long_name = std::wstring(1018, L'n');  // with "C:\t\" exactly 1023 units
    std::string skippable = std::string("\x50\x2a\x4d\x18\x04\0\0\0skip", 12);
    struct {
        const char *what;
        std::string payload;
        std::wstring expected;
    } cases[] = {
        {"window 2^27, no content size", "ZEV" + compress(entries(L"app.dll")), L"C:\\t\\app.dll"},
        {"content size declared, larger than one block",
         "ZEV" + compress(entries(L"app.dll"), {27, true, false, 0}), L"C:\\t\\app.dll"},
        {"checksum, trailer after it", "ZEV" + compress(entries(L"x\x00e9\xd83d\xde00.dll"), {27, false, true, 0}) +
                                           std::string(12, '\0'),
         L"C:\\t\\x\x00e9\xd83d\xde00.dll"},
        {"blocks of 7 bytes, matches reaching into earlier blocks",
         "ZEV" + compress(entries(repeated, "short"), {20, false, false, 7}), L"C:\\t\\" + repeated},
        {"one byte a block", "ZEV" + compress(entries(L"ab.dll", "short"), {20, false, false, 1}), L"C:\\t\\ab.dll"},
        {"longest name that fits the path", "ZEV" + compress(entries(long_name)), L"C:\\t\\" + long_name},
        {"skippable frame first", "ZEV" + skippable + compress(entries(L"app.dll")), L"C:\\t\\app.dll"},
        {"the name ends in a second frame",
         "ZEV" + compress(std::string("a\0p\0", 4)) + compress(entries(L"p.dll")), L"C:\\t\\app.dll"},
        {"end marker first", "ZEV" + compress(std::string(2, '\0')), L""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, first_path_of(c.payload)) << c.what;
    }
}

TEST(read_first_entry_name_death, damage_and_bounds_end_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string frame = compress(entries(L"app.dll"));
    std::string flipped = frame;
    flipped[flipped.size() / 2] ^= 0x40;
    struct {
        const char *what;
        std::string payload;
        int code;
        const char *pattern;
    } cases[] = {
        {"no header", "ZEX" + frame, 2, header_message},
        {"empty resource", "", 2, header_message},
        {"truncated inside the frame header", "ZEV" + frame.substr(0, 5), 2, decode_message},
        {"content ends inside the name", "ZEV" + compress(std::string("a\0b\0", 4)), 2, decode_message},
        {"not a frame", "ZEV" + std::string(64, '\x5a'), 2, decode_message},
        {"name of 1024 units without its zero", "ZEV" + compress(entries(std::wstring(1024, L'n'))), abort_status,
         "^$"},
        {"path one unit past its buffer", "ZEV" + compress(entries(std::wstring(1019, L'n'))), abort_status, "^$"},
        {"name of 1024 units, nothing after it",
         "ZEV" + compress(entries(std::wstring(1024, L'n')).substr(0, 2048)), abort_status, "^$"},
        // The framed form: the index is checked before anything is read
        // as a name, and frame 0 is read by the frame rules alone.
        {"framed, a piece first", framed({"xxxx", std::string(2, '\0')}).replace(27 + 8, 1, "\x01"), 2,
         decode_message},
        {"framed, a record past the end", framed({entries(L"a.exe", "x") + std::string(2, '\0')}).substr(0, 40), 2,
         decode_message},
        {"framed, a 2^28 window in frame 0", framed({entries(L"a.exe", "x") + std::string(2, '\0')}, {28, false, true, 0}),
         2, decode_message},
        {"framed, frame 0 ends inside the name",
         framed({std::string("a\0b\0", 4), std::string("c\0\0\0", 4) + std::string(8, '\0') + std::string(2, '\0')}),
         2, decode_message},
        {"framed, two frames in frame 0's record",
         framed({entries(L"a.exe", "x") + std::string(2, '\0')}, {},
                {compress(entries(L"a.exe", "x").substr(0, 6)) + compress(entries(L"a.exe", "x").substr(6) +
                                                                          std::string(2, '\0'))}),
         2, decode_message},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                watch_stdout();
                first_path_of(c.payload);
                printf("returned\n");
                fflush(stdout);
                _exit(0);
            },
            testing::ExitedWithCode(c.code), c.pattern)
            << c.what;
    }
}

}  // namespace
