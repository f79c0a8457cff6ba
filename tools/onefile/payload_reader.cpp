// Decoding of payloads; see payload_reader.h.
#include "payload_reader.h"

#include "little_endian.h"
#include "messages.h"
#include "name_digests.h"
#include "name_rules.h"
#include "output_tree.h"
#include "payload/entry_reader.h"
#include "payload/frame_index.h"
#include "payload/sha256.h"

// Frame parameters and headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const size_t read_size = 1 << 20;

// The walk over the entries: the launcher's own reader (entry_reader.h)
// gives the events; names are checked against each other by digest, and
// only the current entry's name is held, so memory stays the same whatever
// the number of entries.
struct entry_walk {
    payload_action action;
    entry_reader reader;
    name_digests names;
    std::u16string name;
    std::string listing;
    output_tree* tree = nullptr;
    uint64_t max_bytes = UINT64_MAX, written = 0;
    FILE* out = nullptr;
    std::string problem;        // damaged payload
    std::string write_problem;  // extraction failed
    payload_summary* summary;
    content_digest_state digest;
    sha256_state sha256;

    explicit entry_walk(uint64_t seed) : names(seed) {}
    ~entry_walk()
    {
        if (out)
            fclose(out);
    }
};

std::string entry_shown(const entry_walk& w)
{
    return "'" + shown_text(w.name) + "'";
}

bool close_output(entry_walk& w)
{
    if (!w.out)
        return true;
    bool ok = fclose(w.out) == 0;
    w.out = nullptr;
    if (!ok)
        w.write_problem = "entry " + entry_shown(w) + ": cannot write: " + strerror(errno);
    return ok;
}

