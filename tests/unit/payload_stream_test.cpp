// The payload stream reader over in-memory payloads: payload_stream is
// pointed at "ZEV" + a zstd frame (+ trailing bytes) built here with the
// library's compressor, then opened and read with many request patterns.
// Every byte must come out once, in order, whatever the requests; damaged,
// truncated and refused payloads end the process with exit code 2 and one
// message on stdout. Those endings run as death tests, whose child routes its
// stdout to the stream GoogleTest matches (and drops its stderr), so the
// pattern checks the stdout text exactly.
#include "payload/payload_stream.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

namespace {

const size_t window = 131072;
const char header_message[] = "^Error, couldn't find attached data header\\.\r?\n$";
const char decode_message[] = "^Error, couldn't decode attached data\\.\r?\n$";

// In a death-test child: stdout from here on is what the pattern sees.
void watch_stdout()
{
    fflush(stdout);
    _dup2(_dup(2), 1);
    _dup2(_open("NUL", _O_WRONLY), 2);
}

// Compressible content: words from a small vocabulary with random bytes
// between them, so the frame has real compressed blocks.
std::string make_content(size_t size, unsigned seed = 7)
{
    static const char *words[] = {"payload ", "window ", "\x00\x01\x02", "entry\\name ", "zz", "\xff\xfe"};
    std::mt19937 random(seed);
    std::string content;
    while (content.size() < size) {
        unsigned pick = random() % 8;
        if (pick < 6) {
            content += words[pick];
        } else {
            content += (char)(random() & 0xff);
        }
    }
    content.resize(size);
    return content;
}

struct frame_options {
    int window_log = 27;
    bool checksum = false;
    // Ends a block every so many bytes, so block ends and window ends differ.
    size_t flush_every = 0;
};

// One frame without a declared content size. The input is given in
// ZSTD_e_continue calls first, so the compressor never learns the size and
// keeps the window log it was given.
std::string compress(const std::string &content, frame_options options = {})
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    EXPECT_NE(nullptr, context);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0)));
    std::string frame(ZSTD_compressBound(content.size()) + 4096, '\0');
    ZSTD_outBuffer output = {&frame[0], frame.size(), 0};
    size_t chunk = options.flush_every ? options.flush_every : content.size();
    for (size_t start = 0; start < content.size(); start += chunk) {
        ZSTD_inBuffer input = {content.data() + start, std::min(chunk, content.size() - start), 0};
        ZSTD_EndDirective mode = options.flush_every ? ZSTD_e_flush : ZSTD_e_continue;
        size_t left;
        do {
            left = ZSTD_compressStream2(context, &output, &input, mode);
            EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
        } while (!ZSTD_isError(left) && (input.pos < input.size || (mode == ZSTD_e_flush && left != 0)));
    }
    ZSTD_inBuffer none = {nullptr, 0, 0};
    size_t left;
    do {
        left = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
        EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    } while (!ZSTD_isError(left) && left != 0);
    ZSTD_freeCCtx(context);
    frame.resize(output.pos);
    return frame;
}

// The window descriptor byte of a frame, checked to sit where a frame
// without declared content size and dictionary keeps it.
unsigned char &window_descriptor(std::string &frame)
{
    EXPECT_GE(frame.size(), 6u);
    EXPECT_EQ(std::string("\x28\xb5\x2f\xfd", 4), frame.substr(0, 4));
    unsigned char descriptor = (unsigned char)frame[4];
    EXPECT_EQ(0, descriptor & 0xe3) << "content size, single segment or dictionary declared";
    return (unsigned char &)frame[5];
}

std::string trailer_for(size_t frame_size)
{
    uint64_t count = 3 + frame_size + 4;
    std::string trailer(4, '\0');
    for (int i = 0; i < 8; ++i) {
        trailer += (char)((count >> (8 * i)) & 0xff);
    }
    return trailer;
}

std::string payload_of(const std::string &frame) { return "ZEV" + frame; }

