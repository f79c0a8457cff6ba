// Decoding of payloads; see payload_reader.h.
#include "payload_reader.h"

#include "little_endian.h"
#include "messages.h"
#include "name_rules.h"
#include "payload/frame_index.h"
#include "payload/sha256.h"

// Frame parameters and headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const size_t read_size = 1 << 20;

struct entry_walk {
    enum { in_name, in_size, in_content, at_end } state = in_name;
    payload_action action;
    native_path directory;
    std::u16string name;
    bool have_low_byte = false;
    unsigned low_byte = 0;
    unsigned char size_bytes[8];
    int size_filled = 0;
    uint64_t entry_size = 0, remaining = 0;
    std::string listing;
    std::set<std::u16string> folded_names, folded_directories;
    FILE* out = nullptr;
    native_path out_path;
    std::string problem;        // damaged payload
    std::string write_problem;  // extraction failed
    payload_summary* summary;
    sha256_state digest;

    ~entry_walk()
    {
        if (out)
            fclose(out);
    }
};

bool close_output(entry_walk& w)
{
    if (!w.out)
        return true;
    bool ok = fclose(w.out) == 0;
    w.out = nullptr;
    if (!ok)
        w.write_problem = utf8_from_native(w.out_path) + ": cannot write: " + strerror(errno);
    return ok;
}

bool open_output(entry_walk& w)
{
    native_path path = w.directory;
    std::u16string component;
    std::string error;
    for (size_t i = 0; i <= w.name.size(); ++i) {
        if (i < w.name.size() && w.name[i] != u'\\') {
            component += w.name[i];
            continue;
        }
        native_path part;
        native_from_utf16(component, part);
        path += native_separator + part;
        component.clear();
        if (i < w.name.size() && !make_directory(path, error)) {
            w.write_problem = utf8_from_native(path) + ": cannot create directory: " + error;
            return false;
        }
    }
    w.out = open_new_file(path, error);
    w.out_path = path;
    if (!w.out) {
        w.write_problem = utf8_from_native(path) + ": cannot create: " + error;
        return false;
    }
    return true;
}

bool begin_entry(entry_walk& w)
{
    std::string problem = entry_name_problem(w.name);
    native_path native;
    if (problem.empty() && !native_from_utf16(w.name, native))
        problem = "name is not valid UTF-16";
    if (!problem.empty()) {
        w.problem = "entry '" + utf8_from_utf16(w.name) + "': " + problem;
        return false;
    }
    std::u16string folded = fold_case(w.name);
    if (!w.folded_names.insert(folded).second) {
        w.problem = "entry '" + utf8_from_utf16(w.name) + "' comes twice (letter case aside)";
        return false;
    }
    // A file and a directory of one name (in either order) cannot both be
    // unpacked; no packed tree holds them.
    bool clash = w.folded_directories.count(folded) != 0;
    for (size_t i = 0; i < folded.size() && !clash; ++i) {
        if (folded[i] == u'\\') {
            std::u16string directory = folded.substr(0, i);
            clash = w.folded_names.count(directory) != 0;
            w.folded_directories.insert(directory);
        }
    }
    if (clash) {
        w.problem = "entry '" + utf8_from_utf16(w.name) + "' is a file and a directory at once";
        return false;
    }
    sha256_init(&w.digest);
    return w.action != payload_action::extract || open_output(w);
}

std::string hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool finish_entry(entry_walk& w)
{
    w.summary->files++;
    w.summary->bytes += w.entry_size;
    std::string digest_column;
    if (w.summary->digests) {
        payload_entry_digest entry;
        entry.name = w.name;
        entry.size = w.entry_size;
        sha256_final(&w.digest, entry.digest.data());
        digest_column = hex(entry.digest.data(), 32) + "\t";
        w.summary->entries.push_back(std::move(entry));
    }
    if (w.action == payload_action::list) {
        w.listing += std::to_string(w.entry_size) + "\t" + digest_column + utf8_from_utf16(w.name) + "\n";
        if (w.listing.size() > (64u << 10)) {
            write_stdout(w.listing);
            w.listing.clear();
        }
    }
    w.name.clear();
    w.state = entry_walk::in_name;
    return close_output(w);
}

