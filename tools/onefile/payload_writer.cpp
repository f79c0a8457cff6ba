// Entry stream, zstd frame and trailer; see payload_writer.h.
#include "payload_writer.h"

#include "little_endian.h"
#include "messages.h"
#include "payload/sha256.h"

// Frame parameters and headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace {

const size_t chunk_size = 1 << 20;
const uint64_t progress_threshold = 64ull << 20;
const size_t trailer_size = 12;

void append_units(std::string& out, const std::u16string& units)
{
    for (char16_t c : units) {
        out += (char)(c & 0xFF);
        out += (char)(c >> 8);
    }
}

struct encoder {
    FILE* out;
    native_path out_display;
    ZSTD_CCtx* cctx = nullptr;
    std::string out_buffer;
    uint64_t written = 0;
    uint64_t max_payload = 0;
    bool progress = false;
    uint64_t total_bytes = 0, total_files = 0;
    std::chrono::steady_clock::time_point last_shown;
    // Freeing the context waits for the workers' jobs, at level 19 many
    // seconds; after an interrupt the process ends at once instead.
    bool interrupted = false;

    ~encoder()
    {
        if (!interrupted)
            ZSTD_freeCCtx(cctx);
    }
};

void show_progress(encoder& e, uint64_t bytes, uint64_t files, bool force)
{
    if (!e.progress)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - e.last_shown < std::chrono::milliseconds(200))
        return;
    e.last_shown = now;
    show_status_line("packing: " + std::to_string(bytes >> 20) + " / " + std::to_string(e.total_bytes >> 20) +
                     " MiB, " + std::to_string(files) + " / " + std::to_string(e.total_files) + " files");
}

// Unless this is the trailer itself, the trailer must still fit after it.
bool write_bytes(encoder& e, const void* data, size_t size, size_t still_to_come = trailer_size)
{
    if (e.written + size + still_to_come > e.max_payload) {
        report_error(e.out_display, "payload would be larger than " + std::to_string(e.max_payload) +
                                        " bytes, more than a PE resource can hold; not written");
        return false;
    }
    if (fwrite(data, 1, size, e.out) != size) {
        report_error(e.out_display, std::string("cannot write: ") + strerror(errno));
        return false;
    }
    e.written += size;
    return true;
}

bool compress(encoder& e, const void* data, size_t size, ZSTD_EndDirective mode)
{
    ZSTD_inBuffer in = {data, size, 0};
    for (;;) {
        // The workers take the input in quickly and most of the time is
        // spent here, waiting for their output.
        if (interrupted()) {
            e.interrupted = true;
            report_problem("interrupted");
            return false;
        }
        ZSTD_outBuffer ob = {&e.out_buffer[0], e.out_buffer.size(), 0};
        size_t left = ZSTD_compressStream2(e.cctx, &ob, &in, mode);
        if (ZSTD_isError(left)) {
            report_error(e.out_display, std::string("compression failed: ") + ZSTD_getErrorName(left));
            return false;
        }
        if (ob.pos > 0 && !write_bytes(e, ob.dst, ob.pos))
            return false;
        bool done = mode == ZSTD_e_end ? left == 0 : (mode == ZSTD_e_continue ? in.pos == in.size : left == 0);
        if (done)
            return true;
    }
}

bool set_parameter(encoder& e, ZSTD_cParameter parameter, int value, const char* what)
{
    size_t r = ZSTD_CCtx_setParameter(e.cctx, parameter, value);
    if (!ZSTD_isError(r))
        return true;
    report_problem(std::string(what) + ": " + ZSTD_getErrorName(r));
    return false;
}