// Keeps the payload bytes alive while the stream reads them and closes the
// stream after each test.
class payload_reader : public testing::Test {
protected:
    std::string bytes;

    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { close(); }

    void close()
    {
        if (payload_stream.context != nullptr) {
            close_payload_stream();
        }
        payload_stream = payload_stream_state();
    }

    void open_over(const unsigned char *data, uint64_t size)
    {
        close();
        payload_stream.resource_data = data;
        payload_stream.resource_size = size;
        open_payload_stream();
    }

    void open(const std::string &payload)
    {
        bytes = payload;
        open_over((const unsigned char *)bytes.data(), bytes.size());
    }

    std::string read(uint64_t count)
    {
        std::string out(count, '\0');
        read_payload_bytes(&out[0], count);
        return out;
    }

    // Reads total bytes: the leading requests first, then requests of
    // repeat bytes (the last one cut to what is left).
    std::string read_all(size_t total, const std::vector<size_t> &leading, size_t repeat)
    {
        std::string out;
        size_t next = 0;
        while (out.size() < total) {
            size_t want = next < leading.size() ? leading[next++] : repeat;
            out += read(std::min(want, total - out.size()));
        }
        return out;
    }
};

// Where two texts first differ, or -1; keeps failure output short.
long first_difference(const std::string &a, const std::string &b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return (long)i;
        }
    }
    return a.size() == b.size() ? -1 : (long)n;
}

struct request_pattern {
    const char *what;
    std::vector<size_t> leading;
    size_t repeat;
};

const request_pattern patterns[] = {
    {"one request for everything", {}, SIZE_MAX},
    {"32768 at a time", {}, 32768},
    {"one byte at a time", {}, 1},
    {"a whole window at a time", {}, window},
    {"a window and one", {}, window + 1},
    {"8 bytes whose first 3 are the window's last", {window - 3, 8}, 32768},
    {"3 then 8 across the end of the window", {window - 6, 3, 8}, 32768},
    {"single bytes around the 131072nd", {window - 2, 1, 1, 1, 1}, 65536},
    {"names, sizes and content chunks", {2, 2, 2, 8, 32768, 2, 2, 8, 7}, 32769},
};

struct content_layout {
    const char *what;
    size_t size;
    size_t flush_every;
};

// Sizes around the window, and blocks that end where the window does not
// (so a step ends with output still held in the library).
const content_layout layouts[] = {
    {"three windows and a bit", 3 * window + 777, 0},
    {"three windows and a bit, blocks of 100000", 3 * window + 777, 100000},
    {"exactly two windows, blocks of 100000", 2 * window, 100000},
    {"exactly one window", window, 0},
    {"exactly three windows, blocks of 50001", 3 * window, 50001},
    {"one short of a window", window - 1, 0},
    {"one over a window", window + 1, 0},
    {"one byte", 1, 0},
};

TEST_F(payload_reader, every_byte_once_in_order_for_any_requests)
{
    for (const auto &layout : layouts) {
        std::string content = make_content(layout.size);
        frame_options options;
        options.flush_every = layout.flush_every;
        std::string frame = compress(content, options);
        ASSERT_EQ(0x88, window_descriptor(frame)) << "window log 27 expected";
        for (const auto &pattern : patterns) {
            open(payload_of(frame));
            std::string out = read_all(content.size(), pattern.leading, pattern.repeat);
            EXPECT_EQ(-1, first_difference(content, out)) << layout.what << "; " << pattern.what;
        }
    }
}

TEST_F(payload_reader, request_straddling_the_window_end_takes_a_step_in_the_middle)
{
    std::string content = make_content(3 * window);
    open(payload_of(compress(content)));
    EXPECT_EQ(content.substr(0, window - 3), read(window - 3));
    // The situation the next request is about: 3 bytes left in a full window.
    ASSERT_EQ(window, payload_stream.output.size);
    ASSERT_EQ(window - 3, payload_stream.output.pos);
    EXPECT_EQ(content.substr(window - 3, 8), read(8));
    EXPECT_EQ(content.substr(window + 5), read(content.size() - window - 5));
}