bool begin_entry(entry_walk& w)
{
    w.name.assign(reinterpret_cast<const char16_t*>(w.reader.name), w.reader.name_length);
    if (w.summary->files == 0)
        w.summary->first_name = w.name;
    for (size_t i = 0; i < w.name.size(); ++i) {
        bool high = w.name[i] >= 0xD800 && w.name[i] <= 0xDBFF, low = w.name[i] >= 0xDC00 && w.name[i] <= 0xDFFF;
        if (high && i + 1 < w.name.size() && w.name[i + 1] >= 0xDC00 && w.name[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            w.problem = "entry " + entry_shown(w) + ": name is not valid UTF-16 (a lone surrogate)";
            return false;
        }
    }
    w.problem = w.names.add(w.name);
    return w.problem.empty();
}

// The file is made once its size is known: one that would not fit (in the
// free space, or under --max-bytes) is refused before it is begun.
bool open_output(entry_walk& w, uint64_t size)
{
    content_digest_init(&w.digest);
    sha256_init(&w.sha256);
    if (w.action != payload_action::extract)
        return true;
    uint64_t free_bytes = 0;
    if (size > w.max_bytes - w.written) {
        w.write_problem = "entry " + entry_shown(w) + " (" + std::to_string(size) + " bytes) would take the " +
                          "output past --max-bytes " + std::to_string(w.max_bytes);
        return false;
    }
    if (output_free_bytes(*w.tree, free_bytes) && size > free_bytes) {
        w.write_problem = "entry " + entry_shown(w) + " (" + std::to_string(size) + " bytes) does not fit in the " +
                          std::to_string(free_bytes) + " bytes free on the directory's file system";
        return false;
    }
    std::vector<native_path> components;
    size_t start = 0;
    for (size_t i = 0; i <= w.name.size(); ++i) {
        if (i < w.name.size() && w.name[i] != u'\\')
            continue;
        native_path part;
        native_from_utf16(w.name.substr(start, i - start), part);
        components.push_back(part);
        start = i + 1;
    }
    std::string error;
    w.out = create_output_file(*w.tree, components, error);
    if (!w.out) {
        w.write_problem = "entry " + entry_shown(w) + ": " + error;
        return false;
    }
    w.written += size;
    return true;
}

bool finish_entry(entry_walk& w)
{
    w.summary->files++;
    w.summary->bytes += w.reader.size;
    std::string digest_column;
    if (w.summary->digests) {
        payload_entry_digest entry;
        entry.name = w.name;
        entry.size = w.reader.size;
        content_digest_final(&w.digest, entry.digest.data());
        if (w.summary->file_sha256)
            sha256_final(&w.sha256, entry.sha256.data());
        digest_column = hex_text(entry.digest.data(), 32) + "\t";
        w.summary->entries.push_back(std::move(entry));
    }
    if (w.action == payload_action::list) {
        w.listing += std::to_string(w.reader.size) + "\t" + digest_column + shown_text(w.name) + "\n";
        if (w.listing.size() > (64u << 10)) {
            write_stdout(w.listing);
            w.listing.clear();
        }
    }
    return close_output(w);
}

bool feed(entry_walk& w, const unsigned char* p, size_t n)
{
    for (;;) {
        const unsigned char* content = nullptr;
        size_t content_size = 0;
        switch (entry_reader_step(&w.reader, &p, &n, &content, &content_size)) {
        case ENTRY_STEP_MORE:
        case ENTRY_STEP_END:
            if (n == 0)
                return true;
            break;
        case ENTRY_STEP_NAME:
            if (!begin_entry(w))
                return false;
            break;
        case ENTRY_STEP_SIZE:
            if (!open_output(w, w.reader.size))
                return false;
            break;
        case ENTRY_STEP_CONTENT:
            if (w.out && fwrite(content, 1, content_size, w.out) != content_size) {
                w.write_problem = "entry " + entry_shown(w) + ": cannot write: " + strerror(errno);
                return false;
            }
            if (w.summary->digests)
                content_digest_update(&w.digest, content, content_size);
            if (w.summary->file_sha256)
                sha256_update(&w.sha256, content, content_size);
            break;
        case ENTRY_STEP_FILE_END:
            if (!finish_entry(w))
                return false;
            break;
        case ENTRY_STEP_FAULT:
            if (w.reader.fault == ENTRY_FAULT_AFTER_END) {
                w.problem = "data after the end marker";
            } else if (w.reader.fault == ENTRY_FAULT_NAME_TOO_LONG) {
                w.problem = "entry name longer than " + std::to_string(max_entry_name_units) + " units";
            } else {
                w.name.assign(reinterpret_cast<const char16_t*>(w.reader.name), w.reader.name_length);
                w.problem = "entry " + entry_shown(w) + ": " + entry_name_problem(w.name);
            }
            return false;
        }
    }
}

// Digests keyed afresh per run: no stored payload can aim at a collision.
uint64_t digest_seed()
{
    std::random_device source;
    return (uint64_t)source() << 32 ^ source();
}

int damaged(const native_path& display, const std::string& why)
{
    report_error(display, "damaged payload: " + why);
    return 1;
}

}  // namespace

int read_payload(FILE* file, uint64_t offset, uint64_t size, const native_path& display, payload_action action,
                 const native_path& directory, uint64_t max_bytes, payload_summary& summary)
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
    }
    // Opened once; on any refusal what was written goes, and DIR is as it was.
    output_tree tree;
    struct tree_closer {
        output_tree& t;
        bool keep = false;
        ~tree_closer() { keep ? close_output_tree(t) : discard_output_tree(t); }
    } tree_at_end{tree};
    if (action == payload_action::extract) {
        std::string error;
        if (!open_output_tree(directory, tree, error)) {
            tree_at_end.keep = true;
            report_error(directory, error);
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
    entry_walk w(digest_seed());
    w.action = action;
    w.tree = &tree;
    w.max_bytes = max_bytes;
    w.summary = &summary;
    entry_reader_start(&w.reader);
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
        uint64_t left = 0;
        bool fits = record.kind == FRAME_KIND_ENTRIES
                        ? entry_reader_at_entry_start(&w.reader)
                        : entry_reader_in_content(&w.reader, &left) && record.content_size <= left &&
                              (!was_entries || left == w.reader.size);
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
        report_error(directory, w.write_problem + "; what was written is removed");
        return 1;
    }
    if (!w.problem.empty())
        return damaged(display, w.problem);
    if (!entry_reader_ended(&w.reader))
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
    tree_at_end.keep = true;
    return 0;
}
