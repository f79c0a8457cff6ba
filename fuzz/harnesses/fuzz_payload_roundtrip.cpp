// onefile's writer, read back by its reader: an entry stream the writer
// produced reads back to the same entries. The input describes the entries:
// a first byte of options (bit 0: no checksum, bits 1-2: level 1-4), then
// records of a name length byte, that many UTF-16 units, a content length
// byte and that many bytes. Names onefile would not pack (name_rules.h; two
// alike but for case; a file where another entry needs a directory) are
// left out, as the tree walk never lists them, and so is a directory
// spelled in two letter cases.
//   - verify accepts the payload; list-free summary counts agree;
//   - extract writes exactly the entries, with their contents, inside the
//     target directory, and nothing else;
//   - the independent reading (payload_model.h) finds the same entries.
#include "payload_reader.h"
#include "payload_writer.h"
#include "payload_model.h"
#include "sandbox.h"

#include <sched.h>
#include <stdio.h>

#include <map>
#include <set>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // One compression worker (the writer takes one per processor it may
    // use): the machine is shared, and the frame is the same for any number.
    cpu_set_t one;
    CPU_ZERO(&one);
    int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return 0;
}

static std::string source_dir(void)
{
    static std::string dir;
    if (dir.empty()) {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/onefile_fuzz_src_XXXXXX";
        require(mkdtemp(&pattern[0]) != NULL, "a source directory");
        dir = pattern;
        atexit([] { nftw(source_dir().c_str(), sandbox_remove_any, 16, FTW_PHYS | FTW_DEPTH); });
    }
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192) {
        return 0;
    }
    encoder_options options;
    options.checksum = (data[0] & 1) == 0;
    options.level = 1 + ((data[0] >> 1) & 3);
    std::vector<model_entry> entries;
    std::set<std::u16string> folded_files, folded_dirs;
    std::map<std::u16string, std::u16string> spellings;
    size_t at = 1;
    while (at < size) {
        size_t units = data[at++];
        if (size - at < 2 * units) {
            break;
        }
        std::u16string name = units_of(data + at, 2 * units);
        at += 2 * units;
        size_t length = at < size ? data[at++] : 0;
        length = std::min(length, size - at);
        std::string content((const char *)data + at, length);
        at += length;
        native_path native;
        if (!entry_name_problem(name).empty() || !native_from_utf16(name, native)) {
            continue;
        }
        std::u16string folded = fold_case(name);
        bool clash = folded_files.count(folded) || folded_dirs.count(folded);
        std::vector<std::u16string> parents;
        for (size_t i = 0; i < folded.size(); ++i) {
            if (folded[i] == u'\\') {
                parents.push_back(folded.substr(0, i));
                clash = clash || folded_files.count(parents.back());
                // One directory has one spelling in a tree.
                auto spelled = spellings.find(parents.back());
                clash = clash || (spelled != spellings.end() && spelled->second != name.substr(0, i));
            }
        }
        if (clash) {
            continue;
        }
        folded_files.insert(folded);
        folded_dirs.insert(parents.begin(), parents.end());
        for (const std::u16string &parent : parents) {
            spellings.emplace(parent, name.substr(0, parent.size()));
        }
        entries.push_back({name, content});
    }

    std::vector<app_file> files;
    std::string dir = source_dir();
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string path = dir + "/" + std::to_string(i);
        FILE *file = fopen(path.c_str(), "wb");
        require(file != NULL && fwrite(entries[i].content.data(), 1, entries[i].content.size(), file) ==
                                    entries[i].content.size(),
                "a source file");
        fclose(file);
        files.push_back({entries[i].name, path, entries[i].content.size()});
    }
    char *payload = NULL;
    size_t payload_size = 0;
    FILE *out = open_memstream(&payload, &payload_size);
    encoder_result result;
    require(write_payload(files, out, "payload", options, result), "the writer packs listed files");
    fclose(out);

    std::vector<model_entry> read_back;
    require(model_read((const uint8_t *)payload, payload_size, 1 << 24, read_back) == MODEL_WELL_FORMED,
            "the writer's payload is well formed");
    require(read_back.size() == entries.size(), "the same number of entries");
    for (size_t i = 0; i < entries.size(); ++i) {
        require(read_back[i].name == entries[i].name && read_back[i].content == entries[i].content,
                "the same entries, in order");
    }
    const sandbox &box = the_sandbox();
    for (payload_action action : {payload_action::verify, payload_action::extract}) {
        FILE *file = fmemopen(payload, payload_size, "rb");
        payload_summary summary;
        int code = read_payload(file, 0, payload_size, "payload", action,
                                action == payload_action::extract ? box.target : native_path(), UINT64_MAX,
                                summary);
        fclose(file);
        require(code == 0, "the reader accepts the writer's payload");
        require(summary.files == entries.size(), "the reader counts the entries");
    }
    for (const model_entry &e : entries) {
        std::string utf8 = utf8_from_utf16(e.name);
        for (char &c : utf8) {
            if (c == '\\') {
                c = '/';
            }
        }
        FILE *file = fopen((box.target + "/" + utf8).c_str(), "rb");
        require(file != NULL, "each entry extracted");
        std::string text(e.content.size() + 1, '\0');
        size_t got = fread(&text[0], 1, text.size(), file);
        fclose(file);
        require(got == e.content.size() && text.compare(0, got, e.content) == 0, "with its content");
    }
    free(payload);
    require(sandbox_clear(box.root).empty(), "nothing outside the target directory");
    return 0;
}
