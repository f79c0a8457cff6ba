// onefile's commands and options, and their parsing; see command_table.h.
#include "command_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const command_row command_rows[] = {
    {"pack", "APP_DIR (--module NAME | --command TEXT) -o OUT.exe [options]",
     "pack an application directory into a launcher",
     "Packs every file below APP_DIR, the module first, into the launcher OUT.exe: a copy of the launcher built "
     "into onefile, with the payload, the settings, the manifest, the version information and the icon as its "
     "resources. The module is a DLL that exports run_code, which a second run of the launcher loads and calls, "
     "or an ordinary program (a name ending in .exe), which the launcher starts.\n\n"
     "What a launcher could not run as given is refused before anything is written, with one message and no "
     "output file: a module that is not a PE image for x64, a DLL without run_code, a .exe that is a DLL or a "
     "DLL that is a program, names that Windows reads otherwise (devices, colons, trailing dots or spaces, names "
     "equal but for letter case, 8.3 forms of a sibling), links to directories, file links that lead outside "
     "APP_DIR, a template that cannot expand, a version that is not one to four numbers, an output inside "
     "APP_DIR, in a folder that does not exist, or that names a directory, a device or a pipe. A refused pack "
     "removes an older launcher at the output's path, and no other file.\n\n"
     "For a program, the subsystem and the execution level are the program's own unless given. The settings "
     "chosen and a summary go to standard error. The output is written under a temporary name and moved into "
     "place at the end; the same inputs give the same bytes on every machine.",
     0, 1},
    {"list", "FILE", "list the entries of a launcher or a payload",
     "Prints one line \"<size>\\t<name>\" for each entry of a launcher or of a bare payload file "
     "(\"<size>\\t<sha256>\\t<name>\" for a cache launcher), after the stored command of a launcher packed with "
     "--command (\"command: ...\"). Control and bidirectional formatting characters in names are written as "
     "\\u{XXXX}. A launcher whose payload or settings exist twice is refused, as the launcher refuses to start "
     "with it.",
     1, 1},
    {"extract", "FILE DIR [--max-bytes N]", "unpack a launcher or a payload into a directory",
     "Unpacks a launcher or a bare payload file into DIR, which must be new or empty and not a link; nothing is "
     "written outside it. A file that would not fit in the free space, or would take the total past --max-bytes, "
     "is refused before it is written; on any refusal what was written is removed again.",
     2, 2},
    {"verify", "FILE [--json]", "check a launcher, then print its settings",
     "Checks a launcher as the launcher itself reads it: its settings, its PE checksum, every frame and its "
     "content checksum, every entry's name and size, a cache launcher's file list and digests, and that its bill "
     "of materials lists the payload's files with their sizes and SHA-256 digests. Then prints "
     "its settings as info does, and \"onefile: FILE: ok\" with the counts on standard error. Writes nothing.",
     1, 1},
    {"info", "FILE [--json]", "print every setting a launcher carries",
     "Prints every setting a launcher carries, one \"key: value\" line each, in this order: form (dll, program "
     "or command), module, command (a command launcher's stored words), template, unpack (per-run or cache), "
     "subsystem, execution_level, icon, company, product, version, file_version, keep_children, sbom (whether it "
     "carries a bill of materials), progress (whether it shows the progress window), progress_delay_ms and "
     "progress_timeout_s (the window's delay and timeout; none without the window), splash (none, or the image's "
     "width x height), payload (framed "
     "or single-frame), frames, payload_bytes, window_log and window_bytes (the largest window of the payload's "
     "frames, which the launcher decodes with), checksum, files and bytes. Names and texts are written as list "
     "writes them. With --json: one JSON object with the same keys (null where the text says none of a number).",
     1, 1},
    {"sbom", "(FILE | APP_DIR (--module NAME | --command TEXT) [options]) [--format F]",
     "print a launcher's bill of materials, or the one a pack of a folder would carry",
     "Prints the bill of materials that a launcher carries (resource 30): CycloneDX 1.5 JSON, or with --format "
     "spdx the same as SPDX 2.3 JSON. It names the application (product, version, company), the launcher with "
     "the digests of its image and what is built into it (zstd, the mingw-w64 runtime, GCC's runtime library) "
     "with their versions and licences, every packed file with its path, size, SHA-1 and SHA-256, the npm "
     "packages (package.json below node_modules) and Python distributions (*.dist-info) found in the tree with "
     "their versions, licences as SPDX expressions, package URLs and files, and the version information of "
     "every PE image. A launcher without one (packed with --no-sbom, from a ready payload, or by an earlier "
     "onefile) is an error.\n\n"
     "Given a folder instead, with the options of pack that decide what is packed and the launcher image "
     "(--progress, --splash), prints what a pack of it "
     "would carry, byte for byte, without packing. The same tree and options give the same bytes: no time "
     "unless SOURCE_DATE_EPOCH is set, and a serial number derived from the content.",
     1, 1},
    {"help", "[COMMAND]", "print the help of a command",
     "Prints the help of COMMAND (as COMMAND --help does), or the list of commands.", 0, 1},
};
const size_t command_row_count = sizeof command_rows / sizeof command_rows[0];

