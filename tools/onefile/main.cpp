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
    "       onefile extract FILE DIR     unpack a launcher or payload into a new or empty DIR\n"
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
        } else {
            return usage_error("unknown option '" + name + "'");
        }
    }
    if (!have_output)
        return usage_error("no output file (-o OUT.exe)");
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

// The payload of a launcher (resource 27) or of a bare payload file.
struct opened_input {
    FILE* file = nullptr;
    uint64_t offset = 0, size = 0;
    bool launcher = false;
    pe_layout layout;
    std::vector<unsigned char> cache_list;  // resource 29, when there is one
    ~opened_input()
    {
        if (file)
            fclose(file);
    }
};

bool open_input(const native_path& path, opened_input& in)
{
    std::string error;
    in.file = open_for_reading(path, error);
    if (!in.file) {
        report_error(path, "cannot open: " + error);
        return false;
    }
    fseeko(in.file, 0, SEEK_END);
    uint64_t size = (uint64_t)ftello(in.file);
    std::vector<unsigned char> head((size_t)std::min<uint64_t>(size, 65536));
    if (!seek_file(in.file, 0) || fread(head.data(), 1, head.size(), in.file) != head.size()) {
        report_error(path, "cannot read");
        return false;
    }
    if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') {
        std::string problem;
        uint32_t resource_size = 0;
        if (!parse_pe(head.data(), head.size(), in.layout, problem)) {
            report_error(path, problem);
            return false;
        }
        if (!find_resource_in_file(in.file, in.layout, rt_rcdata, payload_resource_id, in.offset, resource_size,
                                   problem)) {
            report_error(path, problem.empty() ? "holds no payload resource (27)" : "damaged resources: " + problem);
            return false;
        }
        in.size = resource_size;
        in.launcher = true;
        uint64_t list_offset = 0;
        uint32_t list_size = 0;
        if (find_resource_in_file(in.file, in.layout, rt_rcdata, cache_list_resource_id, list_offset, list_size,
                                  problem)) {
            in.cache_list.resize(list_size);
            if (list_size == 0 || !seek_file(in.file, list_offset) ||
                fread(in.cache_list.data(), 1, list_size, in.file) != list_size) {
                report_error(path, "cannot read the cache file list (29)");
                return false;
            }
        }
        return true;
    }
    in.size = size;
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

// The settings, as the launcher reads them; the command's words into
// `command`. Returns the problem (empty when they read).
std::string read_settings(opened_input& in, std::vector<std::u16string>& command, unsigned* flags = nullptr)
{
    uint64_t offset;
    uint32_t size;
    std::string problem;
    if (!find_resource_in_file(in.file, in.layout, rt_rcdata, settings_resource_id, offset, size, problem))
        return "holds no settings resource (28)";
    std::vector<unsigned char> settings(size);
    static build_settings_view view;
    if (!seek_file(in.file, offset) || fread(settings.data(), 1, size, in.file) != size ||
        !parse_build_settings(settings.data(), size, &view))
        return "damaged settings resource";
    if (flags)
        *flags = view.flags;
    for (size_t w = 0; w < view.word_count; ++w) {
        std::u16string word;
        for (const unsigned char* u = view.words[w]; u[0] != 0 || u[1] != 0; u += 2)
            word += (char16_t)(u[0] | u[1] << 8);
        command.push_back(word);
    }
    return "";
}

int run_read(payload_action action, const std::vector<native_path>& args)
{
    size_t wanted = action == payload_action::extract ? 2 : 1;
    if (args.size() != wanted)
        return usage_error(action == payload_action::extract ? "extract takes FILE DIR" : "takes one FILE");
    opened_input in;
    if (!open_input(args[0], in))
        return 1;
    payload_summary summary;
    summary.digests = !in.cache_list.empty() || action == payload_action::verify;
    unsigned flags = 0;
    // The stored command, shown before the entries (list) or the summary.
    std::vector<std::u16string> command;
    if (action == payload_action::list && in.launcher)
        read_settings(in, command);
    if (action == payload_action::verify) {
        if (!in.launcher) {
            report_error(args[0], "is not a launcher (verify reads launchers; list reads bare payloads too)");
            return 1;
        }
        std::string problem = read_settings(in, command, &flags);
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
        write_stdout("command: " + utf8_from_utf16(shown_command(command)) + "\n");
    int code = read_payload(in.file, in.offset, in.size, args[0], action,
                            action == payload_action::extract ? args[1] : native_path(), summary);
    std::string problem;
    bool cache_flag = (flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
    if (code == 0 && action == payload_action::verify && !cache_list_matches(in, cache_flag, summary, problem)) {
        report_error(args[0], problem);
        return 1;
    }
    if (code == 0 && action == payload_action::verify)
        write_stdout("onefile: " + utf8_from_native(args[0]) + ": ok, " + std::to_string(summary.files) +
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
    if (command == "pack")
        return run_pack(rest);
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
