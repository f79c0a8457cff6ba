// Entry stream, zstd frame and trailer; see payload_writer.h.
#include "payload_writer.h"

#include "little_endian.h"
#include "messages.h"
#include "payload_shape.h"
#include "payload/frame_index.h"
#include "formats/sha256.h"
#include "sha1.h"

// Frame parameters and headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Small files are grouped into entries frames of at most this content; a
// larger file is cut into pieces of at most piece_limit, so that its pieces
// decode on several threads, each within the launcher's buffer of one piece.
const uint64_t group_content_limit = 1 << 20;
// So a whole file's content digest is its SHA-256, taken once for both.
static_assert(group_content_limit <= CONTENT_PIECE_SIZE, "whole files must fit in one content piece");
// The limit is a whole number of alignment steps (32 of 65536 bytes), so rounding a piece up to
// the alignment in plan_frames cannot carry it past the limit.
const uint64_t piece_limit = 2 << 20;
const uint64_t piece_alignment = 1 << 16;
const uint64_t progress_threshold = 64ull << 20;
const size_t trailer_size = 12;

void append_units(std::string& out, const std::u16string& units)
{
    for (char16_t c : units) {
        out += (char)(c & 0xFF);
        out += (char)(c >> 8);
    }
}

// The state of the one writing thread; the workers do not touch it, so it has no lock. written
// counts from the payload's own start, not from the start of out, and both the size bound and the
// trailer are worked out from it.
struct encoder {
    FILE* out;
    native_path out_display;
    std::string out_buffer;
    uint64_t written = 0;
    uint64_t max_payload = 0;
    bool max_payload_is_users = false;
    bool progress = false;
    uint64_t total_bytes = 0, total_files = 0;
    std::chrono::steady_clock::time_point last_shown;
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
    // Tested before writing, so a block that does not fit leaves nothing behind. With a bound of
    // 1000 and 900 bytes written, a block of 88 passes (900 + 88 + 12 = 1000) and one of 89 fails.
    if (e.written + size + still_to_come > e.max_payload) {
        report_error(e.out_display,
                     e.max_payload_is_users
                         ? "payload would be larger than the bound of --max-payload-bytes " +
                               std::to_string(e.max_payload) + "; not written"
                         : "payload would be larger than " + std::to_string(e.max_payload) +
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

// One frame of the plan: an entries frame (whole small files, then perhaps
// the header of the open file, perhaps the end marker) or a piece of the
// open file's content.
struct planned_frame {
    uint32_t kind = FRAME_KIND_ENTRIES;
    std::vector<size_t> whole_files;
    size_t open_file = SIZE_MAX;  // entries: header at the end; piece: its file
    uint64_t offset = 0, length = 0;  // piece: the slice of the file
    bool end_marker = false;
    uint64_t content_size = 0;
};

// Must match what append_header writes: the name's 16-bit units, a zero unit and a 64-bit size. A
// name of five units takes 2 * 6 + 8 = 20 bytes. hash_whole_files and write_payload step over
// headers with this number, so a mismatch would shift the files they read out of the frame.
uint64_t header_size(const app_file& f) { return 2 * (f.name.size() + 1) + 8; }

void report_packed(const app_file& f)
{
    report_note("packed " + shown_text(f.name) + " (" + std::to_string(f.listed_size) + " bytes)");
}

// The cuts depend on the listed sizes alone, so the output does not depend
// on the machine.
std::vector<planned_frame> plan_frames(const std::vector<app_file>& files)
{
    std::vector<planned_frame> plan(1);
    for (size_t i = 0; i < files.size(); ++i) {
        const app_file& f = files[i];
        planned_frame* group = &plan.back();
        bool big = f.listed_size > group_content_limit;
        uint64_t needed = header_size(f) + (big ? 0 : f.listed_size);
        // A piece frame holds nothing else, so an entry after one starts a new group. The
        // content_size > 0 test lets an empty group take an entry that is over the limit by
        // itself, such as a file of exactly 1 MiB plus its header, without leaving an empty frame
        // behind.
        if (group->kind != FRAME_KIND_ENTRIES || (group->content_size > 0 && group->content_size + needed > group_content_limit)) {
            plan.emplace_back();
            group = &plan.back();
        }
        group->content_size += needed;
        if (!big) {
            group->whole_files.push_back(i);
            continue;
        }
        // Set before the loop below, since push_back can move the vector's elements and leave
        // group dangling.
        group->open_file = i;
        uint64_t pieces = (f.listed_size + piece_limit - 1) / piece_limit;
        // The file is divided evenly, then the piece is rounded up to the alignment. 5 MiB needs 3
        // pieces: 5242880 / 3 rounds up to 1747627, then to 27 * 65536 = 1769472, which gives
        // pieces of 1769472, 1769472 and 1703936 bytes.
        uint64_t piece = ((f.listed_size + pieces - 1) / pieces + piece_alignment - 1) / piece_alignment * piece_alignment;
        for (uint64_t at = 0; at < f.listed_size; at += piece) {
            planned_frame p;
            p.kind = FRAME_KIND_PIECE;
            p.open_file = i;
            p.offset = at;
            p.length = p.content_size = std::min<uint64_t>(piece, f.listed_size - at);
            plan.push_back(p);
        }
    }
    // The end marker belongs in an entries frame, so a plan that ends in a piece gets one more
    // frame for these two bytes. With no files at all, the first frame holds the marker alone.
    if (plan.back().kind != FRAME_KIND_ENTRIES)
        plan.emplace_back();
    plan.back().end_marker = true;
    plan.back().content_size += 2;
    return plan;
}

// Reads the open file's next `length` bytes (or a whole file) into out.
struct file_reader {
    FILE* f = nullptr;
    size_t file = SIZE_MAX;
    ~file_reader() { close(); }
    void close()
    {
        if (f)
            fclose(f);
        f = nullptr;
        file = SIZE_MAX;
    }
};

// A problem met while reading, reported in frame order by the writer.
struct read_problem {
    native_path path;
    std::string what;
};

// Opens the file afresh for each use and holds it to the listed size, because the plan, the
// headers and the offsets inside a frame all rest on that number. On failure an open handle stays
// with the reader, whose destructor closes it.
bool open_checked(file_reader& r, const app_file& file, uint64_t offset, read_problem& problem)
{
    r.close();
    std::string error;
    problem.path = file.path;
    r.f = open_for_reading(file.path, error);
    if (!r.f) {
        problem.what = "cannot open: " + error;
        return false;
    }
    if (!file_is_regular(r.f)) {
        problem.what = "is not a regular file (a pipe, device or the like)";
        return false;
    }
    if (fseeko(r.f, 0, SEEK_END) != 0) {
        problem.what = "cannot get the size";
        return false;
    }
    uint64_t size = (uint64_t)ftello(r.f);
    if (size != file.listed_size) {
        problem.what = "changed size while being packed (was " + std::to_string(file.listed_size) + " bytes, now " +
                       std::to_string(size) + ")";
        return false;
    }
    if (!seek_file(r.f, offset)) {
        problem.what = "cannot read";
        return false;
    }
    return true;
}

bool read_part(file_reader& r, const app_file& file, uint64_t length, bool to_end, std::string& out,
               read_problem& problem)
{
    size_t at = out.size();
    out.resize(at + (size_t)length);
    problem.path = file.path;
    if (length > 0 && fread(&out[at], 1, (size_t)length, r.f) != length) {
        problem.what = ferror(r.f) ? std::string("cannot read: ") + strerror(errno)
                                   : std::string("file shrank while being read");
        return false;
    }
    if (to_end) {
        char extra;
        // The size check in open_checked can be out of date by now, so one more byte is asked for:
        // getting it means that the file grew. A piece before the last skips this, as more bytes
        // are expected there.
        if (fread(&extra, 1, 1, r.f) != 0) {
            problem.what = "file grew while being read (was " + std::to_string(file.listed_size) + " bytes)";
            return false;
        }
    }
    r.close();
    return true;
}

void append_header(std::string& out, const app_file& f)
{
    append_units(out, f.name);
    append_units(out, std::u16string(1, u'\0'));
    append_le64(out, f.listed_size);
}

// Each frame reads its own part of the files, so frames are made on any
// thread in any order.
bool frame_content(const std::vector<app_file>& files, const planned_frame& frame, std::string& out,
                   read_problem& problem)
{
    file_reader reader;
    out.clear();
    if (frame.kind == FRAME_KIND_PIECE) {
        const app_file& f = files[frame.open_file];
        return open_checked(reader, f, frame.offset, problem) &&
               read_part(reader, f, frame.length, frame.offset + frame.length == f.listed_size, out, problem);
    }
    // The order laid down here (header and content of each whole file, then the open file's
    // header, then the marker) is the one that hash_whole_files and write_payload walk through by
    // offset.
    for (size_t i : frame.whole_files) {
        append_header(out, files[i]);
        if (!open_checked(reader, files[i], 0, problem) ||
            !read_part(reader, files[i], files[i].listed_size, true, out, problem))
            return false;
    }
    if (frame.open_file != SIZE_MAX)
        append_header(out, files[frame.open_file]);
    if (frame.end_marker)
        out.append(2, '\0');
    return true;
}

// A whole file's digests, taken on the worker's thread.
struct whole_digests {
    std::array<unsigned char, 32> sha256;
    // Filled in only when facts are asked for; write_payload reads it under the same option.
    std::array<unsigned char, 20> sha1;
};

// What a worker hands to the writer for one frame. At most one of problem.what and error is set,
// and with both empty the frame is good. Workers report nothing themselves, so a failure has to
// travel in here.
struct frame_job {
    std::string content;
    std::string compressed;
    std::string error;
    read_problem problem;
    std::vector<whole_digests> whole;  // per whole file of an entries frame
};

void hash_whole_files(const std::vector<app_file>& files, const planned_frame& frame, bool with_sha1,
                      frame_job& job)
{
    size_t at = 0;
    for (size_t i : frame.whole_files) {
        at += header_size(files[i]);
        whole_digests d;
        sha256_digest(job.content.data() + at, (size_t)files[i].listed_size, d.sha256.data());
        if (with_sha1) {
            sha1_state s;
            sha1_init(&s);
            sha1_update(&s, job.content.data() + at, (size_t)files[i].listed_size);
            sha1_final(&s, d.sha1.data());
        }
        job.whole.push_back(d);
        at += files[i].listed_size;
    }
}

bool begins_as_pe(const std::string& content, size_t at, uint64_t size)
{
    return size >= 2 && content[at] == 'M' && content[at + 1] == 'Z';
}

// Each frame alone: its window the level's own for its size, its content
// size declared, compressed on this thread (the same bytes for any number
// of threads).
void compress_frame(ZSTD_CCtx* cctx, const encoder_options& options, frame_job& job)
{
    // One context serves many frames on its thread, so the parameters of the previous one are
    // cleared first. Each later step runs only if the one before it succeeded, which keeps the
    // first error in r.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    int window_log = payload_window_log(options.level, job.content.size(), options.largest_window);
    size_t r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level);
    if (!ZSTD_isError(r))
        r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, std::max(window_log, ZSTD_WINDOWLOG_MIN));
    if (!ZSTD_isError(r))
        r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    if (!ZSTD_isError(r))
        r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    if (!ZSTD_isError(r)) {
        job.compressed.resize(ZSTD_compressBound(job.content.size()));
        r = ZSTD_compress2(cctx, &job.compressed[0], job.compressed.size(), job.content.data(), job.content.size());
    }
    if (ZSTD_isError(r)) {
        job.error = std::string("compression failed: ") + ZSTD_getErrorName(r);
        return;
    }
    job.compressed.resize(r);
}

// Cut files' pieces hashed in order (SHA-256 and SHA-1, for the bill of
// materials) on threads of their own, so that the writer goes on while a
// big file is hashed and several big files are hashed at once: each
// digest of a file has one lane, which takes its pieces in order (the two
// digests of a file are taken on two lanes, so that each keeps up with the
// writer); a lane holds a few pieces at most, and the writer waits for room.
struct piece_hashers {
    struct piece {
        size_t file;
        std::shared_ptr<const std::string> content;
        bool first, last;
    };
    // lock guards queue, done and finished; the hash states live in run and belong to its thread
    // alone. changed serves both directions: a piece arriving or done being set wakes the lane,
    // and a piece leaving wakes add.
    struct lane {
        bool sha1 = false;  // else SHA-256
        std::mutex lock;
        std::condition_variable changed;
        std::deque<piece> queue;
        bool done = false;
        std::map<size_t, std::array<unsigned char, 32>> finished;  // SHA-1 in the first 20 bytes
        std::thread thread;
    };
    static const size_t lane_depth = 4;
    std::vector<std::unique_ptr<lane>> lanes;  // pairs: SHA-256, SHA-1