const option_row option_rows[] = {
    // onefile itself and every command
    {"*", "--help", "-h", nullptr, value_kind::none, nullptr, "print this help and exit", nullptr, false},
    {"onefile", "--version", nullptr, nullptr, value_kind::none, nullptr, "print the version of onefile and exit",
     nullptr, false},
    // pack
    {"pack sbom", "--module", nullptr, "NAME", value_kind::file, nullptr,
     "the application module, relative to APP_DIR, packed first; a name ending in .exe is started as a program, "
     "not loaded",
     nullptr, false},
    {"pack sbom", "--command", nullptr, "TEXT", value_kind::text, nullptr,
     "a command line with fixed words for a program of APP_DIR, instead of --module: "
     "'\"{APP}\\node.exe\" \"{APP}\\app\\cli.js\" --flag'; split into words now; {APP} is the unpacked "
     "directory, {LAUNCHER} and {LAUNCHER_DIR} the launcher's path and folder; the user's arguments follow",
     nullptr, false},
    {"pack", "--output", "-o", "FILE", value_kind::file, nullptr,
     "the launcher to write (replaced at the end, never left half written)", nullptr, false},
    {"pack sbom", "--template", nullptr, "T", value_kind::text, nullptr,
     "target directory template, its placeholders in any letter case: {TEMP}, {PROGRAM}, {PROGRAM_BASE}, "
     "{PROGRAM_DIR}, {PID}, {HOME}, {CACHE_DIR}, {COMPANY}, {PRODUCT}, {VERSION}, {TIME}",
     "{TEMP}\\onefile_{PID}_{TIME}", false},
    {"pack sbom", "--company", nullptr, "C", value_kind::text, nullptr,
     "the text of {COMPANY} and of the version information's company", "empty", false},
    {"pack sbom", "--product", nullptr, "P", value_kind::text, nullptr,
     "the text of {PRODUCT} and of the version information's product", "empty", false},
    {"pack sbom", "--version", nullptr, "V", value_kind::text, nullptr,
     "the text of {VERSION} and of the version information: one to four numbers of 0..65535 with dots between "
     "(2.1, 2.1.0.7)",
     "1.0.0.0", false},
    {"pack sbom", "--execution-level", nullptr, "L", value_kind::choice, "asInvoker highestAvailable requireAdministrator",
     "the manifest's requested level: asInvoker, highestAvailable or requireAdministrator",
     "the program's own for a .exe module (asInvoker without a manifest); requireAdministrator otherwise", false},
    {"pack sbom", "--subsystem", nullptr, "S", value_kind::choice, "windows console",
     "the launcher's subsystem: windows, or console (an interactive cmd.exe then waits for the launcher; it "
     "behaves the same otherwise)",
     "the program's own for a .exe module; windows otherwise", false},
    {"pack", "--icon", nullptr, "FILE.ico", value_kind::file, nullptr, "the launcher's icon", "none", false},
    {"pack", "--level", nullptr, "N", value_kind::number, nullptr, "the zstd level, 1..22, or negative for faster", "19",
     false},
    {"pack", "--largest-window", nullptr, nullptr, value_kind::none, nullptr,
     "the largest window for every frame (at most its own size, which is at most 2 MiB)",
     "the level's own window for each frame's size", false},
    {"pack", "--no-checksum", nullptr, nullptr, value_kind::none, nullptr, "no content checksum in the frames",
     "checksum on", false},
    {"pack sbom", "--cache", nullptr, nullptr, value_kind::none, nullptr,
     "unpack once into a checked per-user cache and run later starts from it; --template then names the "
     "application's cache folder (default {CACHE_DIR}\\onefile-cache\\<product or launcher name>)",
     "off", false},
    {"pack", "--keep-children", nullptr, nullptr, value_kind::none, nullptr,
     "what the application starts may outlive the launcher (no job object)", "off", false},
    {"pack sbom", "--exclude", nullptr, "PATTERN", value_kind::text, nullptr,
     "leave out what PATTERN matches (may be given more than once): a pattern without / or \\ matches a name at "
     "any depth, one with them the path from APP_DIR; * and ? match within a name, ** across folders, [a-z] one "
     "of a set; letter case does not matter; a folder matched goes with all it holds",
     "nothing left out", true},
    {"pack sbom", "--follow-links", nullptr, nullptr, value_kind::none, nullptr,
     "pack a file link that leads outside APP_DIR as the file it leads to (refused otherwise; links to "
     "directories are refused always)",
     "off", false},
    {"pack", "--dry-run", nullptr, nullptr, value_kind::none, nullptr,
     "check everything, then print the settings and what would be packed (\"<size>\\t<name>\"); write nothing",
     "off", false},
    {"pack", "--verbose", "-v", nullptr, value_kind::none, nullptr, "name every file as it is packed, on standard error",
     "off", false},
    {"pack sbom", "--progress", nullptr, nullptr, value_kind::none, nullptr,
     "a windows launcher still unpacking (or checking or filling its cache) after the delay shows a small window: "
     "its icon, \"Starting <product>...\" and a bar of the bytes written; it closes when the application shows its "
     "first window, ends, sets the event named in QUARLE_ONEFILE_PROGRESS_EVENT, or at the timeout",
     "off", false},
    {"pack", "--progress-delay", nullptr, "MS", value_kind::number, nullptr,
     "how long a start may take before the window shows, 0..60000 milliseconds", "400", false},
    {"pack", "--progress-timeout", nullptr, "S", value_kind::number, nullptr,
     "the window closes S seconds after the application started at the latest, 1..3600", "10", false},
    {"pack sbom", "--splash", nullptr, "IMAGE", value_kind::file, nullptr,
     "a PNG or BMP image (at most 2048 by 2048 pixels) in that window instead of the icon and text; implies "
     "--progress",
     "none", false},
    {"pack", "--splash-no-bar", nullptr, nullptr, value_kind::none, nullptr, "the image without the bar under it",
     "bar shown", false},
    {"pack", "--no-sbom", nullptr, nullptr, value_kind::none, nullptr,
     "no bill of materials in the launcher (onefile sbom reads it)", "one, made from the files as packed", false},
    {"pack", "--quiet", "-q", nullptr, value_kind::none, nullptr,
     "no progress line, no settings, no summary", "off", false},
    {"pack", "--max-payload-bytes", nullptr, "N", value_kind::number, nullptr,
     "refuse a payload larger than N bytes (16..4294967295)", "what a resource can hold", false},
    {"pack", "--payload-file", nullptr, "FILE", value_kind::file, nullptr,
     "a ready payload instead of APP_DIR, taken as it is (no module checks)", nullptr, false},
    {"pack", "--no-payload", nullptr, nullptr, value_kind::none, nullptr, "no payload resource at all (for tests)",
     nullptr, false},
    // the readers
    {"sbom", "--format", nullptr, "F", value_kind::choice, "cyclonedx spdx",
     "the document's form: cyclonedx (CycloneDX 1.5 JSON) or spdx (SPDX 2.3 JSON)", "cyclonedx", false},
    {"extract", "--max-bytes", nullptr, "N", value_kind::number, nullptr,
     "refuse to write more than N bytes in all", "the free space", false},
    {"verify info", "--json", nullptr, nullptr, value_kind::none, nullptr,
     "the settings as one JSON object, for scripts", "key: value lines", false},
};
const size_t option_row_count = sizeof option_rows / sizeof option_rows[0];

