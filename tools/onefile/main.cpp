// onefile: packs an application directory into a one-file launcher, and
// reads launchers back. Parses the command line and dispatches; exit codes
// 0 success, 1 error (one message on stderr), 2 usage error.
#include "command_words.h"
#include "little_endian.h"
#include "messages.h"
#include "pack.h"
#include "payload_reader.h"
#include "pe_image.h"
#include "resources.h"
#include "launcher/image_resources.h"
#include "payload/sha256.h"

#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char usage_text[] =
    "usage: onefile pack APP_DIR (--module NAME | --command TEXT) -o OUT.exe [options]\n"
    "       onefile list FILE            entries of a launcher or payload: \"<size>\\t<name>\"\n"
    "       onefile extract FILE DIR [--max-bytes N]\n"
    "                                    unpack a launcher or payload into a new or empty DIR;\n"
    "                                    refuses a file past N bytes in all or past the free space\n"
    "       onefile verify FILE          check a launcher: settings, frame checksum, entries\n"
    "                                    (and a cache launcher's file list and digests)\n"
    "       onefile --version            the version of onefile\n"
    "\n"
    "pack options:\n"
    "  --module NAME          the application module, relative to APP_DIR; packed first.\n"
    "                         A name ending in .exe is started as a program, not loaded\n"
    "  --command TEXT         the program's command line, split into words now:\n"
    "                         '\"{APP}\\node.exe\" \"{APP}\\app\\cli.js\" --flag'; {APP} is the\n"
    "                         unpacked directory, {LAUNCHER} and {LAUNCHER_DIR} the\n"
    "                         launcher's path and folder; the user's arguments follow\n"
    "  -o, --output FILE      the launcher to write (replaced at the end)\n"
    "  --template T           target directory template (default {TEMP}\\onefile_{PID}_{TIME})\n"
    "  --company C, --product P, --version V   texts of {COMPANY}, {PRODUCT}, {VERSION}\n"
    "                         and of the version information (version default 1.0.0.0)\n"
    "  --execution-level L    asInvoker, highestAvailable or requireAdministrator (default)\n"
    "  --subsystem S          windows (default) or console\n"
    "  --icon FILE.ico        the launcher's icon\n"
    "  --level N              zstd level, 1..22 or negative for faster (default 19)\n"
    "  --largest-window       a 2^27 window whatever the payload's size\n"
    "  --no-checksum          no content checksum in the frame\n"
    "  --keep-children        what the application starts may outlive the launcher\n"
    "  --cache                unpack once into a checked per-user cache and run from it;\n"
    "                         --template then names the application's cache folder\n"
    "                         (default {CACHE_DIR}\\onefile-cache\\<product or launcher name>)\n"
    "  --progress             a windows launcher still starting after a delay shows a small\n"
    "                         window: its icon, \"Starting <product>...\" and a bar\n"
    "  --progress-delay MS    the delay, 0..60000 (default 400)\n"
    "  --progress-timeout S   the window closes S seconds after the application started\n"
    "                         at the latest, 1..3600 (default 10)\n"
    "  --splash IMAGE         a PNG or BMP image in that window instead (implies --progress)\n"
    "  --splash-no-bar        the image without the bar under it\n"
    "  --quiet                no progress line, no summary\n"
    "  --max-payload-bytes N  refuse a payload larger than N bytes\n"
    "  --payload-file FILE    a ready payload instead of APP_DIR (taken as it is)\n"
    "  --no-payload           no payload resource at all (for tests)\n";

