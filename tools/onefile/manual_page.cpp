// The manual page, made from the command table; see generated_docs.h.
// The commands, their synopses and every option come from the table; the
// launcher's messages from launcher/messages.h and its variables from
// paths/environment.h; what is written here is the prose around them.
#include "command_table.h"
#include "generated_docs.h"

#include "launcher/messages.h"
#include "paths/environment.h"

#include <cctype>
#include <cstring>

namespace {

// Text as roff reads it: backslashes and hyphens escaped, and a line that
// would begin with a control character kept as text.
std::string roff(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// A synopsis: options in bold, the names of operands and values (capitals)
// in italics, the rest in roman.
std::string synopsis(const std::string& text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && (isalnum((unsigned char)text[end]) || strchr("-_.", text[end])))
            ++end;
        if (end == at) {
            out += roff(std::string(1, text[at]));
            ++at;
            continue;
        }
        std::string word = text.substr(at, end - at);
        bool option = word[0] == '-';
        bool name = !option && isupper((unsigned char)word[0]);
        out += (option ? "\\fB" : name ? "\\fI" : "") + roff(word) + (option || name ? "\\fR" : "");
        at = end;
    }
    return out;
}

std::string paragraphs(const char* text, const char* between)
{
    std::string out, all = text;
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find("\n\n", at);
        if (end == std::string::npos)
            end = all.size();
        out += (out.empty() ? "" : between) + roff(all.substr(at, end - at)) + "\n";
        at = end + 2;
    }
    return out;
}

// An option's tag, "\fB\-o\fR, \fB\-\-output\fR \fIFILE\fR": tests read it
// back as option_label writes it.
std::string option_tag(const option_row& o)
{
    std::string tag;
    if (o.alias)
        tag += "\\fB" + roff(o.alias) + "\\fR, ";
    tag += "\\fB" + roff(o.name) + "\\fR";
    if (o.value)
        tag += " \\fI" + roff(o.value) + "\\fR";
    return tag;
}

std::string option_entry(const option_row& o)
{
    std::string body = o.help;
    body[0] = (char)toupper((unsigned char)body[0]);
    body += ".";
    if (o.default_text)
        body += std::string(" Default: ") + o.default_text + ".";
    return ".TP\n" + option_tag(o) + "\n" + roff(body) + "\n";
}

struct launcher_message {
    std::string text;
    const char* stream;
    const char* status;
    const char* when;
};

const launcher_message launcher_messages[] = {
    {MESSAGE_TEMPLATE_BEFORE "<template>" MESSAGE_TEMPLATE_AFTER, "standard error", "3",
     "the target directory template cannot be expanded (an inherited start time that is not a plain number, a "
     "placeholder that yields nothing)"},
    {MESSAGE_REGISTER_HANDLER, "standard output", "2", "the console handler cannot be registered"},
    {MESSAGE_NO_HEADER, "standard output", "2", "no payload resource, or it does not start with ZEV"},
    {MESSAGE_NO_MEMORY, "standard output", "2", "the decoding buffers cannot be allocated"},
    {MESSAGE_DECODE, "standard output", "2",
     "the payload is damaged or truncated, or names a path outside the target directory or one that Windows "
     "reads otherwise"},
    {MESSAGE_OPEN_BEFORE "<path>" MESSAGE_OPEN_AFTER, "standard error", "2",
     "an unpacked file cannot be created (the system refuses, or something is in its place already)"},
    {MESSAGE_TARGET_REFUSED_BEFORE "<path>" MESSAGE_TARGET_REFUSED_AFTER, "standard error", "2",
     "the target directory is there already and is no leftover of this launcher's own; nothing is written"},
    {MESSAGE_NO_SPACE_BEFORE "<path>" MESSAGE_NO_SPACE_AFTER, "standard error", "2",
     "the next file would not fit in the free space; what the run wrote is removed first"},
    {MESSAGE_UNPACK " ([Error N] <system text>)", "standard error", "2", "writing a file fails otherwise"},
    {MESSAGE_ACCESS_RIGHTS " ([Error N] <system text>)", "standard error", "2",
     "the protected access rights cannot be built"},
    {MESSAGE_LAUNCH_CHILD " ([Error N] <system text>)", "standard error", "2",
     "the second run, or a program module, cannot be started"},
    {MESSAGE_LOAD_DLL " ([Error N] <system text>)", "standard error", "2",
     "the application module cannot be loaded"},
    {MESSAGE_ENTRY_POINT, "standard output", "2", "the module exports no run_code"},
    {MESSAGE_NO_MODULE, "standard output", "2", "the payload holds no file at all"},
    {MESSAGE_NO_SETTINGS, "standard output", "2",
     "the settings resource (28) or a cache launcher's file list (29) is missing or malformed, or a resource 27, "
     "28 or 29 exists twice"},
    {MESSAGE_CACHE_REFUSED_BEFORE "<path>" MESSAGE_CACHE_REFUSED_AFTER, "standard error", "2",
     "a cache launcher's cache failed its check and could not be made again safely"},
    {MESSAGE_COMMAND_LINE_TOO_LONG, "standard output", "2",
     "the application's command line would pass what Windows takes; said before anything is unpacked"},
    {MESSAGE_COMMAND_PROGRAM, "standard output", "2",
     "a settings resource not written by onefile names another program than the payload's first file"},
};

