// Decoding of payloads; see payload_reader.h.
#include "payload_reader.h"

#include "little_endian.h"
#include "messages.h"
#include "name_digests.h"
#include "name_rules.h"
#include "output_tree.h"
#include "formats/build_settings_layout.h"
#include "payload/entry_reader.h"
#include "payload/frame_index.h"
#include "payload/frame_reader.h"
#include "formats/sha256.h"

// Frame parameters and headers are in the static-only part of the interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <memory>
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
    uint64_t size = 0;  // of the current entry
    uint64_t open_file_left = 0;  // framed form: content of the open file still in pieces to come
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

// The first file against the packed command, as the launcher compares them.
bool first_file_fits_command(entry_walk& w)
{
    const std::u16string& word = w.summary->command_program;
    if (word.empty())
        return true;
    std::string bytes;
    for (char16_t unit : word) {
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    bytes += std::string(2, '\0');
    if (command_names_module((const unsigned char*)bytes.data(), (const uint16_t*)w.name.data(), w.name.size()))
        return true;
    w.problem = "the packed command's program '" + shown_text(word) + "' is not the application module " +
                entry_shown(w) + " (the payload's first file), and the launcher refuses to start";
    return false;
}

bool begin_entry(entry_walk& w, const entry_reader& reader)
{
    w.name.assign(reinterpret_cast<const char16_t*>(reader.name), reader.name_length);
    if (w.summary->files == 0) {
        w.summary->first_name = w.name;
        if (!first_file_fits_command(w))
            return false;
    }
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
    w.size = size;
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

bool write_content(entry_walk& w, const unsigned char* content, size_t size)
{
    if (w.out && fwrite(content, 1, size, w.out) != size) {
        w.write_problem = "entry " + entry_shown(w) + ": cannot write: " + strerror(errno);
        return false;
    }
    if (w.summary->digests)
        content_digest_update(&w.digest, content, size);
    if (w.summary->file_sha256)
        sha256_update(&w.sha256, content, size);
    return true;
}

bool finish_entry(entry_walk& w)
{
    w.summary->files++;
    w.summary->bytes += w.size;
    std::string digest_column;
    if (w.summary->digests) {
        payload_entry_digest entry;
        entry.name = w.name;
        entry.size = w.size;
        content_digest_final(&w.digest, entry.digest.data());
        if (w.summary->file_sha256)
            sha256_final(&w.sha256, entry.sha256.data());
        digest_column = hex_text(entry.digest.data(), 32) + "\t";
        w.summary->entries.push_back(std::move(entry));
    }
    if (w.action == payload_action::list) {
        w.listing += std::to_string(w.size) + "\t" + digest_column + shown_text(w.name) + "\n";
        if (w.listing.size() > (64u << 10)) {
            write_stdout(w.listing);
            w.listing.clear();
        }
    }
    return close_output(w);
}

std::string name_fault_problem(entry_walk& w, const entry_reader& reader)
{
    if (reader.fault == ENTRY_FAULT_NAME_TOO_LONG)
        return "entry name longer than " + std::to_string(max_entry_name_units) + " units";
    w.name.assign(reinterpret_cast<const char16_t*>(reader.name), reader.name_length);
    return "entry " + entry_shown(w) + ": " + entry_name_problem(w.name);
}

// The single-frame form's stream, as the launcher's streaming reader takes
// it: entries up to the end marker, in any number of the frames that follow
// one another; what the frame holding the end marker has after it is
// decoded (its checksum checked) but not read as entries.
bool feed(entry_walk& w, const unsigned char* p, size_t n)
{
    for (;;) {
        if (entry_reader_ended(&w.reader))
            return true;
        const unsigned char* content = nullptr;
        size_t content_size = 0;
        switch (entry_reader_step(&w.reader, &p, &n, &content, &content_size)) {
        case ENTRY_STEP_MORE:
        case ENTRY_STEP_END:
            if (n == 0 || entry_reader_ended(&w.reader))
                return true;
            break;
        case ENTRY_STEP_NAME:
            if (!begin_entry(w, w.reader))
                return false;
            break;
        case ENTRY_STEP_SIZE:
            if (!open_output(w, w.reader.size))
                return false;
            break;
        case ENTRY_STEP_CONTENT:
            if (!write_content(w, content, content_size))
                return false;
            break;
        case ENTRY_STEP_FILE_END:
            if (!finish_entry(w))
                return false;
            break;
        case ENTRY_STEP_FAULT:
            w.problem = w.reader.fault == ENTRY_FAULT_AFTER_END ? "data after the end marker"
                                                                : name_fault_problem(w, w.reader);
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

// A launcher with no file to start refuses to run.
bool holds_module(entry_walk& w)
{
    if (w.summary->needs_module && w.summary->files == 0) {
        w.problem = "holds no application module (no file at all), and the launcher refuses to start";
        return false;
    }
    return true;
}

// The framed form, frame after frame as the index lays them out, each read
// by the launcher's steps (frame_reader.h): a frame is decoded whole, into a
// buffer of its recorded content, then an entries frame is walked and a
// piece is the open file's next bytes.
bool read_frames(FILE* file, uint64_t offset, const frame_index& index, ZSTD_DCtx* dctx, entry_walk& w,
                 std::string& cannot_read)
{
    std::vector<unsigned char> input(ZSTD_BLOCKSIZE_MAX + FRAME_HEAD_SIZE);
    std::unique_ptr<unsigned char[]> content;
    uint32_t content_room = 0;
    uint64_t at = index.first_frame_offset;
    bool ended = false;
    for (uint32_t i = 0; i < index.count; ++i) {
        frame_record record = frame_record_at(index, i);
        std::string frame_name = "frame " + std::to_string(i);
        if (record.content_size > content_room) {
            content.reset(new unsigned char[record.content_size]);
            content_room = record.content_size;
        }
        size_t head = std::min<size_t>(record.compressed_size, FRAME_HEAD_SIZE);
        if (!seek_file(file, offset + at) || fread(input.data(), 1, head, file) != head) {
            cannot_read = "cannot read";
            return false;
        }
        frame_decoding decoding;
        if (!frame_decoding_begin(&decoding, dctx, input.data(), head, record, content.get(), content_room)) {
            w.problem = frame_name + ": not a frame of the launcher's (a zstd frame with no dictionary, a window of "
                        "at most 2^27 and the recorded content size)";
            return false;
        }
        if (!seek_file(file, offset + at)) {
            cannot_read = "cannot read";
            return false;
        }
        size_t wanted = 0;
        frame_step step;
        while ((step = frame_decoding_next(&decoding, &wanted)) == FRAME_STEP_MORE) {
            if (wanted > input.size())
                input.resize(wanted);
            if (fread(input.data(), 1, wanted, file) != wanted) {
                cannot_read = "cannot read";
                return false;
            }
            if (frame_decoding_take(&decoding, input.data()) != FRAME_STEP_MORE) {
                step = FRAME_STEP_DAMAGED;
                break;
            }
        }
        if (step != FRAME_STEP_DONE) {
            w.problem = frame_name + " does not decode to its recorded size in its recorded bytes "
                        "(one zstd frame per record, its checksum right)";
            return false;
        }
        at += record.compressed_size;
        if (record.kind == FRAME_KIND_PIECE) {
            if (!write_content(w, content.get(), record.content_size))
                return false;
            w.open_file_left -= record.content_size;
            if (w.open_file_left == 0 && !finish_entry(w))
                return false;
            continue;
        }
        entries_frame_walk walk;
        entries_frame_begin(&walk, content.get(), record.content_size, frame_pieces_after(index, i),
                            i + 1 == index.count);
        for (bool over = false; !over;) {
            const unsigned char* data = nullptr;
            size_t data_size = 0;
            switch (entries_frame_step(&walk, &data, &data_size)) {
            case ENTRIES_NAME:
                if (!begin_entry(w, walk.reader))
                    return false;
                break;
            case ENTRIES_FILE:
                if (!open_output(w, walk.reader.size))
                    return false;
                break;
            case ENTRIES_OPEN_FILE:
                if (!open_output(w, walk.reader.size))
                    return false;
                w.open_file_left = walk.reader.size;
                over = true;
                break;
            case ENTRIES_CONTENT:
                if (!write_content(w, data, data_size))
                    return false;
                break;
            case ENTRIES_FILE_END:
                if (!finish_entry(w))
                    return false;
                break;
            case ENTRIES_DONE:
                over = true;
                break;
            case ENTRIES_END:
                ended = over = true;
                break;
            case ENTRIES_NAME_TOO_LONG:
                w.problem = name_fault_problem(w, walk.reader);
                return false;
            case ENTRIES_DAMAGED:
                w.problem = walk.reader.fault == ENTRY_FAULT_NAME
                                ? name_fault_problem(w, walk.reader)
                                : frame_name + "'s entries do not begin and end where frames may (" +
                                      "whole entries, an open file only before its pieces, the end marker last)";
                return false;
            }
        }
    }
    if (!ended)
        w.problem = "entry stream ends without the end marker";
    return ended && holds_module(w);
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
    // The framed form: the index by the launcher's own check, in two steps
    // (the index, then what follows the frames).
    frame_index index = {};
    std::vector<unsigned char> index_bytes;
    bool framed = head_size >= FRAME_INDEX_OFFSET && load_le32(head + 3) == FRAME_INDEX_MAGIC;
    if (framed) {
        uint64_t wanted = std::min<uint64_t>(size, FRAME_INDEX_OFFSET + (uint64_t)load_le32(head + 7));
        index_bytes.resize((size_t)wanted);
        if (!seek_file(file, offset) || fread(index_bytes.data(), 1, index_bytes.size(), file) != index_bytes.size()) {
            report_error(display, "cannot read");
            return 1;
        }
        unsigned char tail[PAYLOAD_TRAILER_SIZE];
        bool read = read_frame_index_head(index_bytes.data(), index_bytes.size(), size, &index) == frame_index_read;
        size_t tail_size = read ? (size_t)(size - index.frames_end) : 0;
        if (read && tail_size > 0 &&
            (!seek_file(file, offset + index.frames_end) || fread(tail, 1, tail_size, file) != tail_size)) {
            report_error(display, "cannot read");
            return 1;
        }
        if (!read || !frame_index_tail_fits(index, tail, size))
            return damaged(display, "frame index does not describe the frames (their kinds, sizes of 1 byte to "
                                    "64 MiB, where they end, the trailer after them)");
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
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, FRAME_WINDOW_LOG_LIMIT))) {
        report_problem("cannot create the decompressor");
        return 1;
    }
    entry_walk w(digest_seed());
    w.action = action;
    w.tree = &tree;
    w.max_bytes = max_bytes;
    w.summary = &summary;
    entry_reader_start(&w.reader);
    if (framed) {
        std::string cannot_read;
        bool read = read_frames(file, offset, index, dctx, w, cannot_read);
        if (!cannot_read.empty()) {
            report_error(display, cannot_read);
            return 1;
        }
        if (!read && !w.write_problem.empty()) {
            report_error(directory, w.write_problem + "; what was written is removed");
            return 1;
        }
        if (!read)
            return damaged(display, w.problem);
        if (!w.listing.empty())
            write_stdout(w.listing);
        tree_at_end.keep = true;
        return 0;
    }

    // The single-frame form: the stream as the launcher reads it.
    std::vector<unsigned char> in_buffer(read_size), out_buffer(ZSTD_DStreamOutSize());
    uint64_t position = 3;
    bool done = false;  // the end marker read and its frame decoded to its end
    std::string decode_error;
    size_t last_result = 1;
    auto decode_step = [&](ZSTD_inBuffer& in, size_t& produced) {
        ZSTD_outBuffer out = {out_buffer.data(), out_buffer.size(), 0};
        size_t ret = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(ret)) {
            decode_error = std::string("zstd: ") + ZSTD_getErrorName(ret);
            return false;
        }
        last_result = ret;
        produced = out.pos;
        if (!feed(w, out_buffer.data(), out.pos))
            return false;
        done = entry_reader_ended(&w.reader) && ret == 0;
        return true;
    };
    if (!seek_file(file, offset + 3))
        return damaged(display, "cannot read");
    while (position < size && !done) {
        size_t want = (size_t)std::min<uint64_t>(size - position, read_size);
        if (fread(in_buffer.data(), 1, want, file) != want) {
            report_error(display, "cannot read");
            return 1;
        }
        position += want;
        ZSTD_inBuffer in = {in_buffer.data(), want, 0};
        size_t produced = 0;
        while (in.pos < in.size && !done && decode_step(in, produced)) {
        }
        if (!decode_error.empty())
            return damaged(display, decode_error);
        if (!w.problem.empty() || !w.write_problem.empty())
            break;
    }
    // What the decoder still holds once all input is in.
    while (w.problem.empty() && w.write_problem.empty() && !done) {
        ZSTD_inBuffer in = {in_buffer.data(), 0, 0};
        size_t produced = 0;
        bool go_on = decode_step(in, produced);
        if (!decode_error.empty())
            return damaged(display, decode_error);
        if (!go_on)
            break;
        if (!done && produced == 0)
            return damaged(display, entry_reader_ended(&w.reader) || last_result != 0
                                        ? "zstd frame is cut short"
                                        : "entry stream ends without the end marker");
    }
    if (!w.write_problem.empty()) {
        report_error(directory, w.write_problem + "; what was written is removed");
        return 1;
    }
    if (w.problem.empty())
        holds_module(w);
    if (!w.problem.empty())
        return damaged(display, w.problem);
    if (!w.listing.empty())
        write_stdout(w.listing);
    tree_at_end.keep = true;
    return 0;
}
