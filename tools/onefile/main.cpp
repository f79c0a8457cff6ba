// onefile: packs an application directory into a one-file launcher, and
// reads launchers back. Parses the command line with the command table
// (command_table.h) and dispatches; exit codes 0 success, 1 error (one
// message on stderr), 2 usage error (the problem and the synopsis).
#include "command_table.h"
#include "command_words.h"
#include "exclude_patterns.h"
#include "launcher_settings.h"
#include "little_endian.h"
#include "messages.h"
#include "name_rules.h"
#include "pack.h"
#include "progress_options.h"
#include "payload_reader.h"
#include "payload_shape.h"
#include "pe_image.h"
#include "resources.h"
#include "sbom_command.h"
#include "formats/image_resources.h"
#include "formats/sha256.h"

#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int usage_error(const command_row* command, const std::string& what)
{
    report_problem(what);
    report_problem(usage_line(command));
    return 2;
}

bool parse_number(const native_path& text, long long& value)
{
    std::string narrow = utf8_from_native(text);
    if (narrow.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = strtoll(narrow.c_str(), &end, 10);
    return errno == 0 && *end == 0;
}

// The options of pack into its request; a usage error's text, or empty.
// sbom APP_DIR takes those of them that decide what is packed, and writes
// nothing.
std::string read_pack_options(const command_line& line, pack_request& r)
{
    auto takes = [&](const char* name) {
        for (const option_row* o : options_of(line.command))
            if (std::string(o->name) == name)
                return true;
        return false;
    };
    auto option_value = [&](const command_line& l, const char* name) -> const native_path* {
        return takes(name) ? ::option_value(l, name) : nullptr;
    };
    auto option_given = [&](const command_line& l, const char* name) { return takes(name) && ::option_given(l, name); };
    auto option_values = [&](const command_line& l, const char* name) {
        return takes(name) ? ::option_values(l, name) : std::vector<native_path>();
    };
    r.sbom_only = std::string(line.command->name) == "sbom";
    auto text = [&](const char* name, std::u16string& into, bool* given = nullptr) -> std::string {
        const native_path* value = option_value(line, name);
        if (!value)
            return "";
        if (!utf16_from_native(*value, into))
            return std::string(name) + " is not valid text (UTF-8)";
        if (given)
            *given = true;
        return "";
    };
    std::string problem = text("--template", r.path_template, &r.template_given);
    for (auto [name, into] : {std::pair<const char*, std::u16string*>{"--company", &r.company},
                              {"--product", &r.product}, {"--version", &r.version}, {"--command", &r.command}})
        if (problem.empty())
            problem = text(name, *into, name == std::string("--command") ? &r.has_command : nullptr);
    if (!problem.empty())
        return problem;
    if (option_given(line, "--version") && !version_problem(r.version).empty())
        return "--version " + utf8_from_utf16(r.version) + ": " + version_problem(r.version);
    if (const native_path* module = option_value(line, "--module")) {
        r.module = *module;
        r.has_module = true;
    }
    if (const native_path* output = option_value(line, "--output"))
        r.output = *output;
    else if (!r.sbom_only)
        return "no output file (-o OUT.exe)";
    if (const native_path* level = option_value(line, "--execution-level"))
        r.execution_level = utf8_from_native(*level);
    if (const native_path* subsystem = option_value(line, "--subsystem"))
        r.subsystem = utf8_from_native(*subsystem);
    if (const native_path* icon = option_value(line, "--icon"))
        r.icon = *icon;
    if (const native_path* value = option_value(line, "--level")) {
        long long level = 0;
        if (!parse_number(*value, level))
            return "--level needs a whole number";
        if (level == 0 || level > ZSTD_maxCLevel() || level < ZSTD_minCLevel())
            return "--level " + std::to_string(level) + " is out of range (1.." + std::to_string(ZSTD_maxCLevel()) +
                   ", or negative down to " + std::to_string(ZSTD_minCLevel()) + ")";
        r.encoder.level = (int)level;
    }
    if (const native_path* value = option_value(line, "--max-payload-bytes")) {
        long long limit = 0;
        if (!parse_number(*value, limit) || limit < 16 || limit > 0xFFFFFFFFll)
            return "--max-payload-bytes needs a number from 16 to 4294967295";
        r.encoder.max_payload_bytes = (uint64_t)limit;
        r.encoder.max_payload_is_users = true;
    }
    for (const native_path& pattern : option_values(line, "--exclude")) {
        std::u16string units;
        if (!utf16_from_native(pattern, units))
            return "--exclude is not valid text (UTF-8)";
        if (!exclude_pattern_problem(units).empty())
            return "--exclude '" + utf8_from_native(pattern) + "': " + exclude_pattern_problem(units);
        r.tree.exclude.push_back(units);
    }
    if (const native_path* payload = option_value(line, "--payload-file")) {
        r.payload_file = *payload;
        r.has_payload_file = true;
    }
    r.tree.follow_links = option_given(line, "--follow-links");
    r.encoder.largest_window = option_given(line, "--largest-window");
    r.encoder.checksum = !option_given(line, "--no-checksum");
    r.keep_children = option_given(line, "--keep-children");
    r.cache = option_given(line, "--cache");
    r.quiet = option_given(line, "--quiet");
    r.verbose = option_given(line, "--verbose") && !r.quiet;
    r.dry_run = option_given(line, "--dry-run");
    r.no_payload = option_given(line, "--no-payload");
    r.sbom = !option_given(line, "--no-sbom");
    std::string progress = read_progress_options(option_given(line, "--progress"), option_value(line, "--progress-delay"),
                                                 option_value(line, "--progress-timeout"), option_value(line, "--splash"),
                                                 option_given(line, "--splash-no-bar"), r.progress);
    if (!progress.empty())
        return progress;
    if (const native_path* format = option_value(line, "--format"))
        r.spdx = utf8_from_native(*format) == "spdx";
    int sources = (int)r.has_payload_file + (int)r.no_payload + (line.operands.empty() ? 0 : 1);
    if (sources != 1)
        return "give one APP_DIR, or --payload-file FILE, or --no-payload";
    if (!line.operands.empty()) {
        r.app_dir = line.operands[0];
        r.has_app_dir = true;
        if (!r.has_module && !r.has_command)
            return "APP_DIR needs --module NAME or --command TEXT";
    }
    return "";
}

int run_pack(const command_line& line)
{
    pack_request r;
    std::string problem = read_pack_options(line, r);
    if (!problem.empty())
        return usage_error(line.command, problem);
    r.encoder.progress = !r.quiet;
    r.encoder.verbose = r.verbose;
    watch_for_interrupt();
    return pack_launcher(r);
}

// sbom FILE prints a launcher's bill of materials; sbom APP_DIR, with the
// options of pack that decide what is packed, the one a pack would write.
int run_sbom(const command_line& line)
{
    if (is_directory(line.operands[0]))
        return run_pack(line);
    // A folder mistyped is said as such, not as a launcher given pack's options.
    item_kind kind;
    std::string error;
    if (!path_kind(line.operands[0], kind, error)) {
        report_error(line.operands[0], "cannot open: " + error + " (sbom reads a launcher, or an application folder)");
        return 1;
    }
    for (const given_option& o : line.options)
        if (std::string(o.row->name) != "--format")
            return usage_error(line.command, std::string("sbom FILE takes no ") + o.row->name +
                                                 " (the options of pack go with sbom APP_DIR)");
    const native_path* format = option_value(line, "--format");
    return run_sbom_file(line.operands[0], format && utf8_from_native(*format) == "spdx");
}

// The payload of a launcher (resource 27) or of a bare payload file. A
// launcher is mapped, and its resources found in the file's bytes by the
// launcher's own lookup, so that every size is checked against the file's
// length before anything is read.
struct opened_input {
    FILE* file = nullptr;
    const unsigned char* image = nullptr;
    uint64_t file_size = 0, offset = 0, size = 0;
    bool launcher = false;
    pe_layout layout;
    std::vector<unsigned char> cache_list;  // resource 29, when there is one
    ~opened_input()
    {
        unmap_file(image, file_size);
        if (file)
            fclose(file);
    }
};

// The resource, or a report: damaged, or there twice.
bool launcher_resource(const native_path& path, const opened_input& in, unsigned id, image_resource& found,
                       const char* missing)
{
    switch (find_image_resource(in.image, in.file_size, false, rt_rcdata, id, &found)) {
    case IMAGE_RESOURCE_FOUND:
        return true;
    case IMAGE_RESOURCE_ABSENT:
        report_error(path, missing);
        return false;
    case IMAGE_RESOURCE_AMBIGUOUS:
        report_error(path, "more than one payload resource: resource " + std::to_string(id) +
                               " exists under several languages, or beside named entries, and the "
                               "launcher refuses to start");
        return false;
    default:
        report_error(path, "damaged resources (resource " + std::to_string(id) + ")");
        return false;
    }
}

bool open_input(const native_path& path, opened_input& in)
{
    std::string error;
    in.file = open_for_reading(path, error);
    if (!in.file) {
        report_error(path, "cannot open: " + error);
        return false;
    }
    fseeko(in.file, 0, SEEK_END);
    in.file_size = (uint64_t)ftello(in.file);
    unsigned char magic[2] = {0, 0};
    if (!seek_file(in.file, 0) || (in.file_size >= 2 && fread(magic, 1, 2, in.file) != 2)) {
        report_error(path, "cannot read");
        return false;
    }
    if (in.file_size < 2 || magic[0] != 'M' || magic[1] != 'Z') {
        in.size = in.file_size;
        return true;
    }
    in.image = map_file(in.file, in.file_size, error);
    if (!in.image) {
        report_error(path, "cannot read: " + error);
        return false;
    }
    std::string problem;
    if (!parse_pe(in.image, (size_t)std::min<uint64_t>(in.file_size, 65536), in.layout, problem)) {
        report_error(path, problem);
        return false;
    }
    // A second payload or settings resource anywhere makes the launcher
    // refuse to start: nothing of it is shown as what runs.
    image_resource payload, other;
    if (!launcher_resource(path, in, payload_resource_id, payload, "holds no payload resource (27)"))
        return false;
    for (unsigned id : {settings_resource_id, cache_list_resource_id})
        if (find_image_resource(in.image, in.file_size, false, rt_rcdata, id, &other) != IMAGE_RESOURCE_ABSENT &&
            !launcher_resource(path, in, id, other, ""))
            return false;
    if (find_image_resource(in.image, in.file_size, false, rt_rcdata, cache_list_resource_id, &other) ==
        IMAGE_RESOURCE_FOUND) {
        if (other.size == 0) {
            report_error(path, "cannot read the cache file list (29)");
            return false;
        }
        in.cache_list.assign(in.image + other.offset, in.image + other.offset + other.size);
    }
    in.offset = payload.offset;
    in.size = payload.size;
    in.launcher = true;
    return true;
}

// A cache launcher's file list against its settings and the payload's own
// entries (read with digests): the same files, sizes and bytes, in order.
bool cache_list_matches(const opened_input& in, bool cache_flag, const payload_summary& summary,
                        std::string& problem)
{
    if (in.cache_list.empty()) {
        if (cache_flag)
            problem = "is packed for the cache but holds no cache file list (29)";
        return !cache_flag;
    }
    if (!cache_flag) {
        problem = "holds a cache file list (29) but is not packed for the cache";
        return false;
    }
    // The resource is read at an 8-byte boundary in the image: so here.
    std::vector<uint64_t> aligned((in.cache_list.size() + 7) / 8);
    memcpy(aligned.data(), in.cache_list.data(), in.cache_list.size());
    const unsigned char* data = (const unsigned char*)aligned.data();
    cache_list_view view;
    if (!parse_cache_list(data, in.cache_list.size(), &view)) {
        problem = "damaged cache file list (29)";
        return false;
    }
    unsigned char identity[32];
    sha256_digest(data + CACHE_LIST_HASHED_OFFSET, in.cache_list.size() - CACHE_LIST_HASHED_OFFSET, identity);
    if (memcmp(identity, view.identity, 32) != 0) {
        problem = "the cache file list's identity does not match its entries";
        return false;
    }
    size_t at = 0, file = 0;
    cache_entry_view entry;
    while (next_cache_entry(&view, &at, &entry)) {
        if (entry.directory)
            continue;
        // Read as UTF-16 units: wchar_t is wider on Linux.
        const unsigned char* units = (const unsigned char*)entry.name;
        std::u16string name;
        for (uint32_t u = 0; u < entry.name_units; ++u)
            name += (char16_t)load_le16(units + 2 * u);
        if (file >= summary.entries.size() || summary.entries[file].name != name ||
            summary.entries[file].size != entry.size ||
            memcmp(summary.entries[file].digest.data(), entry.digest, 32) != 0) {
            problem = "the cache file list does not match the payload at '" + utf8_from_utf16(name) + "'";
            return false;
        }
        ++file;
    }
    if (file != summary.entries.size()) {
        problem = "the payload holds files that the cache file list does not name";
        return false;
    }
    return true;
}

bool parse_max_bytes(const native_path& text, uint64_t& limit)
{
    long long value = 0;
    if (!parse_number(text, value) || value < 0)
        return false;
    limit = (uint64_t)value;
    return true;
}

// list, extract, verify and info. info reads the payload as verify does
// (so that its files and bytes are what the launcher unpacks), without the
// PE checksum and the cache file list.
int run_read(payload_action action, bool info, const command_line& line)
{
    const std::vector<native_path>& args = line.operands;
    uint64_t max_bytes = UINT64_MAX;
    if (action == payload_action::extract)
        if (const native_path* value = option_value(line, "--max-bytes"))
            if (!parse_max_bytes(*value, max_bytes))
                return usage_error(line.command, "--max-bytes needs a number of bytes");
    opened_input in;
    if (!open_input(args[0], in))
        return 1;
    payload_summary summary;
    // One record per entry is kept only to compare with a cache file list
    // or a bill of materials.
    summary.digests = !in.cache_list.empty() && !info;
    launcher_settings settings;
    std::string sbom_document;
    if (action == payload_action::verify && in.launcher) {
        std::string problem;
        // info says only whether there is one: its fields and frame header.
        sbom_presence sbom = launcher_sbom(in.image, in.file_size, sbom_document, problem, !info);
        if (sbom == sbom_presence::damaged) {
            report_error(args[0], problem);
            return 1;
        }
        settings.sbom = sbom == sbom_presence::found;
        summary.digests = summary.digests || (settings.sbom && !info);
        summary.file_sha256 = settings.sbom && !info;
    }
    // A launcher is read as the launcher reads itself: settings it refuses,
    // or that name another program than its payload's first file, are
    // refused by every command (payload_reader.h).
    if (in.launcher) {
        std::string problem = read_settings_resource(in.image, in.file_size, settings);
        if (!problem.empty()) {
            report_error(args[0], problem);
            return 1;
        }
        summary.needs_module = true;
        summary.command_program = settings.command.empty() ? std::u16string() : settings.command[0];
    }
    if (action == payload_action::verify) {
        if (!in.launcher) {
            report_error(args[0], std::string("is not a launcher (") + line.command->name +
                                      " reads launchers; list reads bare payloads too)");
            return 1;
        }
        std::string problem = read_launcher_resources(in.image, in.file_size, in.layout, settings);
        if (problem.empty()) {
            payload_shape shape;
            if (read_payload_shape(in.image + in.offset, in.size, shape)) {
                settings.payload_known = true;
                settings.payload = shape.framed ? "framed" : "single-frame";
                settings.frames = shape.frames;
                settings.window_bytes = shape.window_bytes;
                settings.checksum = shape.checksum;
            }
            settings.payload_bytes = in.size;
        }
        if (!problem.empty()) {
            report_error(args[0], problem);
            return 1;
        }
        // The checksum field makes a changed byte anywhere in the image show.
        uint32_t stored = 0, computed = 0;
        unsigned char field[4];
        uint64_t at = in.layout.optional_offset + pe_checksum_field;
        if (!info && (!seek_file(in.file, at) || fread(field, 1, 4, in.file) != 4 ||
                      !pe_checksum(in.file, at, computed))) {
            report_error(args[0], "cannot read");
            return 1;
        }
        stored = load_le32(field);
        if (!info && stored != computed) {
            report_error(args[0], "PE checksum " + std::to_string(stored) + " does not match the file (" +
                                      std::to_string(computed) + ")");
            return 1;
        }
    }
    if (action == payload_action::list && !settings.command.empty())
        write_stdout("command: " + shown_text(shown_command(settings.command)) + "\n");
    int code = read_payload(in.file, in.offset, in.size, args[0], action,
                            action == payload_action::extract ? args[1] : native_path(), max_bytes, summary);
    if (code != 0 || action != payload_action::verify)
        return code;
    std::string problem;
    if (!info && !cache_list_matches(in, settings.cache, summary, problem)) {
        report_error(args[0], problem);
        return 1;
    }
    if (!info && settings.sbom && !sbom_matches_payload(sbom_document, summary.entries, problem)) {
        report_error(args[0], problem);
        return 1;
    }
    if (!settings.payload_known) {  // read whole by now: so no frame header can be missing
        report_error(args[0], "damaged payload: its frame headers cannot be read");
        return 1;
    }
    settings.module = summary.first_name;
    settings.files = summary.files;
    settings.bytes = summary.bytes;
    write_stdout(option_given(line, "--json") ? settings_json(settings) : settings_text(settings));
    if (!info && stdout_problem().empty())  // else the one message is that the settings were not printed
        report_note(shown_path(args[0]) + ": ok, " + std::to_string(summary.files) + " files, " +
                    std::to_string(summary.bytes) + " bytes" +
                    (settings.checksum ? ", content checksums verified" : ", no content checksum") +
                    (settings.cache ? ", cache file list verified" : "") +
                    (settings.sbom ? ", bill of materials verified" : ""));
    return 0;
}

int run(const std::vector<native_path>& argv)
{
    std::vector<std::string> words;
    for (const native_path& a : argv)
        words.push_back(utf8_from_native(a));
    // onefile's own options: --help (anywhere), --version.
    if (words.empty() || words[0].empty() || words[0][0] == '-') {
        for (const std::string& w : words) {
            if (w == "--")
                break;
            if (w == "--help" || w == "-h") {
                write_stdout(general_help());
                return 0;
            }
        }
        if (words.size() == 1 && words[0] == "--version") {
            write_stdout("onefile " ONEFILE_VERSION "\n");
            return 0;
        }
        return usage_error(nullptr, words.empty()                ? "no command"
                                    : words[0] == "--version" ? "--version takes no arguments"
                                                              : "unknown option '" + words[0] + "'");
    }
    const command_row* command = find_command(words[0]);
    if (!command)
        return usage_error(nullptr, "unknown command '" + words[0] + "'");
    command_line line;
    std::string problem;
    bool parsed = parse_command_line(*command, std::vector<native_path>(argv.begin() + 1, argv.end()), line, problem);
    if (line.help) {
        write_stdout(command_help(*command));
        return 0;
    }
    if (!parsed)
        return usage_error(command, problem);
    std::string name = command->name;
    if (name == "help") {
        if (line.operands.empty()) {
            write_stdout(general_help());
            return 0;
        }
        const command_row* asked = find_command(utf8_from_native(line.operands[0]));
        if (!asked)
            return usage_error(command, "no command '" + utf8_from_native(line.operands[0]) + "'");
        write_stdout(command_help(*asked));
        return 0;
    }
    if (name == "pack")
        return run_pack(line);
    if (name == "sbom")
        return run_sbom(line);
    if (name == "list")
        return run_read(payload_action::list, false, line);
    if (name == "verify")
        return run_read(payload_action::verify, false, line);
    if (name == "info")
        return run_read(payload_action::verify, true, line);
    if (name == "extract")
        return run_read(payload_action::extract, false, line);
    return usage_error(nullptr, "unknown command '" + name + "'");
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    std::vector<native_path> args(argv + 1, argv + argc);
#else
int main(int argc, char** argv)
{
    std::vector<native_path> args(argv + 1, argv + argc);
#endif
    int code = 1;
    try {
        code = run(args);
    } catch (const std::exception&) {
        report_problem("out of memory");
        return 1;
    }
    // What was asked for and not printed is a failure (`onefile sbom x.exe
    // > /dev/full`); a failure already said stays one message.
    std::string problem = stdout_problem();
    if (code == 0 && !problem.empty()) {
        report_problem("cannot write standard output: " + problem);
        code = 1;
    }
    return code;
}
