// Entry stream, zstd frame, trailer and temporary-file handling for the
// payload; see payload_encoder.h.
#include "payload_encoder.h"

#include "file_paths.h"
#include "messages.h"

#include <windows.h>

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace {

const size_t chunk_size = 1 << 20;
const int payload_window_log = 27;
const uint64_t progress_threshold = 64ull << 20;
const size_t trailer_size = 12;

volatile LONG interrupted = 0;

void append_u64(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += (char)(value >> (8 * i));
}

void append_units(std::string& out, const std::wstring& units)
{
    for (wchar_t c : units) {
        out += (char)(c & 0xFF);
        out += (char)((unsigned)c >> 8);
    }
}

struct progress_line {
    bool enabled = false;
    uint64_t total_bytes = 0;
    uint64_t total_files = 0;
    ULONGLONG last_tick = 0;
};

void show_progress(progress_line& p, uint64_t bytes, uint64_t files, bool force)
{
    if (!p.enabled)
        return;
    ULONGLONG now = GetTickCount64();
    if (!force && now - p.last_tick < 200)
        return;
    p.last_tick = now;
    show_status_line(L"packing: " + std::to_wstring(bytes >> 20) + L" / " + std::to_wstring(p.total_bytes >> 20) +
                     L" MiB, " + std::to_wstring(files) + L" / " + std::to_wstring(p.total_files) + L" files");
}

std::wstring zstd_error_text(size_t code)
{
    const char* name = ZSTD_getErrorName(code);
    return std::wstring(name, name + strlen(name));
}

// One run's state; the destructor releases whatever is still held, so
// every early return cleans up, the temporary file included.
struct encoder {
    std::wstring out_arg;
    std::wstring temp_path;
    std::wstring temp_display;
    HANDLE out = INVALID_HANDLE_VALUE;
    ZSTD_CCtx* cctx = nullptr;
    std::string out_buffer;
    uint64_t written = 0;
    uint64_t max_payload = resource_size_limit;
    progress_line progress;

    ~encoder()
    {
        if (cctx)
            ZSTD_freeCCtx(cctx);
        if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
            DeleteFileW(temp_path.c_str());
        }
    }
};

// Unless this is the trailer itself, the trailer must still fit after it:
// stop as soon as the total could no longer be held.
bool write_bytes(encoder& e, const void* data, size_t size, size_t still_to_come = trailer_size)
{
    if (e.written + size + still_to_come > e.max_payload) {
        report_error(e.out_arg, L"payload would be larger than " + std::to_wstring(e.max_payload) +
                                    L" bytes, more than a PE resource can hold; not written");
        return false;
    }
    const char* p = (const char*)data;
    while (size > 0) {
        DWORD done = 0;
        DWORD n = size > chunk_size ? (DWORD)chunk_size : (DWORD)size;
        if (!WriteFile(e.out, p, n, &done, nullptr) || done == 0) {
            report_error(e.temp_display, L"cannot write: " + system_message(GetLastError()));
            return false;
        }
        p += done;
        size -= done;
        e.written += done;
    }
    return true;
}

// Feeds bytes to the compressor (ZSTD_e_end closes the frame) and writes
// whatever it produces.
bool compress(encoder& e, const void* data, size_t size, ZSTD_EndDirective mode)
{
    ZSTD_inBuffer in = {data, size, 0};
    for (;;) {
        ZSTD_outBuffer ob = {&e.out_buffer[0], e.out_buffer.size(), 0};
        size_t left = ZSTD_compressStream2(e.cctx, &ob, &in, mode);
        if (ZSTD_isError(left)) {
            report_error(e.out_arg, L"compression failed: " + zstd_error_text(left));
            return false;
        }
        if (ob.pos > 0 && !write_bytes(e, ob.dst, ob.pos))
            return false;
        bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        if (done)
            return true;
    }
}

bool zstd_ok(size_t code, const std::wstring& what)
{
    if (!ZSTD_isError(code))
        return true;
    report_problem(what + L": " + zstd_error_text(code));
    return false;
}

bool set_up_compressor(encoder& e, const encoder_options& options)
{
    e.cctx = ZSTD_createCCtx();
    if (!e.cctx) {
        report_problem(L"cannot create the compressor (out of memory)");
        return false;
    }
    if (!zstd_ok(ZSTD_CCtx_setParameter(e.cctx, ZSTD_c_compressionLevel, options.level),
                 L"compression level " + std::to_wstring(options.level)) ||
        !zstd_ok(ZSTD_CCtx_setParameter(e.cctx, ZSTD_c_windowLog, payload_window_log), L"window log") ||
        !zstd_ok(ZSTD_CCtx_setParameter(e.cctx, ZSTD_c_contentSizeFlag, 0), L"content size flag") ||
        !zstd_ok(ZSTD_CCtx_setParameter(e.cctx, ZSTD_c_checksumFlag, options.checksum ? 1 : 0), L"checksum flag"))
        return false;
    // A library built without threads offers no workers (upper bound 0);
    // one built with them gives the same frame whatever the count.
    ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (!ZSTD_isError(workers.error) && workers.upperBound > 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        int n = std::min<int>({(int)info.dwNumberOfProcessors, workers.upperBound, 8});
        if (n > 1 && !zstd_ok(ZSTD_CCtx_setParameter(e.cctx, ZSTD_c_nbWorkers, n), L"worker count"))
            return false;
    }
    e.out_buffer.resize(std::max<size_t>(ZSTD_CStreamOutSize(), chunk_size));
    return true;
}