int usage_error(const std::string& what)
{
    report_problem(what);
    report_problem("usage: onefile pack APP_DIR (--module NAME | --command TEXT) -o OUT.exe [options] "
                   "(--help for more)");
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

bool utf16_argument(const native_path& in, std::u16string& out)
{
    return utf16_from_native(in, out);
}

int run_pack(const std::vector<native_path>& args)
{
    pack_request r;
    std::string progress_problem_text;
    std::vector<native_path> positional;
    bool have_output = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const native_path& a = args[i];
        bool has_value = i + 1 < args.size();
        std::string name = utf8_from_native(a);
        auto text_value = [&](std::u16string& into) -> bool {
            if (!has_value || !utf16_argument(args[++i], into))
                return false;
            return true;
        };
        std::u16string* text_option = name == "--template" ? &r.path_template
                                      : name == "--company"  ? &r.company
                                      : name == "--product"  ? &r.product
                                      : name == "--version"  ? &r.version
                                                             : nullptr;
        if (name.empty() || name[0] != '-') {
            positional.push_back(a);
        } else if (name == "--module") {
            if (!has_value)
                return usage_error("--module needs a name");
            r.module = args[++i];
            r.has_module = true;
        } else if (name == "--command") {
            if (!text_value(r.command))
                return usage_error("--command needs a text");
            r.has_command = true;
        } else if (name == "-o" || name == "--output") {
            if (!has_value)
                return usage_error(name + " needs a file name");
            r.output = args[++i];
            have_output = true;
        } else if (text_option != nullptr) {
            if (!text_value(*text_option))
                return usage_error(name + " needs a text");
            r.template_given = r.template_given || text_option == &r.path_template;
        } else if (name == "--execution-level") {
            std::string level = has_value ? utf8_from_native(args[++i]) : "";
            if (level != "asInvoker" && level != "highestAvailable" && level != "requireAdministrator")
                return usage_error("--execution-level takes asInvoker, highestAvailable or requireAdministrator");
            r.execution_level = level;
        } else if (name == "--subsystem") {
            std::string subsystem = has_value ? utf8_from_native(args[++i]) : "";
            if (subsystem != "windows" && subsystem != "console")
                return usage_error("--subsystem takes windows or console");
            r.console = subsystem == "console";
        } else if (name == "--icon") {
            if (!has_value)
                return usage_error("--icon needs an .ico file");
            r.icon = args[++i];
        } else if (name == "--level") {
            long long level = 0;
            if (!has_value || !parse_number(args[i + 1], level))
                return usage_error("--level needs a whole number");
            ++i;
            if (level == 0 || level > ZSTD_maxCLevel() || level < ZSTD_minCLevel())
                return usage_error("--level " + std::to_string(level) + " is out of range (1.." +
                                   std::to_string(ZSTD_maxCLevel()) + ", or negative down to " +
                                   std::to_string(ZSTD_minCLevel()) + ")");
            r.encoder.level = (int)level;
        } else if (name == "--largest-window") {
            r.encoder.largest_window = true;
        } else if (name == "--no-checksum") {
            r.encoder.checksum = false;
        } else if (name == "--keep-children") {
            r.keep_children = true;
        } else if (name == "--cache") {
            r.cache = true;
        } else if (name == "--quiet" || name == "-q") {
            r.quiet = true;
        } else if (name == "--max-payload-bytes") {
            long long limit = 0;
            if (!has_value || !parse_number(args[i + 1], limit) || limit < 16 || limit > 0xFFFFFFFFll)
                return usage_error("--max-payload-bytes needs a number from 16 to 4294967295");
            ++i;
            r.encoder.max_payload_bytes = (uint64_t)limit;
        } else if (name == "--payload-file") {
            if (!has_value)
                return usage_error("--payload-file needs a file");
            r.payload_file = args[++i];
            r.has_payload_file = true;
        } else if (name == "--no-payload") {
            r.no_payload = true;
        } else if (int taken = take_progress_option(args, i, r.progress, progress_problem_text)) {
            if (taken < 0)
                return usage_error(progress_problem_text);
        } else {
            return usage_error("unknown option '" + name + "'");
        }
    }
    if (!have_output)
        return usage_error("no output file (-o OUT.exe)");
    progress_problem_text = progress_problem(r.progress, r.console);
    if (!progress_problem_text.empty())
        return usage_error(progress_problem_text);
    int sources = (int)r.has_payload_file + (int)r.no_payload + (positional.empty() ? 0 : 1);
    if (positional.size() > 1 || sources != 1)
        return usage_error("give one APP_DIR, or --payload-file FILE, or --no-payload");
    if (!positional.empty()) {
        r.app_dir = positional[0];
        r.has_app_dir = true;
        if (!r.has_module && !r.has_command)
            return usage_error("APP_DIR needs --module NAME or --command TEXT");
    }
    r.encoder.progress = !r.quiet;
    watch_for_interrupt();
    int code = pack_launcher(r);
    if (code != 0)
        remove_file(r.output);  // no launcher that looks current to a build system
    return code;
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

// The settings, as the launcher reads them: in place (bounded by the
// file's length already); the command's words into `command`. Returns the
// problem (empty when they read).
std::string read_settings(opened_input& in, std::vector<std::u16string>& command, unsigned* flags = nullptr,
                          std::string* progress = nullptr)
{
    image_resource found;
    // A twin was refused when the file was opened.
    image_resource_result r = find_image_resource(in.image, in.file_size, false, rt_rcdata, settings_resource_id, &found);
    if (r != IMAGE_RESOURCE_FOUND)
        return r == IMAGE_RESOURCE_ABSENT ? "holds no settings resource (28)" : "damaged resources (resource 28)";
    const unsigned char* settings = in.image + found.offset;
    std::vector<unsigned char> aligned;
    if (found.offset % 2 != 0) {
        aligned.assign(settings, settings + found.size);
        settings = aligned.data();
    }
    static build_settings_view view;
    if (!parse_build_settings(settings, found.size, &view))
        return "damaged settings resource";
    if (flags)
        *flags = view.flags;
    if (progress && (view.flags & BUILD_SETTINGS_FLAG_PROGRESS) != 0) {
        // The splash image as the launcher reads it, or the text form.
        image_resource splash;
        splash_image_view image;
        std::string shown = "icon and text";
        if (find_image_resource(in.image, in.file_size, false, rt_rcdata, splash_resource_id, &splash) ==
            IMAGE_RESOURCE_FOUND) {
            std::vector<unsigned char> aligned(in.image + splash.offset, in.image + splash.offset + splash.size);
            if (!parse_splash_image(aligned.data(), aligned.size(), &image))
                return "damaged splash image (30)";
            shown = "splash image " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    ((view.flags & BUILD_SETTINGS_FLAG_SPLASH_NO_BAR) != 0 ? " without a bar" : "");
        }
        *progress = "window after " + std::to_string(view.progress_delay_ms) + " ms (" + shown +
                    "), closed at the latest " + std::to_string(view.progress_timeout_s) +
                    " s after the application started";
    }
    for (size_t w = 0; w < view.word_count; ++w) {
        std::u16string word;
        for (const unsigned char* u = view.words[w]; u[0] != 0 || u[1] != 0; u += 2)
            word += (char16_t)(u[0] | u[1] << 8);
        command.push_back(word);
    }
    return "";
}

bool parse_max_bytes(const native_path& text, uint64_t& limit)
{
    long long value = 0;
    if (!parse_number(text, value) || value < 0)
        return false;
    limit = (uint64_t)value;
    return true;
}

int run_read(payload_action action, const std::vector<native_path>& given)
{
    std::vector<native_path> args;
    uint64_t max_bytes = UINT64_MAX;
    for (size_t i = 0; i < given.size(); ++i) {
        if (action == payload_action::extract && utf8_from_native(given[i]) == "--max-bytes") {
            if (i + 1 == given.size() || !parse_max_bytes(given[i + 1], max_bytes))
                return usage_error("--max-bytes needs a number of bytes");
            ++i;
        } else {
            args.push_back(given[i]);
        }
    }
    size_t wanted = action == payload_action::extract ? 2 : 1;
    if (args.size() != wanted)
        return usage_error(action == payload_action::extract ? "extract takes FILE DIR [--max-bytes N]"
                                                              : "takes one FILE");
    opened_input in;
    if (!open_input(args[0], in))
        return 1;
    payload_summary summary;
    // One record per entry is kept only to compare with a cache file list.
    summary.digests = !in.cache_list.empty();
    unsigned flags = 0;
    // The stored command, shown before the entries (list) or the summary.
    std::vector<std::u16string> command;
    std::string progress;
    if (action == payload_action::list && in.launcher)
        read_settings(in, command, nullptr, &progress);
    if (action == payload_action::verify) {
        if (!in.launcher) {
            report_error(args[0], "is not a launcher (verify reads launchers; list reads bare payloads too)");
            return 1;
        }
        std::string problem = read_settings(in, command, &flags, &progress);
        if (!problem.empty()) {
            report_error(args[0], problem);
            return 1;
        }
        // The checksum field makes a changed byte anywhere in the image show.
        uint32_t stored = 0, computed = 0;
        unsigned char field[4];
        uint64_t at = in.layout.optional_offset + pe_checksum_field;
        if (!seek_file(in.file, at) || fread(field, 1, 4, in.file) != 4 || !pe_checksum(in.file, at, computed)) {
            report_error(args[0], "cannot read");
            return 1;
        }
        stored = load_le32(field);
        if (stored != computed) {
            report_error(args[0], "PE checksum " + std::to_string(stored) + " does not match the file (" +
                                      std::to_string(computed) + ")");
            return 1;
        }
    }
    if (!command.empty())
        write_stdout("command: " + shown_text(shown_command(command)) + "\n");
    if (!progress.empty())
        write_stdout("progress: " + progress + "\n");
    int code = read_payload(in.file, in.offset, in.size, args[0], action,
                            action == payload_action::extract ? args[1] : native_path(), max_bytes, summary);
    std::string problem;
    bool cache_flag = (flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
    if (code == 0 && action == payload_action::verify && !cache_list_matches(in, cache_flag, summary, problem)) {
        report_error(args[0], problem);
        return 1;
    }
    if (code == 0 && action == payload_action::verify)
        write_stdout("onefile: " + shown_path(args[0]) + ": ok, " + std::to_string(summary.files) +
                     " files, " + std::to_string(summary.bytes) + " bytes, window 2^" +
                     std::to_string(summary.window_log) +
                     (summary.checksum ? ", content checksum verified" : ", no content checksum") +
                     (cache_flag ? ", cache file list verified\n" : "\n"));
    return code;
}

int run(const std::vector<native_path>& argv)
{
    if (argv.empty())
        return usage_error("no command");
    std::string command = utf8_from_native(argv[0]);
    std::vector<native_path> rest(argv.begin() + 1, argv.end());
    if (command == "--help" || command == "-h" || command == "help") {
        write_stdout(usage_text);
        return 0;
    }
    if (command == "--version") {
        if (!rest.empty())
            return usage_error("--version takes no arguments");
        write_stdout("onefile " ONEFILE_VERSION "\n");
        return 0;
    }
    if (command == "pack") {
        if (!rest.empty() && (utf8_from_native(rest[0]) == "--help" || utf8_from_native(rest[0]) == "-h")) {
            write_stdout(usage_text);
            return 0;
        }
        return run_pack(rest);
    }
    if (command == "list")
        return run_read(payload_action::list, rest);
    if (command == "verify")
        return run_read(payload_action::verify, rest);
    if (command == "extract")
        return run_read(payload_action::extract, rest);
    return usage_error("unknown command '" + command + "'");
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
    try {
        return run(args);
    } catch (const std::exception&) {
        report_problem("out of memory");
        return 1;
    }
}