TEST_F(payload_reader, step_that_fills_the_window_with_the_input_used_up)
{
    // Blocks of 100000 and the empty last block cut off: the step that fills
    // the window uses up the input while the library still holds 68928 bytes
    // of the second block. Within one request they must still come out.
    std::string content = make_content(200000);
    frame_options options;
    options.flush_every = 100000;
    std::string frame = compress(content, options);
    ASSERT_EQ(std::string("\x01\x00\x00", 3), frame.substr(frame.size() - 3)) << "no empty last block";
    frame.resize(frame.size() - 3);
    open(payload_of(frame));
    EXPECT_EQ(-1, first_difference(content, read(content.size())));
}

TEST_F(payload_reader, reading_past_the_content_is_a_decode_error)
{
    // The frame ends inside a request: the last bytes, or all of them, asked
    // for together with more than there is. The end comes at once, never a wait.
    for (const auto &layout : layouts) {
        std::string content = make_content(layout.size);
        frame_options options;
        options.flush_every = layout.flush_every;
        std::string payload = payload_of(compress(content, options));
        EXPECT_EXIT(
            {
                open(payload);
                read(content.size());
                watch_stdout();
                read(1);
            },
            testing::ExitedWithCode(2), decode_message)
            << layout.what << ": one byte after the end";
        EXPECT_EXIT(
            {
                open(payload);
                if (content.size() > 3) {
                    read(content.size() - 3);
                }
                watch_stdout();
                read(8);
            },
            testing::ExitedWithCode(2), decode_message)
            << layout.what << ": 8 bytes over the end";
    }
}