bool pack_file(encoder& e, const app_file& file, std::string& chunk, uint64_t& bytes_done, uint64_t files_done,
               sha256_state* digest)
{
    std::string error;
    FILE* f = open_for_reading(file.path, error);
    if (!f) {
        report_error(file.path, "cannot open: " + error);
        return false;
    }
    struct closer {
        FILE* f;
        ~closer() { fclose(f); }
    } close_at_end{f};
    if (!file_is_regular(f)) {
        report_error(file.path, "is not a regular file (a pipe, device or the like)");
        return false;
    }
    // The size comes from the open file, so what the header says is what
    // was there when reading began.
    if (fseeko(f, 0, SEEK_END) != 0) {
        report_error(file.path, "cannot get the size");
        return false;
    }
    uint64_t size = (uint64_t)ftello(f);
    rewind(f);

    std::string header;
    append_units(header, file.name);
    append_units(header, std::u16string(1, u'\0'));
    append_le64(header, size);
    if (!compress(e, header.data(), header.size(), ZSTD_e_continue))
        return false;

    uint64_t left = size;
    for (;;) {
        if (interrupted()) {
            e.interrupted = true;
            report_error(file.path, "interrupted");
            return false;
        }
        // Past the size in the header, one more read must find the end.
        size_t want = left == 0 ? 1 : (size_t)std::min<uint64_t>(left, chunk.size());
        size_t got = fread(&chunk[0], 1, want, f);
        if (got < want && ferror(f)) {
            report_error(file.path, std::string("cannot read: ") + strerror(errno));
            return false;
        }
        if (left == 0) {
            if (got != 0) {
                report_error(file.path, "file grew while being read (was " + std::to_string(size) + " bytes)");
                return false;
            }
            return true;
        }
        if (digest)
            sha256_update(digest, chunk.data(), got);
        if (got == 0) {
            report_error(file.path, "file shrank while being read (was " + std::to_string(size) +
                                           " bytes, ended after " + std::to_string(size - left) + ")");
            return false;
        }
        if (!compress(e, chunk.data(), got, ZSTD_e_continue))
            return false;
        left -= got;
        bytes_done += got;
        show_progress(e, bytes_done, files_done, false);
    }
}

}  // namespace

int payload_window_log(int level, uint64_t stream_bytes, bool largest_window)
{
    if (largest_window)
        return payload_window_log_limit;
    ZSTD_compressionParameters p = ZSTD_getCParams(level, stream_bytes, 0);
    return std::min<int>((int)p.windowLog, payload_window_log_limit);
}

bool write_payload(const std::vector<app_file>& files, FILE* out, const native_path& out_display,
                   const encoder_options& options, encoder_result& result)
{
    encoder e;
    e.out = out;
    e.out_display = out_display;
    e.max_payload = options.max_payload_bytes;
    uint64_t stream_bytes = 2;
    for (const app_file& f : files) {
        e.total_bytes += f.listed_size;
        stream_bytes += 2 * (f.name.size() + 1) + 8 + f.listed_size;
    }
    e.total_files = files.size();
    e.progress = options.progress && e.total_bytes > progress_threshold && stderr_is_terminal();

    e.cctx = ZSTD_createCCtx();
    if (!e.cctx) {
        report_problem("cannot create the compressor (out of memory)");
        return false;
    }
    result.window_log = payload_window_log(options.level, stream_bytes, options.largest_window);
    // Workers from one up give the same frame whatever their number, but
    // not the frame of compressing on this thread: a library built without
    // them would give other bytes than every other onefile, and slowly, so
    // such a build refuses to pack.
    ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (ZSTD_isError(workers.error) || workers.upperBound < 1) {
        report_problem("this onefile was built with a zstd library without worker threads; "
                       "build it with the multi-threaded one (scripts/setup.sh makes it)");
        return false;
    }
    int worker_count = std::min<int>((int)processor_count(), workers.upperBound);
    if (!set_parameter(e, ZSTD_c_compressionLevel, options.level, "compression level") ||
        !set_parameter(e, ZSTD_c_windowLog, result.window_log, "window log") ||
        !set_parameter(e, ZSTD_c_contentSizeFlag, 0, "content size flag") ||
        !set_parameter(e, ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "checksum flag") ||
        !set_parameter(e, ZSTD_c_nbWorkers, worker_count, "worker count"))
        return false;
    e.out_buffer.resize(std::max<size_t>(ZSTD_CStreamOutSize(), chunk_size));

    if (!write_bytes(e, "ZEV", 3))
        return false;
    std::string chunk(chunk_size, '\0');
    uint64_t bytes_done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        sha256_state digest;
        sha256_init(&digest);
        uint64_t before = bytes_done;
        if (!pack_file(e, files[i], chunk, bytes_done, i, options.digests ? &digest : nullptr))
            return false;
        if (options.digests) {
            result.sizes.push_back(bytes_done - before);
            result.digests.emplace_back();
            sha256_final(&digest, result.digests.back().data());
        }
        show_progress(e, bytes_done, i + 1, false);
    }
    const char end_marker[2] = {0, 0};
    if (!compress(e, end_marker, sizeof end_marker, ZSTD_e_end))
        return false;
    std::string trailer(4, '\0');
    append_le64(trailer, e.written + 4);
    if (!write_bytes(e, trailer.data(), trailer.size(), 0))
        return false;
    show_progress(e, bytes_done, files.size(), true);
    clear_status_line();
    result.files = files.size();
    result.input_bytes = bytes_done;
    result.payload_bytes = e.written;
    return true;
}