bool feed(entry_walk& w, const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        switch (w.state) {
        case entry_walk::in_name: {
            if (!w.have_low_byte) {
                w.low_byte = p[i++];
                w.have_low_byte = true;
                break;
            }
            char16_t unit = (char16_t)(w.low_byte | (p[i++] << 8));
            w.have_low_byte = false;
            if (unit != 0) {
                w.name += unit;
                if (w.name.size() > max_entry_name_units) {
                    w.problem = "entry name longer than " + std::to_string(max_entry_name_units) + " units";
                    return false;
                }
            } else if (w.name.empty()) {
                w.state = entry_walk::at_end;
            } else {
                if (!begin_entry(w))
                    return false;
                w.state = entry_walk::in_size;
                w.size_filled = 0;
            }
            break;
        }
        case entry_walk::in_size:
            w.size_bytes[w.size_filled++] = p[i++];
            if (w.size_filled == 8) {
                w.entry_size = w.remaining = load_le64(w.size_bytes);
                w.state = entry_walk::in_content;
                if (w.remaining == 0 && !finish_entry(w))
                    return false;
            }
            break;
        case entry_walk::in_content: {
            size_t take = (size_t)(n - i < w.remaining ? n - i : w.remaining);
            if (w.out && fwrite(p + i, 1, take, w.out) != take) {
                w.write_problem = utf8_from_native(w.out_path) + ": cannot write: " + strerror(errno);
                return false;
            }
            if (w.summary->digests)
                sha256_update(&w.digest, p + i, take);
            i += take;
            w.remaining -= take;
            if (w.remaining == 0 && !finish_entry(w))
                return false;
            break;
        }
        case entry_walk::at_end:
            w.problem = "data after the end marker";
            return false;
        }
    }
    return true;
}

int damaged(const native_path& display, const std::string& why)
{
    report_error(display, "damaged payload: " + why);
    return 1;
}

}  // namespace

