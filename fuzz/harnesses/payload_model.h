// An independent reading of a payload for the harnesses that check onefile's
// reader: "ZEV", the frames decoded whole (windows at most 2^27, checksums
// checked; the single-frame form or the framed one), their content parsed
// as an entry stream, and what follows the frames.
// model_read says whether the payload is one onefile's writer could have
// made: every name packable (name_rules.h), no two alike but for case, no
// name both a file and another's directory, no directory spelled in two
// letter cases, an end marker with nothing after it, nothing behind the
// frame or exactly the 12-byte trailer.
// model_read_as_launcher reads the single-frame form as the launcher's
// stream does instead (its frames one after another up to the end marker,
// the frame that holds it complete, nothing after that looked at), with
// the same rules for the entries: what onefile accepts, the launcher runs.
#pragma once
#include "harness_support.h"
#include "name_rules.h"
#include "platform.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <string.h>
#include <map>
#include <set>
#include <string>
#include <vector>

struct model_entry {
    std::u16string name;
    std::string content;
};

enum model_verdict { MODEL_WELL_FORMED, MODEL_DAMAGED, MODEL_TOO_LARGE };

inline uint64_t model_le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Set by model_read for the framed form.
static bool verdict_framed = false;

enum model_entries { ENTRIES_WELL_FORMED, ENTRIES_DAMAGED, ENTRIES_NEED_MORE };

// The entry stream in content[0..n): ENTRIES_NEED_MORE when it ends before
// its end marker; after the marker, bytes are damage unless allowed.
inline model_entries model_parse_entries(const uint8_t *p, size_t n, bool after_end_allowed,
                                         std::vector<model_entry> &entries)
{
    entries.clear();
    size_t at = 0;
    std::set<std::u16string> folded, folded_directories;
    std::map<std::u16string, std::u16string> spellings;
    for (;;) {
        std::u16string name;
        for (;;) {
            if (n - at < 2) {
                return ENTRIES_NEED_MORE;
            }
            char16_t unit = (char16_t)(p[at] | p[at + 1] << 8);
            at += 2;
            if (unit == 0) {
                break;
            }
            name += unit;
            if (name.size() > 1023) {
                return ENTRIES_DAMAGED;
            }
        }
        if (name.empty()) {
            return at == n || after_end_allowed ? ENTRIES_WELL_FORMED : ENTRIES_DAMAGED;
        }
        native_path native;
        if (!entry_name_problem(name).empty() || !native_from_utf16(name, native) ||
            !folded.insert(fold_case(name)).second) {
            return ENTRIES_DAMAGED;
        }
        if (n - at < 8) {
            return ENTRIES_NEED_MORE;
        }
        std::u16string key = fold_case(name);
        if (folded_directories.count(key) != 0) {
            return ENTRIES_DAMAGED;  // a directory of an earlier entry
        }
        for (size_t i = 0; i < key.size(); ++i) {
            if (key[i] == u'\\') {
                if (folded.count(key.substr(0, i)) != 0) {
                    return ENTRIES_DAMAGED;  // below an earlier file
                }
                folded_directories.insert(key.substr(0, i));
                // A directory has one spelling in a tree.
                auto spelled = spellings.emplace(key.substr(0, i), name.substr(0, i)).first;
                if (spelled->second != name.substr(0, i)) {
                    return ENTRIES_DAMAGED;
                }
            }
        }
        uint64_t length = model_le64(p + at);
        at += 8;
        if (length > n - at) {
            return ENTRIES_NEED_MORE;
        }
        entries.push_back({name, std::string((const char *)p + at, (size_t)length)});
        at += (size_t)length;
    }
}

// A zstd frame's header as a default decoder takes it.
inline bool model_frame_fits(const uint8_t *frame, size_t size, size_t *frame_size, bool *skippable)
{
    *frame_size = ZSTD_findFrameCompressedSize(frame, size);
    ZSTD_frameHeader header;
    if (ZSTD_isError(*frame_size) || ZSTD_getFrameHeader(&header, frame, *frame_size) != 0) {
        return false;
    }
    *skippable = header.frameType != ZSTD_frame;
    return *skippable || (header.windowSize <= (1ull << 27) && header.dictID == 0);
}