    explicit piece_hashers(unsigned pairs)
    {
        for (unsigned i = 0; i < 2 * pairs; ++i) {
            lanes.emplace_back(new lane);
            lane* l = lanes.back().get();
            l->sha1 = i % 2 == 1;
            l->thread = std::thread([l] { run(*l); });
        }
    }
    ~piece_hashers() { stop(); }
    // done is set under the lock so that a lane between its test and its wait cannot miss the
    // wake-up. All lanes are told before the first is joined, so they wind down side by side. A
    // repeated call finds nothing left to join.
    void stop()
    {
        for (auto& l : lanes) {
            {
                std::lock_guard<std::mutex> hold(l->lock);
                l->done = true;
            }
            l->changed.notify_all();
        }
        for (auto& l : lanes)
            if (l->thread.joinable())
                l->thread.join();
    }
    static void run(lane& l)
    {
        // One state per lane is enough because the writer adds pieces in plan order: all pieces of
        // a file come together, first to last, before another cut file begins.
        sha256_state sha256;
        sha1_state sha1;
        for (;;) {
            piece p;
            {
                std::unique_lock<std::mutex> hold(l.lock);
                l.changed.wait(hold, [&] { return l.done || !l.queue.empty(); });
                // The test is on the queue and not on done, so pieces already queued are hashed
                // before the thread returns.
                if (l.queue.empty())
                    return;
                p = std::move(l.queue.front());
                l.queue.pop_front();
            }
            l.changed.notify_all();
            if (p.first) {
                sha256_init(&sha256);
                sha1_init(&sha1);
            }
            if (l.sha1)
                sha1_update(&sha1, p.content->data(), p.content->size());
            else
                sha256_update(&sha256, p.content->data(), p.content->size());
            if (p.last) {
                // Zeroed because SHA-1 fills only 20 of the 32 bytes.
                std::array<unsigned char, 32> d{};
                if (l.sha1)
                    sha1_final(&sha1, d.data());
                else
                    sha256_final(&sha256, d.data());
                std::lock_guard<std::mutex> hold(l.lock);
                l.finished[p.file] = d;
            }
        }
    }
    void add(size_t file, std::string&& content, bool first, bool last)
    {
        // Both lanes read the same bytes, so the string is shared rather than copied, and it is
        // freed when the later of the two lets go of it.
        std::shared_ptr<const std::string> shared = std::make_shared<const std::string>(std::move(content));
        // The file number picks the pair, so all pieces of a file meet the same two lanes: with 4
        // pairs, file 6 goes to pair 2, which is lanes 4 and 5.
        size_t pair = file % (lanes.size() / 2);
        for (size_t k = 2 * pair; k < 2 * pair + 2; ++k) {
            lane& l = *lanes[k];
            std::unique_lock<std::mutex> hold(l.lock);
            l.changed.wait(hold, [&] { return l.queue.size() < lane_depth; });
            l.queue.push_back({file, shared, first, last});
            hold.unlock();
            l.changed.notify_all();
        }
    }
    // Waits for every lane to be done, then fills in the digests.
    void finish(std::vector<file_facts>& facts, const std::vector<size_t>& fact_of_file)
    {
        // Joining first makes finished readable without the lock. fact_of_file turns a file number
        // into a place in facts; only cut files turn up here, since whole files got their digests
        // from the workers.
        stop();
        for (auto& l : lanes)
            for (auto& f : l->finished) {
                file_facts& into = facts[fact_of_file[f.first]];
                if (l->sha1)
                    memcpy(into.sha1.data(), f.second.data(), 20);
                else
                    into.sha256 = f.second;
            }
        lanes.clear();
    }
};

}  // namespace