bool pack_file(encoder& e, const app_file& file, std::string& chunk, uint64_t& bytes_done, uint64_t files_done)
{
    HANDLE h = CreateFileW(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        report_error(file.display, L"cannot open: " + system_message(GetLastError()));
        return false;
    }
    struct closer {
        HANDLE h;
        ~closer() { CloseHandle(h); }
    } close_at_end{h};

    if (GetFileType(h) != FILE_TYPE_DISK) {
        report_error(file.display, L"is not a regular file (a pipe, device or the like)");
        return false;
    }
    LARGE_INTEGER size_at_open;
    if (!GetFileSizeEx(h, &size_at_open)) {
        report_error(file.display, L"cannot get the size: " + system_message(GetLastError()));
        return false;
    }
    uint64_t size = (uint64_t)size_at_open.QuadPart;

    std::string header;
    append_units(header, file.name);
    append_units(header, std::wstring(1, L'\0'));
    append_u64(header, size);
    // The first call must not be ZSTD_e_end: zstd would take its input as
    // the whole content, fit the window to it and break the 2^27 promise.
    if (!compress(e, header.data(), header.size(), ZSTD_e_continue))
        return false;

    uint64_t left = size;
    for (;;) {
        if (interrupted) {
            report_error(file.display, L"interrupted");
            return false;
        }
        // Past the size given in the header, one more read must find the
        // end of the file; anything else means it grew.
        DWORD want = left == 0 ? 1 : (DWORD)std::min<uint64_t>(left, chunk.size());
        DWORD got = 0;
        if (!ReadFile(h, &chunk[0], want, &got, nullptr)) {
            report_error(file.display, L"cannot read: " + system_message(GetLastError()));
            return false;
        }
        if (left == 0) {
            if (got != 0) {
                report_error(file.display, L"file grew while being read (was " + std::to_wstring(size) + L" bytes)");
                return false;
            }
            return true;
        }
        if (got == 0) {
            report_error(file.display, L"file shrank while being read (was " + std::to_wstring(size) +
                                           L" bytes, ended after " + std::to_wstring(size - left) + L")");
            return false;
        }
        if (!compress(e, chunk.data(), got, ZSTD_e_continue))
            return false;
        left -= got;
        bytes_done += got;
        show_progress(e.progress, bytes_done, files_done, false);
    }
}

}  // namespace

void request_interrupt()
{
    InterlockedExchange(&interrupted, 1);
}

void remove_output(const std::wstring& out_arg)
{
    std::wstring path = extended_path(out_arg);
    if (!path.empty())
        DeleteFileW(path.c_str());
}

bool write_payload(const std::vector<app_file>& files, const std::wstring& out_arg, const encoder_options& options,
                   encoder_result& result)
{
    encoder e;
    e.out_arg = out_arg;
    e.max_payload = std::min(options.max_payload_bytes, resource_size_limit);
    std::wstring out_path = extended_path(out_arg);
    if (out_path.empty()) {
        report_error(out_arg, system_message(GetLastError()));
        return false;
    }
    if (!set_up_compressor(e, options))
        return false;

    for (const app_file& f : files)
        e.progress.total_bytes += f.listed_size;
    e.progress.total_files = files.size();
    e.progress.enabled = options.progress && e.progress.total_bytes > progress_threshold && stderr_is_terminal();

    // The process id keeps concurrent runs on one output apart.
    std::wstring suffix = L".tmp" + std::to_wstring(GetCurrentProcessId());
    e.temp_path = out_path + suffix;
    e.temp_display = out_arg + suffix;
    e.out = CreateFileW(e.temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (e.out == INVALID_HANDLE_VALUE) {
        report_error(e.temp_display, L"cannot create the temporary output file: " + system_message(GetLastError()));
        return false;
    }

    if (!write_bytes(e, "ZEV", 3))
        return false;
    std::string chunk(chunk_size, '\0');
    uint64_t bytes_done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!pack_file(e, files[i], chunk, bytes_done, i))
            return false;
        show_progress(e.progress, bytes_done, i + 1, false);
    }
    const char end_marker[2] = {0, 0};
    if (!compress(e, end_marker, sizeof end_marker, ZSTD_e_end))
        return false;

    std::string trailer(4, '\0');
    append_u64(trailer, e.written + 4);
    if (!write_bytes(e, trailer.data(), trailer.size(), 0))
        return false;
    show_progress(e.progress, bytes_done, files.size(), true);
    clear_status_line();

    HANDLE out = e.out;
    e.out = INVALID_HANDLE_VALUE;
    if (!CloseHandle(out)) {
        report_error(e.temp_display, L"cannot write: " + system_message(GetLastError()));
        DeleteFileW(e.temp_path.c_str());
        return false;
    }
    if (!MoveFileExW(e.temp_path.c_str(), out_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        report_error(out_arg, L"cannot move the temporary output file into place: " + system_message(GetLastError()));
        DeleteFileW(e.temp_path.c_str());
        return false;
    }
    result.files = files.size();
    result.input_bytes = bytes_done;
    result.payload_bytes = e.written;
    return true;
}
