// Decoding and listing of a payload file; see payload_listing.h.
#include "payload_listing.h"

#include "file_paths.h"
#include "messages.h"
#include "tree_walk.h"

#include <windows.h>

#include <zstd.h>

#include <cstdint>
#include <cstring>

namespace {

const size_t read_size = 1 << 20;

bool seek_to(HANDLE h, uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

bool read_exact(HANDLE h, uint64_t offset, void* buffer, DWORD size)
{
    DWORD got = 0;
    return seek_to(h, offset) && ReadFile(h, buffer, size, &got, nullptr) && got == size;
}

std::wstring zstd_error_text(size_t code)
{
    const char* name = ZSTD_getErrorName(code);
    return std::wstring(name, name + strlen(name));
}

uint64_t load_u64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// State of the walk over the decompressed entry stream, which arrives in
// pieces that may split a name unit or a size anywhere.
struct entry_parser {
    enum { in_name, in_size, in_content, at_end } state = in_name;
    std::wstring name;
    bool have_low_byte = false;
    unsigned low_byte = 0;
    unsigned char size_bytes[8];
    int size_filled = 0;
    uint64_t entry_size = 0;
    uint64_t remaining = 0;
    std::string listing;  // lines not yet written to stdout
    std::wstring problem;
};

void finish_entry(entry_parser& e)
{
    e.listing += std::to_string(e.entry_size) + "\t" + utf8_from_wide(e.name) + "\n";
    if (e.listing.size() > (64u << 10)) {
        write_stdout_utf8(e.listing);
        e.listing.clear();
    }
    e.name.clear();
    e.state = entry_parser::in_name;
}

// False, with e.problem set, when the bytes break the entry format.
bool feed_entries(entry_parser& e, const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        switch (e.state) {
        case entry_parser::in_name: {
            if (!e.have_low_byte) {
                e.low_byte = p[i++];
                e.have_low_byte = true;
                break;
            }
            wchar_t unit = (wchar_t)(e.low_byte | (p[i++] << 8));
            e.have_low_byte = false;
            if (unit != 0) {
                e.name += unit;
                if (e.name.size() > max_entry_name_units) {
                    e.problem = L"entry name longer than " + std::to_wstring(max_entry_name_units) + L" units";
                    return false;
                }
            } else if (e.name.empty()) {
                e.state = entry_parser::at_end;
            } else {
                e.state = entry_parser::in_size;
                e.size_filled = 0;
            }
            break;
        }
        case entry_parser::in_size:
            e.size_bytes[e.size_filled++] = p[i++];
            if (e.size_filled == 8) {
                e.entry_size = e.remaining = load_u64(e.size_bytes);
                e.state = entry_parser::in_content;
                if (e.remaining == 0)
                    finish_entry(e);
            }
            break;
        case entry_parser::in_content: {
            uint64_t take = n - i < e.remaining ? n - i : e.remaining;
            i += (size_t)take;
            e.remaining -= take;
            if (e.remaining == 0)
                finish_entry(e);
            break;
        }
        case entry_parser::at_end:
            e.problem = L"data after the end marker";
            return false;
        }
    }
    return true;
}

int damaged(const std::wstring& path, const std::wstring& why)
{
    report_error(path, L"damaged payload: " + why);
    return 1;
}

}  // namespace

int list_payload(const std::wstring& payload_arg)
{
    std::wstring path = extended_path(payload_arg);
    HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        report_error(payload_arg, L"cannot open: " + system_message(GetLastError()));
        return 1;
    }
    struct closer {
        HANDLE h;
        ~closer() { CloseHandle(h); }
    } close_at_end{h};
    ZSTD_DCtx* dctx = nullptr;
    struct freer {
        ZSTD_DCtx** d;
        ~freer() { ZSTD_freeDCtx(*d); }
    } free_at_end{&dctx};

    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(h, &file_size)) {
        report_error(payload_arg, L"cannot get the size: " + system_message(GetLastError()));
        return 1;
    }
    uint64_t size = (uint64_t)file_size.QuadPart;
    unsigned char head[3], trailer[12];
    if (size < 3 + 12)
        return damaged(payload_arg, L"too short (" + std::to_wstring(size) + L" bytes)");
    if (!read_exact(h, 0, head, 3) || !read_exact(h, size - 12, trailer, 12)) {
        report_error(payload_arg, L"cannot read: " + system_message(GetLastError()));
        return 1;
    }
    if (memcmp(head, "ZEV", 3) != 0)
        return damaged(payload_arg, L"does not start with ZEV");
    if (memcmp(trailer, "\0\0\0\0", 4) != 0)
        return damaged(payload_arg, L"trailer does not start with a 32-bit zero");
    if (load_u64(trailer + 4) != size - 8)
        return damaged(payload_arg, L"trailer count " + std::to_wstring(load_u64(trailer + 4)) + L" is not the " +
                                        std::to_wstring(size - 8) + L" bytes before it");

    dctx = ZSTD_createDCtx();
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27))) {
        report_problem(L"cannot create the decompressor");
        return 1;
    }
    std::string in_buffer(read_size, '\0');
    std::string out_buffer(ZSTD_DStreamOutSize(), '\0');
    entry_parser parser;
    uint64_t offset = 3, frame_end = size - 12;
    bool frame_done = false;
    // One decompression step, its output fed to the entry parser; an empty
    // text when all is well.
    size_t ret = 0;
    auto step = [&](ZSTD_inBuffer& in, ZSTD_outBuffer& out) -> std::wstring {
        ret = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(ret))
            return L"zstd: " + zstd_error_text(ret);
        if (!feed_entries(parser, (const unsigned char*)out.dst, out.pos))
            return parser.problem;
        if (ret == 0)
            frame_done = true;
        return L"";
    };
    if (!seek_to(h, offset)) {
        report_error(payload_arg, L"cannot read: " + system_message(GetLastError()));
        return 1;
    }
    while (offset < frame_end) {
        DWORD want = (DWORD)(frame_end - offset < read_size ? frame_end - offset : read_size);
        DWORD got = 0;
        if (!ReadFile(h, &in_buffer[0], want, &got, nullptr) || got != want) {
            report_error(payload_arg, L"cannot read: " + system_message(GetLastError()));
            return 1;
        }
        offset += got;
        ZSTD_inBuffer in = {in_buffer.data(), got, 0};
        while (in.pos < in.size) {
            if (frame_done)
                return damaged(payload_arg, L"data after the zstd frame");
            ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
            std::wstring problem = step(in, out);
            if (!problem.empty())
                return damaged(payload_arg, problem);
        }
    }
    // Drain what the decoder may still hold once all input is in.
    while (!frame_done) {
        ZSTD_inBuffer in = {in_buffer.data(), 0, 0};
        ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
        std::wstring problem = step(in, out);
        if (!problem.empty())
            return damaged(payload_arg, problem);
        if (!frame_done && out.pos == 0)
            return damaged(payload_arg, L"zstd frame is cut short");
    }
    if (parser.state != entry_parser::at_end)
        return damaged(payload_arg, L"entry stream ends without the end marker");
    if (!parser.listing.empty() && !write_stdout_utf8(parser.listing)) {
        report_problem(L"cannot write to stdout");
        return 1;
    }
    return 0;
}