int read_payload(FILE* file, uint64_t offset, uint64_t size, const native_path& display, payload_action action,
                 const native_path& directory, payload_summary& summary)
{
    unsigned char head[18];
    size_t head_size = size < 18 ? (size_t)size : 18;
    if (size < 3)
        return damaged(display, "too short (" + std::to_string(size) + " bytes)");
    if (!seek_file(file, offset) || fread(head, 1, head_size, file) != head_size) {
        report_error(display, "cannot read");
        return 1;
    }
    if (memcmp(head, "ZEV", 3) != 0)
        return damaged(display, "does not start with ZEV");
    // The framed form: the index first, then frames decoded one after
    // another; each must hold what its record says.
    frame_index index = {};
    std::vector<unsigned char> index_bytes;
    uint64_t frames_at = 3;
    if (head_size >= FRAME_INDEX_OFFSET && load_le32(head + 3) == FRAME_INDEX_MAGIC) {
        uint64_t index_size = load_le32(head + 7);
        if (index_size > size - FRAME_INDEX_OFFSET || index_size > (64u << 20))
            return damaged(display, "frame index runs past the end");
        index_bytes.resize(FRAME_INDEX_OFFSET + (size_t)index_size);
        if (!seek_file(file, offset) || fread(index_bytes.data(), 1, index_bytes.size(), file) != index_bytes.size()) {
            report_error(display, "cannot read");
            return 1;
        }
        if (read_frame_index(index_bytes.data(), size, &index) != frame_index_read)
            return damaged(display, "frame index does not describe the frames");
        frames_at = index.first_frame_offset;
        head_size = (size_t)std::min<uint64_t>(size - frames_at, 15);
        if (!seek_file(file, offset + frames_at) || fread(head + 3, 1, head_size, file) != head_size) {
            report_error(display, "cannot read");
            return 1;
        }
        head_size += 3;
    }
    if (head_size >= 9 && memcmp(head + 3, "\x28\xb5\x2f\xfd", 4) == 0) {
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, head + 3, head_size - 3) == 0) {
            summary.checksum = header.checksumFlag != 0;
            for (int log = 10; log <= 31; ++log)
                if ((1ull << log) >= header.windowSize) {
                    summary.window_log = log;
                    break;
                }
        }
    }
    if (action == payload_action::extract) {
        std::vector<dir_item> items;
        std::string error;
        if (!make_directory(directory, error)) {
            report_error(directory, "cannot create the directory: " + error);
            return 1;
        }
        if (!list_directory(directory, items, error) || !items.empty()) {
            report_error(directory, "is not empty; extract writes only into a new or empty directory");
            return 1;
        }
    }

    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    struct freer {
        ZSTD_DCtx* d;
        ~freer() { ZSTD_freeDCtx(d); }
    } free_at_end{dctx};
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27))) {
        report_problem("cannot create the decompressor");
        return 1;
    }
    entry_walk w;
    w.action = action;
    w.directory = directory;
    w.summary = &summary;
    std::vector<unsigned char> in_buffer(read_size), out_buffer(ZSTD_DStreamOutSize());
    uint64_t position = frames_at;
    bool frame_done = false;
    uint32_t frame_number = 0;
    uint64_t frame_produced = 0;
    // At the end of one frame of the framed form: it held its record's
    // bytes, and the walk stands where the next frame's kind begins.
    auto frame_ended = [&]() {
        if (index.count == 0) {
            frame_done = true;
            return true;
        }
        frame_record record = frame_record_at(index, frame_number);
        if (frame_produced != record.content_size) {
            w.problem = "frame " + std::to_string(frame_number) + " holds other than its recorded size";
            return false;
        }
        bool was_entries = record.kind == FRAME_KIND_ENTRIES;
        frame_produced = 0;
        if (++frame_number == index.count) {
            frame_done = true;
            return true;
        }
        record = frame_record_at(index, frame_number);
        bool fits = record.kind == FRAME_KIND_ENTRIES
                        ? w.state == entry_walk::in_name && !w.have_low_byte && w.name.empty()
                        : w.state == entry_walk::in_content && record.content_size <= w.remaining &&
                              (!was_entries || w.remaining == w.entry_size);
        if (!fits)
            w.problem = "frame " + std::to_string(frame_number) + " does not begin where its kind begins";
        return fits;
    };
    std::vector<unsigned char> after;  // bytes behind the frame
    // One call of the decoder, its output handed to the walk. A decoding
    // error is kept in `decode_error`; `produced` tells a stalled decoder.
    std::string decode_error;
    auto decode_step = [&](ZSTD_inBuffer& in, size_t& produced) {
        ZSTD_outBuffer out = {out_buffer.data(), out_buffer.size(), 0};
        size_t ret = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(ret)) {
            decode_error = std::string("zstd: ") + ZSTD_getErrorName(ret);
            return false;
        }
        produced = out.pos;
        frame_produced += out.pos;
        if (!feed(w, out_buffer.data(), out.pos))
            return false;
        return ret != 0 || frame_ended();
    };
    if (!seek_file(file, offset + frames_at))
        return damaged(display, "cannot read");
    while (position < size && !frame_done) {
        size_t want = (size_t)std::min<uint64_t>(size - position, read_size);
        if (fread(in_buffer.data(), 1, want, file) != want) {
            report_error(display, "cannot read");
            return 1;
        }
        position += want;
        ZSTD_inBuffer in = {in_buffer.data(), want, 0};
        size_t produced = 0;
        while (in.pos < in.size && !frame_done && decode_step(in, produced)) {
        }
        if (!decode_error.empty())
            return damaged(display, decode_error);
        if (!w.problem.empty() || !w.write_problem.empty())
            break;
        if (frame_done)
            after.assign(in_buffer.begin() + in.pos, in_buffer.begin() + in.size);
    }
    // What the decoder still holds once all input is in.
    while (w.problem.empty() && w.write_problem.empty() && !frame_done) {
        ZSTD_inBuffer in = {in_buffer.data(), 0, 0};
        size_t produced = 0;
        bool go_on = decode_step(in, produced);
        if (!decode_error.empty())
            return damaged(display, decode_error);
        if (!go_on)
            break;
        if (!frame_done && produced == 0)
            return damaged(display, "zstd frame is cut short");
    }
    if (!w.write_problem.empty()) {
        report_problem(w.write_problem);
        return 1;
    }
    if (!w.problem.empty())
        return damaged(display, w.problem);
    if (w.state != entry_walk::at_end)
        return damaged(display, "entry stream ends without the end marker");
    uint64_t rest = after.size() + (size - position);
    if (rest != 0) {
        unsigned char trailer[12];
        bool ok = rest == 12 && seek_file(file, offset + size - 12) && fread(trailer, 1, 12, file) == 12 &&
                  memcmp(trailer, "\0\0\0\0", 4) == 0 && load_le64(trailer + 4) == size - 8;
        if (!ok)
            return damaged(display, "data after the zstd frame that is not the 12-byte trailer");
    }
    if (!w.listing.empty())
        write_stdout(w.listing);
    return 0;
}
