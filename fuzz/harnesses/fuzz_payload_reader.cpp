// onefile's payload reader (payload_reader.h) on any bytes, as a bare
// payload, against an independent reading (payload_model.h).
//   - verify succeeds for everything the writer could have made in the
//     single-frame form, and only for what the launcher reads: the
//     writer's payloads and, in the single-frame form, what the
//     launcher's stream reader takes as well (entries over several frames,
//     bytes after the end marker or after its frame, never read); the
//     framed form's index rules are the reader's own;
//   - extract of a payload that verify accepts writes exactly its entries
//     below the target directory and nothing anywhere else (nothing outside
//     the target, no link); extract of any other payload writes nothing
//     outside the target either.
#include "payload_reader.h"
#include "payload_model.h"
#include "sandbox.h"
#include "payload/entry_names.h"

#include <stdio.h>

static const size_t content_limit = 1 << 20;

static int read_as(const uint8_t *data, size_t size, payload_action action, const native_path &directory)
{
    FILE *file = fmemopen((void *)data, size, "rb");
    require(file != NULL, "a memory file");
    payload_summary summary;
    int code = read_payload(file, 0, size, "input", action, directory, UINT64_MAX, summary);
    fclose(file);
    return code;
}

static std::string file_text(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL) {
        return "<missing>";
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    fclose(file);
    return text;
}

static int count_files(const char *path, const struct stat *info, int flag, struct FTW *walk);
static size_t files_seen;
static int count_files(const char *path, const struct stat *info, int flag, struct FTW *walk)
{
    if (flag == FTW_F) {
        ++files_seen;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536) {
        return 0;  // fmemopen wants a buffer
    }
    std::vector<model_entry> entries;
    model_verdict verdict = model_read(data, size, content_limit, entries);
    std::vector<model_entry> launcher_entries;
    model_verdict launcher_verdict = model_read_as_launcher(data, size, content_limit, launcher_entries);
    int verified = read_as(data, size, payload_action::verify, native_path());
    // The framed form's index has rules of its own (frames matching it),
    // which the model leaves to the reader: there only the direction above.
    if (verdict == MODEL_WELL_FORMED) {
        require(verified == 0 || verdict_framed, "verify accepts what the writer could have made");
        for (const model_entry &e : entries) {
            size_t at = 0, count = 0;
            require(check_entry_name((const entry_unit *)e.name.data(), e.name.size(), &at, &count) == ENTRY_NAME_OK,
                    "an accepted name is one the launcher unpacks");
        }
    } else if (launcher_verdict == MODEL_DAMAGED) {
        require(verified != 0, "verify refuses what the launcher refuses");
    }
    if (launcher_verdict == MODEL_WELL_FORMED && !verdict_framed) {
        require(verified == 0, "verify accepts what the launcher reads");
    }
    if (verified == 0) {
        require(launcher_verdict != MODEL_DAMAGED, "verify accepts only what the launcher reads");
    }
    if (launcher_verdict == MODEL_TOO_LARGE) {
        return 0;  // not written out: an input of a few KB can hold gigabytes of zeros
    }
    entries = launcher_entries;

    const sandbox &box = the_sandbox();
    int extracted = read_as(data, size, payload_action::extract, box.target);
    // This system holds names of at most 255 bytes per component (Windows:
    // 255 units); a longer one is packable by the rules but not created here.
    bool host_refuses = false;
    for (const model_entry &e : entries) {
        size_t component = 0;
        for (char c : utf8_from_utf16(e.name) + "\\") {
            if (c != '\\') {
                ++component;
                continue;
            }
            host_refuses = host_refuses || component > 255;
            component = 0;
        }
    }
    require(extracted == verified || (verified == 0 && host_refuses), "extract succeeds where verify does");
    if (extracted == 0) {
        for (const model_entry &e : entries) {
            std::string path = box.target;
            std::string utf8 = utf8_from_utf16(e.name);
            for (char &c : utf8) {
                if (c == '\\') {
                    c = '/';
                }
            }
            require(file_text(path + "/" + utf8) == e.content, "each entry extracted with its content");
        }
        files_seen = 0;
        nftw(box.target.c_str(), count_files, 16, FTW_PHYS);
        require(files_seen == entries.size(), "exactly the entries are extracted");
    }
    std::string stray = sandbox_clear(box.root);
    if (!stray.empty()) {
        fprintf(stderr, "stray: %s\n", stray.c_str());
    }
    require(stray.empty(), "nothing outside the target directory, no link");
    return 0;
}