namespace {

bool word_in(const char* list, const char* word)
{
    size_t length = strlen(word);
    for (const char* at = list; *at;) {
        const char* end = strchr(at, ' ');
        size_t part = end ? (size_t)(end - at) : strlen(at);
        if (part == length && strncmp(at, word, length) == 0)
            return true;
        if (!end)
            break;
        at = end + 1;
    }
    return false;
}

const option_row* option_named(const command_row* command, const std::string& name)
{
    for (const option_row* o : options_of(command))
        if (name == o->name || (o->alias && name == o->alias))
            return o;
    return nullptr;
}

const option_row& known_option(const command_line& line, const char* name)
{
    const option_row* row = option_named(line.command, name);
    if (!row || row->name != std::string(name)) {
        fprintf(stderr, "onefile: internal fault: %s reads an option %s it does not take\n",
                line.command ? line.command->name : "onefile", name);
        abort();
    }
    return *row;
}

std::string choices_text(const char* choices)
{
    std::vector<std::string> words;
    for (const char* at = choices; *at;) {
        const char* end = strchr(at, ' ');
        words.emplace_back(at, end ? (size_t)(end - at) : strlen(at));
        if (!end)
            break;
        at = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return out;
}

}  // namespace

bool takes_option(const option_row& option, const command_row* command)
{
    if (strcmp(option.commands, "*") == 0)
        return true;
    return word_in(option.commands, command ? command->name : "onefile");
}

const command_row* find_command(const std::string& name)
{
    for (size_t i = 0; i < command_row_count; ++i)
        if (name == command_rows[i].name)
            return &command_rows[i];
    return nullptr;
}

std::vector<const option_row*> options_of(const command_row* command)
{
    std::vector<const option_row*> found;
    for (size_t i = 0; i < option_row_count; ++i)
        if (takes_option(option_rows[i], command))
            found.push_back(&option_rows[i]);
    return found;
}

bool parse_command_line(const command_row& command, const std::vector<native_path>& args, command_line& line,
                        std::string& problem)
{
    line = command_line();
    line.command = &command;
    problem.clear();
    bool options_ended = false;
    // The first problem is kept, but the rest of the line is still read:
    // --help anywhere wins over it.
    auto note = [&](const std::string& what) {
        if (problem.empty())
            problem = what;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string word = utf8_from_native(args[i]);
        if (options_ended || word.size() < 2 || word[0] != '-') {
            line.operands.push_back(args[i]);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        std::string name = word;
        native_path value;
        bool attached = false;
        if (word.compare(0, 2, "--") == 0) {
            size_t equals = word.find('=');
            if (equals != std::string::npos) {
                name = word.substr(0, equals);
                // The value as given: the bytes after '=' (or the units, on
                // Windows), not a round trip through UTF-8.
                native_path whole = args[i];
                size_t cut = whole.find(NATIVE('='));
                value = whole.substr(cut + 1);
                attached = true;
            }
        } else if (word.size() > 2) {
            // -oFILE: a short alias that takes a value, with it attached.
            const option_row* row = option_named(&command, word.substr(0, 2));
            if (row && row->value) {
                name = word.substr(0, 2);
                value = args[i].substr(2);
                attached = true;
            }
        }
        const option_row* row = option_named(&command, name);
        if (!row) {
            note("unknown option '" + name + "' for " + command.name);
            continue;
        }
        if (strcmp(row->name, "--help") == 0) {
            line.help = true;
            continue;
        }
        if (!row->value) {
            if (attached)
                note(std::string(row->name) + " takes no value");
            line.options.push_back({row, native_path()});
            continue;
        }
        if (!attached) {
            if (i + 1 == args.size()) {
                note(std::string(row->name) + " needs a value (" + row->value + ")");
                continue;
            }
            value = args[++i];
        }
        if (row->kind == value_kind::choice && !word_in(row->choices, utf8_from_native(value).c_str())) {
            note(std::string(row->name) + " takes " + choices_text(row->choices) + ", not '" +
                 utf8_from_native(value) + "'");
            continue;
        }
        line.options.push_back({row, value});
    }
    if (line.help) {
        problem.clear();
        return true;
    }
    if (problem.empty() && line.operands.size() > command.max_operands)
        note(std::string(command.name) + " takes " +
             (command.max_operands == 0 ? std::string("no operands")
                                        : "at most " + std::to_string(command.max_operands) + " operand" +
                                              (command.max_operands == 1 ? "" : "s")) +
             ": " + command.operands + ", not '" + utf8_from_native(line.operands[command.max_operands]) + "'");
    if (problem.empty() && line.operands.size() < command.min_operands)
        note(std::string(command.name) + " needs " + command.operands);
    return problem.empty();
}

bool option_given(const command_line& line, const char* name)
{
    const option_row& row = known_option(line, name);
    for (const given_option& g : line.options)
        if (g.row == &row)
            return true;
    return false;
}

const native_path* option_value(const command_line& line, const char* name)
{
    const option_row& row = known_option(line, name);
    const native_path* last = nullptr;
    for (const given_option& g : line.options)
        if (g.row == &row)
            last = &g.value;
    return last;
}

std::vector<native_path> option_values(const command_line& line, const char* name)
{
    const option_row& row = known_option(line, name);
    std::vector<native_path> values;
    for (const given_option& g : line.options)
        if (g.row == &row)
            values.push_back(g.value);
    return values;
}

std::string wrapped(const std::string& text, size_t width, size_t indent_first, size_t indent_rest)
{
    std::string out(indent_first, ' ');
    size_t column = indent_first;
    bool line_empty = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        // Columns, not bytes: UTF-8 continuation bytes take none.
        size_t columns = 0;
        for (unsigned char c : word)
            columns += (c & 0xC0) != 0x80;
        if (!line_empty && column + 1 + columns > width) {
            out += "\n" + std::string(indent_rest, ' ');
            column = indent_rest;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += columns;
        line_empty = false;
    }
    return out + "\n";
}

std::string option_label(const option_row& option)
{
    std::string label = option.alias ? std::string(option.alias) + ", " + option.name : std::string(option.name);
    if (option.value)
        label += std::string(" ") + option.value;
    return label;
}

namespace {

const size_t help_width = 79, help_indent = 26;

std::string options_help(const command_row* command)
{
    std::string out;
    for (const option_row* o : options_of(command)) {
        std::string label = "  " + option_label(*o);
        std::string text = o->help;
        // A flag's default is its absence; the manual says it all the same.
        if (o->default_text && o->value)
            text += std::string(" (default: ") + o->default_text + ")";
        std::string body = wrapped(text, help_width, help_indent, help_indent);
        if (label.size() + 2 <= help_indent)
            out += label + body.substr(label.size());
        else
            out += label + "\n" + body;
    }
    return out;
}

std::string paragraphs(const char* text)
{
    std::string out, all = text;
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find("\n\n", at);
        if (end == std::string::npos)
            end = all.size();
        out += (out.empty() ? "" : "\n") + wrapped(all.substr(at, end - at), help_width, 0, 0);
        at = end + 2;
    }
    return out;
}

}  // namespace

std::string command_help(const command_row& command)
{
    return std::string("usage: onefile ") + command.name + " " + command.operands + "\n\n" +
           paragraphs(command.description) + "\noptions:\n" + options_help(&command);
}

std::string general_help()
{
    std::string out =
        "usage: onefile COMMAND [options] [operands]\n"
        "       onefile help COMMAND      the help of a command (also: onefile COMMAND --help)\n"
        "\n"
        "Packs a Windows application's folder into a one-file launcher, and reads launchers back.\n"
        "\n"
        "commands:\n";
    for (size_t i = 0; i < command_row_count; ++i) {
        std::string name = std::string("  ") + command_rows[i].name;
        out += name + std::string(12 - name.size(), ' ') + command_rows[i].summary + "\n";
    }
    out += "\noptions:\n" + options_help(nullptr) +
           "\nExit status: 0 success, 1 failure (one message on standard error), 2 usage error.\n";
    return out;
}

std::string usage_line(const command_row* command)
{
    if (!command)
        return "usage: onefile COMMAND [options] [operands] (onefile --help for the commands)";
    return std::string("usage: onefile ") + command->name + " " + command->operands + " (onefile help " +
           command->name + " for more)";
}