const char description[] =
    "onefile makes a single 64-bit Windows executable, the launcher, that carries a whole application as a "
    "zstd-compressed payload in its own resources. When started, the launcher unpacks the payload into a "
    "directory of its own run (or, packed with --cache, once into a checked per-user cache), starts the "
    "application, passes its exit code on (all 32 bits) and removes every unpacked file again, also on Ctrl+C, "
    "closing the console, logoff and shutdown. The launcher has no options of its own: every argument goes to "
    "the application.\n\n"
    "The application is a DLL that exports int run_code(int argc, wchar_t **argv), which the launcher loads in "
    "a second run of itself and calls with its own arguments; or an ordinary program (a module name ending in "
    ".exe), which the launcher starts; or a program with fixed words before the user's arguments (--command), "
    "such as a runtime and its script.\n\n"
    "The prebuilt launcher images are part of onefile: packing needs no compiler, no Windows and no Wine. The "
    "same inputs give the same launcher, byte for byte, on every machine and with the Windows build onefile.exe."
    "\n\n"
    "Options are written --name value or --name=value, a short alias with its value apart or attached (-o out.exe, "
    "-oout.exe); -- ends the options, and -h or --help wherever an option may stand before it prints the "
    "command's help. Messages, "
    "the settings pack chose and its summary go to standard error; standard output carries only what a command "
    "is asked to print.";

const char templates[] =
    "The target directory template names the directory a launcher unpacks into; each start expands it. "
    "Placeholders, in any letter case: {TEMP} the user's temporary directory, {PROGRAM} the launcher's first "
    "argument as typed, {PROGRAM_BASE} the same without .exe, {PROGRAM_DIR} its folder, {PID} the first run's "
    "process identifier, {HOME} the user's profile, {CACHE_DIR} local application data, {COMPANY}, {PRODUCT} and "
    "{VERSION} the texts given to pack, {TIME} the start time (100 ns units since 1601). The built-in template "
    "{TEMP}\\onefile_{PID}_{TIME} gives, for example, C:\\Users\\me\\AppData\\Local\\Temp\\onefile_4242_"
    "133809912345678901.\n\n"
    "pack refuses a template that could never expand (an unknown placeholder; {COMPANY}, {PRODUCT} or {VERSION} "
    "without its text; a '{' left open at its end), whose folder names Windows could not make with the texts put "
    "in (a device name such as CON, a colon or another character a file name cannot hold), or that names a "
    "folder that is there before any run: a component of dots and spaces "
    "alone, one that ends at {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR} without a name of its own below it, a "
    "drive or share root. With --cache the template names the application's cache folder; it may not hold {PID} "
    "or {TIME}.";

const char examples[] =
    ".nf\n"
    "onefile pack build/my_tool \\-\\-module my_tool.dll \\-o my_tool.exe \\e\n"
    "        \\-\\-company \"My Company\" \\-\\-product \"My Tool\" \\-\\-version 2.1.0\n"
    "onefile pack tool \\-\\-command \\(aq\"{APP}\\enode.exe\" \"{APP}\\eapp\\ecli.js\"\\(aq \\-o tool.exe\n"
    "onefile pack app \\-\\-module app.exe \\-\\-exclude \\(aq*.pdb\\(aq \\-\\-dry\\-run \\-o app_packed.exe\n"
    "onefile info my_tool.exe\n"
    "onefile verify \\-\\-json my_tool.exe\n"
    "onefile extract my_tool.exe my_tool_files\n"
    ".fi\n"
    ".PP\n"
    "In a CMake project:\n"
    ".PP\n"
    ".nf\n"
    "find_package(onefile CONFIG REQUIRED)\n"
    "add_onefile_launcher(my_tool APP_DIR ${CMAKE_SOURCE_DIR}/files\n"
    "                     MODULE my_tool.dll VERSION 2.1.0)\n"
    ".fi\n";

}  // namespace