inline model_verdict model_read(const uint8_t *data, size_t size, size_t content_limit,
                                std::vector<model_entry> &entries)
{
    entries.clear();
    verdict_framed = false;
    if (size < 3 || memcmp(data, "ZEV", 3) != 0) {
        return MODEL_DAMAGED;
    }
    // The frames up to what follows them: one zstd frame (the single-frame
    // form), or a skippable frame (the frame index) and the frames after it
    // (the framed form, payload/frame_index.h); then nothing or the trailer.
    // The index's own rules (sizes and kinds matching the frames) are not
    // modelled: the harness asks only that verify never accepts a stream
    // this reading refuses, and, for the single-frame form, the converse.
    const uint8_t *frames = data + 3;
    size_t room = size - 3, at_frame = 0, data_frames = 0;
    bool framed = room >= 4 && frames[0] == 0x5E && frames[1] == 0x2A && frames[2] == 0x4D && frames[3] == 0x18;
    while (at_frame < room) {
        size_t rest = room - at_frame;
        if (rest == 12 && (framed || data_frames == 1)) {
            const uint8_t *trailer = frames + at_frame;
            if (memcmp(trailer, "\0\0\0\0", 4) != 0 || model_le64(trailer + 4) != size - 8) {
                return MODEL_DAMAGED;
            }
            break;
        }
        size_t frame_size = 0;
        bool skippable = false;
        if (!model_frame_fits(frames + at_frame, rest, &frame_size, &skippable)) {
            return MODEL_DAMAGED;
        }
        if (!skippable) {
            if (!framed && data_frames == 1) {
                return MODEL_DAMAGED;
            }
            ++data_frames;
        } else if (!framed || at_frame != 0) {
            return MODEL_DAMAGED;  // a skippable frame is the index, first
        }
        at_frame += frame_size;
    }
    if (data_frames == 0) {
        return MODEL_DAMAGED;
    }
    // Decoded whole into a buffer of the limit (no window buffer of its
    // own: the output is the history); the frames' contents, one after
    // another, are the entry stream.
    std::string content(content_limit + 1, '\0');
    size_t got = ZSTD_decompress(&content[0], content.size(), frames, at_frame);
    if (ZSTD_isError(got)) {
        return ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall ? MODEL_TOO_LARGE : MODEL_DAMAGED;
    }
    if (got > content_limit) {
        return MODEL_TOO_LARGE;
    }
    content.resize(got);
    if (framed) {
        verdict_framed = true;
    }
    return model_parse_entries((const uint8_t *)content.data(), content.size(), false, entries) == ENTRIES_WELL_FORMED
               ? MODEL_WELL_FORMED
               : MODEL_DAMAGED;
}

// The single-frame form as the launcher reads it (the framed form as
// model_read reads it).
inline model_verdict model_read_as_launcher(const uint8_t *data, size_t size, size_t content_limit,
                                            std::vector<model_entry> &entries)
{
    model_verdict strict = model_read(data, size, content_limit, entries);
    if (strict != MODEL_DAMAGED || verdict_framed || size < 3 || memcmp(data, "ZEV", 3) != 0) {
        return strict;
    }
    const uint8_t *frames = data + 3;
    size_t room = size - 3, at_frame = 0;
    std::string content;
    for (;;) {
        model_entries read = model_parse_entries((const uint8_t *)content.data(), content.size(), true, entries);
        if (read != ENTRIES_NEED_MORE) {
            return read == ENTRIES_WELL_FORMED ? MODEL_WELL_FORMED : MODEL_DAMAGED;
        }
        size_t frame_size = 0;
        bool skippable = false;
        if (at_frame == room || !model_frame_fits(frames + at_frame, room - at_frame, &frame_size, &skippable)) {
            return MODEL_DAMAGED;
        }
        if (!skippable) {
            std::string decoded(content_limit + 1 - std::min(content.size(), content_limit), '\0');
            size_t got = ZSTD_decompress(&decoded[0], decoded.size(), frames + at_frame, frame_size);
            if (ZSTD_isError(got)) {
                return ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall ? MODEL_TOO_LARGE : MODEL_DAMAGED;
            }
            content.append(decoded, 0, got);
            if (content.size() > content_limit) {
                return MODEL_TOO_LARGE;
            }
        }
        at_frame += frame_size;
    }
}