// The window zstd would pick by itself for this level and size, held to the limit. largest_window
// skips that choice and takes the limit even for a tiny frame.
int payload_window_log(int level, uint64_t stream_bytes, bool largest_window)
{
    if (largest_window)
        return payload_window_log_limit;
    ZSTD_compressionParameters p = ZSTD_getCParams(level, stream_bytes, 0);
    return std::min<int>((int)p.windowLog, payload_window_log_limit);
}

// The index stands before the frames but holds their compressed sizes, so it is written first with
// empty records, filled in memory as the frames go out, and written again at the end; out must
// therefore be seekable. Workers read and compress, while this thread alone writes to out and
// fills result, in file order. When it returns false, out may hold part of a payload.
bool write_payload(const std::vector<app_file>& files, FILE* out, const native_path& out_display,
                   const encoder_options& options, encoder_result& result)
{
    encoder e;
    e.out = out;
    e.out_display = out_display;
    e.max_payload = options.max_payload_bytes;
    e.max_payload_is_users = options.max_payload_is_users;
    for (const app_file& f : files)
        e.total_bytes += f.listed_size;
    e.total_files = files.size();
    e.progress = options.progress && e.total_bytes > progress_threshold && stderr_is_terminal();

    std::vector<planned_frame> plan = plan_frames(files);
    if (plan.size() > (e.max_payload - 3) / FRAME_RECORD_SIZE || plan.size() > FRAME_COUNT_LIMIT) {
        report_error(e.out_display, "too many frames for a resource (the launcher reads at most " +
                                        std::to_string(FRAME_COUNT_LIMIT) + ")");
        return false;
    }
    std::string index;
    append_le(index, FRAME_INDEX_MAGIC, 4);
    append_le(index, FRAME_INDEX_HEADER_SIZE + plan.size() * FRAME_RECORD_SIZE, 4);
    index += FRAME_INDEX_TAG;
    append_le(index, FRAME_INDEX_VERSION, 4);
    append_le(index, plan.size(), 4);
    append_le(index, 0, 4);
    size_t records_at = index.size();
    index.resize(records_at + plan.size() * FRAME_RECORD_SIZE);
    off_t index_position = ftello(out);
    if (index_position < 0 || !write_bytes(e, "ZEV", 3) || !write_bytes(e, index.data(), index.size()))
        return false;

    // Workers make frames ahead of the writer, at most one per worker
    // waiting to be written, so memory stays bounded; the writer takes them
    // in order. On an interrupt the workers are left to the process's end
    // (a level-19 piece can take seconds), with their state.
    struct pool {
        std::mutex lock;
        std::condition_variable changed;
        // Frames are numbered by their place in plan. next_take is the next one a worker will
        // claim and next_write the one the writer waits for; frame k uses slot k % threads of jobs
        // and ready.
        size_t next_take = 0, next_write = 0;
        bool stop = false;
        std::vector<frame_job> jobs;
        std::vector<char> ready;
        // Copies, so that workers left running never see freed input.
        std::vector<planned_frame> plan;
        std::vector<app_file> files;
        encoder_options options;
    };
    size_t threads = std::min<size_t>(std::max(1u, processor_count()), plan.size());
    // On the heap, and captured by pointer in work, since detached workers may still use it after
    // write_payload has returned.
    pool* shared = new pool;
    shared->jobs.resize(threads);
    shared->ready.assign(threads, 0);
    shared->plan = plan;
    shared->files = files;
    shared->options = options;
    auto work = [shared, threads]() {
        const std::vector<planned_frame>& plan = shared->plan;
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        for (;;) {
            size_t k;
            {
                std::unique_lock<std::mutex> hold(shared->lock);
                // Keeps the claimed frames within threads of the writer, so that no two share a
                // slot. With 4 threads and next_write at 5, frames 5 to 8 may be taken, in slots
                // 1, 2, 3 and 0; frame 9 would need slot 1 again and has to wait.
                shared->changed.wait(hold, [&] {
                    return shared->stop || shared->next_take >= plan.size() ||
                           shared->next_take < shared->next_write + threads;
                });
                if (shared->stop || shared->next_take >= plan.size())
                    break;
                k = shared->next_take++;
            }
            // A job is handed over even when something failed, since the writer waits for this
            // slot and learns of the failure only from it.
            frame_job job;
            if (!cctx)
                job.error = "cannot create the compressor (out of memory)";
            else if (frame_content(shared->files, plan[k], job.content, job.problem)) {
                if (plan[k].kind == FRAME_KIND_ENTRIES && (shared->options.digests || shared->options.facts))
                    hash_whole_files(shared->files, plan[k], shared->options.facts, job);
                compress_frame(cctx, shared->options, job);
            }
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->jobs[k % threads] = std::move(job);
            shared->ready[k % threads] = 1;
            shared->changed.notify_all();
        }
        ZSTD_freeCCtx(cctx);
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back(work);
    // Joins after success, when every frame has been taken and the workers end by themselves.
    // After an error or an interrupt they are detached and the pool is kept, because a worker may
    // be in the middle of a frame.
    auto finish = [&](bool joined) {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->stop = true;
        }
        shared->changed.notify_all();
        for (std::thread& t : workers)
            joined ? t.join() : t.detach();
        if (joined)
            delete shared;
    };
    uint64_t bytes_done = 0, files_done = 0;
    content_digest_state open_digest;
    std::unique_ptr<piece_hashers> hashers;
    std::vector<size_t> fact_of_file;
    if (options.facts) {
        // Each pair is two threads: 8 processors give 4 pairs, 2 processors give one, and more
        // than 8 add nothing.
        hashers.reset(new piece_hashers(std::min(4u, std::max(1u, processor_count() / 2))));
        fact_of_file.assign(files.size(), 0);
    }
    auto capture = [&](size_t file) { return file < options.capture.size() && options.capture[file] != 0; };
    for (size_t k = 0; k < plan.size(); ++k) {
        frame_job job;
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            while (!shared->ready[k % threads]) {
                if (interrupted()) {
                    // finish takes the same lock, so it has to be released first.
                    hold.unlock();
                    report_problem("interrupted");
                    finish(false);
                    return false;
                }
                // The wait ends after 100 ms at the latest, so that interrupted() is looked at
                // even when no frame arrives.
                shared->changed.wait_for(hold, std::chrono::milliseconds(100));
            }
            job = std::move(shared->jobs[k % threads]);
            shared->ready[k % threads] = 0;
            // Advancing next_write lets a worker take frame k + threads, which uses this very
            // slot, so the job is moved out and ready cleared under the same lock.
            shared->next_write = k + 1;
        }
        shared->changed.notify_all();
        const planned_frame& frame = plan[k];
        bool ok = true;
        // A problem is looked at only in its frame's turn, so with several bad files the first in
        // order is the one reported, however the threads ran.
        if (!job.problem.what.empty()) {
            report_error(job.problem.path, job.problem.what);
            ok = false;
        } else if (!job.error.empty()) {
            report_error(e.out_display, job.error);
            ok = false;
        }
        if (ok) {
            unsigned char* record = (unsigned char*)&index[records_at + k * FRAME_RECORD_SIZE];
            store_le32(record, (uint32_t)job.compressed.size());
            store_le32(record + 4, (uint32_t)job.content.size());
            store_le32(record + 8, frame.kind);
            ok = write_bytes(e, job.compressed.data(), job.compressed.size());
            result.window_bytes = std::max(result.window_bytes,
                                           frame_window_bytes((const unsigned char*)job.compressed.data(),
                                                              job.compressed.size()));
        }
        if (!ok) {
            finish(false);
            return false;
        }
        // Digests in file order: whole files from their place in the
        // frame, a cut file piece by piece.
        if (frame.kind == FRAME_KIND_PIECE) {
            bytes_done += frame.length;
            bool last = frame.offset + frame.length == files[frame.open_file].listed_size;
            files_done += last;
            if (last && options.verbose)
                report_packed(files[frame.open_file]);
            // One digest state serves all cut files, as the pieces of one are finished before the
            // next begins. sizes and digests grow together, one entry per file.
            if (options.digests) {
                if (frame.offset == 0)
                    content_digest_init(&open_digest);
                content_digest_update(&open_digest, job.content.data(), job.content.size());
                if (last) {
                    result.sizes.push_back(files[frame.open_file].listed_size);
                    result.digests.emplace_back();
                    content_digest_final(&open_digest, result.digests.back().data());
                }
            }
            if (options.facts) {
                // The entry is made at the first piece and no other file adds one before the last,
                // so facts.back() stays this file's for all its pieces. Its digests come later,
                // from the hashers.
                if (frame.offset == 0) {
                    fact_of_file[frame.open_file] = result.facts.size();
                    result.facts.emplace_back();
                    result.facts.back().pe_signature = begins_as_pe(job.content, 0, job.content.size());
                    result.facts.back().captured = capture(frame.open_file);
                }
                if (result.facts.back().captured)
                    result.facts.back().content += job.content;
                // The last use of job.content: the move gives it away, so the capture above has to
                // come first.
                hashers->add(frame.open_file, std::move(job.content), frame.offset == 0, last);
            }
        } else {
            files_done += frame.whole_files.size();
            size_t at = 0;
            for (size_t w = 0; w < frame.whole_files.size(); ++w) {
                size_t i = frame.whole_files[w];
                if (options.verbose)
                    report_packed(files[i]);
                bytes_done += files[i].listed_size;
                at += header_size(files[i]);
                // A whole file is at most one content piece: its content
                // digest is its SHA-256 (formats/sha256.h).
                if (options.digests) {
                    result.sizes.push_back(files[i].listed_size);
                    result.digests.push_back(job.whole[w].sha256);
                }
                if (options.facts) {
                    result.facts.emplace_back();
                    file_facts& facts = result.facts.back();
                    facts.sha256 = job.whole[w].sha256;
                    facts.sha1 = job.whole[w].sha1;
                    facts.pe_signature = begins_as_pe(job.content, at, files[i].listed_size);
                    facts.captured = capture(i);
                    if (facts.captured)
                        facts.content.assign(job.content, at, (size_t)files[i].listed_size);
                }
                at += files[i].listed_size;
            }
        }
        show_progress(e, bytes_done, files_done, false);
    }
    finish(true);
    if (hashers)
        hashers->finish(result.facts, fact_of_file);
    // The number counts all payload bytes before itself, the four zeros included: after 1000 bytes
    // it is 1004, and the payload ends at 1012.
    std::string trailer(4, '\0');
    append_le64(trailer, e.written + 4);
    if (!write_bytes(e, trailer.data(), trailer.size(), 0))
        return false;
    off_t end_position = ftello(out);
    // Written with fwrite and not write_bytes, since these bytes were counted the first time. The
    // position is put back to the end so that a caller can go on writing after the payload.
    if (end_position < 0 || fseeko(out, index_position + 3, SEEK_SET) != 0 ||
        fwrite(index.data(), 1, index.size(), out) != index.size() || fseeko(out, end_position, SEEK_SET) != 0) {
        report_error(e.out_display, std::string("cannot write: ") + strerror(errno));
        return false;
    }
    show_progress(e, bytes_done, files.size(), true);
    clear_status_line();
    result.files = files.size();
    result.frames = (uint32_t)plan.size();
    result.input_bytes = bytes_done;
    result.payload_bytes = e.written;
    return true;
}