std::string manual_page(const std::string& version, const std::string& date)
{
    std::string out = ".TH ONEFILE 1 \"" + date + "\" \"onefile " + version + "\" \"User Commands\"\n.nh\n";
    out += ".SH NAME\nonefile \\- pack an application directory into a one\\-file launcher for Windows\n";

    out += ".SH SYNOPSIS\n";
    for (size_t i = 0; i < command_row_count; ++i)
        out += std::string(i ? ".br\n" : "") + "\\fBonefile " + command_rows[i].name + "\\fR " +
               synopsis(command_rows[i].operands) + "\n";
    out += ".br\n\\fBonefile \\-\\-version\\fR\n.br\n\\fBonefile \\-\\-help\\fR\n";

    out += ".SH DESCRIPTION\n" + paragraphs(description, ".PP\n");

    out += ".SH COMMANDS\n";
    for (size_t i = 0; i < command_row_count; ++i)
        out += ".TP\n\\fB" + std::string(command_rows[i].name) + "\\fR " + synopsis(command_rows[i].operands) +
               "\n" + paragraphs(command_rows[i].description, ".IP\n");

    // Each command's options under its name; --help, which every command
    // takes, once at the end.
    out += ".SH OPTIONS\n";
    for (size_t i = 0; i < command_row_count; ++i) {
        std::string section;
        for (const option_row* o : options_of(&command_rows[i]))
            if (strcmp(o->commands, "*") != 0)
                section += option_entry(*o);
        if (!section.empty())
            out += ".SS " + std::string(command_rows[i].name) + "\n" + section;
    }
    out += ".SS \"every command, and onefile itself\"\n";
    for (const option_row* o : options_of(nullptr))
        out += option_entry(*o);

    out += ".SH TEMPLATES\n" + paragraphs(templates, ".PP\n");

    out += ".SH EXIT STATUS\n"
           "onefile ends with 0 on success, 1 on a failure (one message on standard error, and no output file "
           "left behind by pack: an older launcher at the output's path is removed, any other file stays), 2 on "
           "a usage error (an unknown option or command, a value missing or out of "
           "range).\n"
           ".PP\n"
           "A launcher ends with the application's exit code (the result of run_code, or the program's exit code, "
           "all 32 bits), or 1 when that cannot be read; 2 when it fails (a message below; the application never "
           "started, or its module could not be loaded); 3, the abnormal-termination status, when a bound is "
           "passed (a path past its buffer) or the template cannot be expanded.\n";

    out += ".SH DIAGNOSTICS\n"
           "onefile writes each problem as one line on standard error: \"onefile: PATH: what\" or "
           "\"onefile: what\", and for a usage error a second line with the command's synopsis.\n"
           ".PP\n"
           "The launcher writes one line before it ends with a failure:\n";
    for (const launcher_message& m : launcher_messages)
        out += ".TP\n" + roff(m.text) + "\n" + roff(std::string("On ") + m.stream + ", exit status " + m.status +
                                                    ": " + m.when + ".") +
               "\n";
    out += ".PP\n"
           "When a launch fails in its first run, before the application starts, what it unpacked stays for "
           "inspection until a later start of a launcher with the same template sweeps it (a full disk removes "
           "it at once). When the module cannot be loaded or exports no run_code, or the application fails, the "
           "files are removed as after any end of the application.\n";

    out += ".SH ENVIRONMENT\n"
           "onefile reads one variable:\n"
           ".TP\n.B SOURCE_DATE_EPOCH\n"
           "When set, the time of the bill of materials that pack writes and sbom of a folder prints, in whole "
           "seconds since 1970; another value is refused before any work. Unset, the document holds no time.\n"
           ".PP\n"
           "A launcher sets these for the application:\n";
    const char* variables[][2] = {
        {ENV_DIRECTORY, "the directory of the launcher's executable, without a trailing backslash"},
        {ENV_ARGV0, "the launcher's first argument as it was started"},
        {ENV_PARENT, "the process identifier of the first (unpacking) run"},
        {ENV_START, "its start time; with the identifier it names the target directory"},
        {ENV_PROGRESS_EVENT, "with --progress or --splash, the name of the event that closes the progress window"},
    };
    for (const auto& v : variables)
        out += ".TP\n.B " + roff(v[0]) + "\n" + roff(v[1]) + ".\n";

    out += ".SH FILES\n"
           ".TP\n.I /usr/lib/cmake/onefile/onefileConfig.cmake\n"
           "The CMake package: the function add_onefile_launcher and the imported target onefile::onefile.\n"
           ".TP\n.I /usr/share/bash\\-completion/completions/onefile\n"
           "The completion of onefile's commands and options for bash.\n"
           ".TP\n.I %LOCALAPPDATA%\\eonefile\\-cache\n"
           "On Windows, the folder of the cache launchers' caches; delete it while no launch runs to remove "
           "them.\n";

    out += ".SH EXAMPLES\n" + std::string(examples);

    out += ".SH SEE ALSO\n"
           ".BR zstd (1),\n"
           ".BR wine (1),\n"
           ".BR osslsigncode (1),\n"
           ".BR cmake (1)\n";
    return out;
}