TEST_F(payload_reader, bytes_after_the_frame_are_never_read)
{
    std::string content = make_content(2 * window + 99);
    frame_options options;
    options.flush_every = 100000;
    std::string frame = compress(content, options);
    struct {
        const char *what;
        std::string following;
    } cases[] = {
        {"nothing", ""},
        {"the build's 12-byte trailer", trailer_for(frame.size())},
        {"garbage", std::string(100, '\xff')},
        {"another whole payload", payload_of(compress(make_content(5000, 3))) + trailer_for(9)},
    };
    for (const auto &c : cases) {
        for (size_t repeat : {(size_t)SIZE_MAX, (size_t)32768, (size_t)window}) {
            open(payload_of(frame) + c.following);
            EXPECT_EQ(-1, first_difference(content, read_all(content.size(), {}, repeat))) << c.what;
            EXPECT_LE(payload_stream.input.pos, frame.size()) << c.what;
        }
    }

    // The following bytes on a page that cannot be read at all.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t page = system.dwPageSize;
    std::string payload = payload_of(frame);
    size_t readable = (payload.size() + page - 1) / page * page;
    unsigned char *pages = (unsigned char *)VirtualAlloc(NULL, readable + page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(nullptr, pages);
    unsigned char *start = pages + readable - payload.size();
    memcpy(start, payload.data(), payload.size());
    DWORD old_protection;
    ASSERT_TRUE(VirtualProtect(pages + readable, page, PAGE_NOACCESS, &old_protection));
    ASSERT_TRUE(VirtualProtect(pages, readable, PAGE_READONLY, &old_protection));
    open_over(start, payload.size() + 12);
    EXPECT_EQ(-1, first_difference(content, read_all(content.size(), {window - 3, 8}, 1000)));
    close();
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(payload_reader, frames_that_a_default_context_accepts_or_refuses)
{
    std::string content = make_content(window + 4321);
    std::string small = make_content(1000);

    std::string window_27 = compress(content);
    ASSERT_EQ(0x88, window_descriptor(window_27));
    frame_options log_28;
    log_28.window_log = 28;
    std::string window_28 = compress(content, log_28);
    ASSERT_EQ(0x90, window_descriptor(window_28));
    // 2^27 and one eighth: over the limit by its fractional part alone.
    std::string window_27_and_eighth = window_27;
    window_descriptor(window_27_and_eighth) = 0x89;

    frame_options checksummed;
    checksummed.checksum = true;
    std::string with_checksum = compress(small, checksummed);
    std::string bad_checksum = with_checksum;
    bad_checksum.back() ^= 0x01;
    // Block type 3 is reserved.
    std::string reserved_block = compress(small);
    reserved_block[6] |= 0x06;

    open(payload_of(window_27));
    EXPECT_EQ(-1, first_difference(content, read(content.size())));
    open(payload_of(with_checksum));
    EXPECT_EQ(small, read(small.size()));

    struct {
        const char *what;
        std::string frame;
    } refused[] = {
        {"window 2^28", window_28},
        {"window 2^27 + 2^24", window_27_and_eighth},
        {"checksum mismatch", bad_checksum},
        {"reserved block type", reserved_block},
        {"not a frame", "this is not a zstd frame at all"},
        {"an empty frame span", ""},
    };
    for (const auto &r : refused) {
        std::string payload = payload_of(r.frame);
        // Refused on the first read, whatever its size.
        EXPECT_EXIT(
            {
                open(payload);
                watch_stdout();
                read(1);
            },
            testing::ExitedWithCode(2), decode_message)
            << r.what;
    }
}

TEST_F(payload_reader, truncated_frame_is_a_decode_error)
{
    // Without flushes the last block carries content, so even the last byte
    // is needed. (A frame cut only in what follows the content, an empty
    // last block or the checksum, is never read that far.)
    std::string content = make_content(3 * window + 5);
    std::string frame = compress(content);
    for (size_t kept : {(size_t)0, (size_t)2, (size_t)5, frame.size() / 2, frame.size() - 1}) {
        std::string payload = payload_of(frame.substr(0, kept));
        for (size_t repeat : {(size_t)SIZE_MAX, (size_t)32768}) {
            EXPECT_EXIT(
                {
                    open(payload);
                    watch_stdout();
                    read_all(content.size(), {}, repeat);
                },
                testing::ExitedWithCode(2), decode_message)
                << kept << " of " << frame.size() << " frame bytes, requests of " << repeat;
        }
    }
}

TEST_F(payload_reader, missing_or_damaged_header)
{
    std::string frame = compress(make_content(100));
    const std::string rest = frame;
    struct {
        const char *what;
        std::string data;
        bool null_data;
        size_t size;
    } cases[] = {
        {"no resource", "", true, 0},
        {"empty", "", false, 0},
        {"1 byte", "Z", false, 1},
        {"2 bytes", "ZE", false, 2},
        {"a good header, but a size of 2", "ZEV" + rest, false, 2},
        {"first byte", "XEV" + rest, false, 0},
        {"second byte", "ZXV" + rest, false, 0},
        {"third byte", "ZEX" + rest, false, 0},
        {"lower case", "zev" + rest, false, 0},
        {"ZVE", "ZVE" + rest, false, 0},
        {"EZV", "EZV" + rest, false, 0},
        {"EVZ", "EVZ" + rest, false, 0},
        {"VZE", "VZE" + rest, false, 0},
        {"VEZ", "VEZ" + rest, false, 0},
        {"the bare frame", rest, false, 0},
    };
    for (const auto &c : cases) {
        std::string data = c.data;
        uint64_t size = c.size ? c.size : data.size();
        EXPECT_EXIT(
            {
                watch_stdout();
                open_over(c.null_data ? nullptr : (const unsigned char *)data.data(), size);
            },
            testing::ExitedWithCode(2), header_message)
            << c.what;
    }

    // The bare header is a header: the frame span is empty, and that is
    // found out on the first read.
    bytes = "ZEV";
    open_over((const unsigned char *)bytes.data(), 3);
    EXPECT_EQ(0u, payload_stream.input.size);
}

}  // namespace
