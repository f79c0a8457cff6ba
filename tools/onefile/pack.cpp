// Writing a launcher; see pack.h.
#include "pack.h"

#include "command_words.h"
#include "launcher_settings.h"
#include "little_endian.h"
#include "messages.h"
#include "module_check.h"
#include "name_rules.h"
#include "payload_shape.h"
#include "pe_image.h"
#include "resources.h"
#include "sbom_command.h"
#include "sbom_document.h"
#include "sbom_packages.h"
#include "sbom_resource.h"
#include "splash_decode.h"
#include "tree_walk.h"
#include "formats/image_resources.h"
#include "paths/template_grammar.h"

#include <cstring>

// The images and the manifest template, built into onefile (prebuilt.S).
extern "C" const unsigned char onefile_gui_launcher[], onefile_gui_launcher_end[];
extern "C" const unsigned char onefile_console_launcher[], onefile_console_launcher_end[];
extern "C" const unsigned char onefile_progress_launcher[], onefile_progress_launcher_end[];
extern "C" const unsigned char onefile_manifest_template[], onefile_manifest_template_end[];

namespace {

bool read_whole_file(const native_path& path, std::vector<unsigned char>& data, std::string& error)
{
    FILE* f = open_for_reading(path, error);
    if (!f)
        return false;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        error = "cannot read";
    return ok;
}

bool copy_payload_file(FILE* out, const native_path& path, const encoder_options& encoder, uint64_t& copied)
{
    uint64_t limit = encoder.max_payload_bytes;
    std::string error;
    FILE* in = open_for_reading(path, error);
    if (!in) {
        report_error(path, "cannot open: " + error);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    size_t got;
    copied = 0;
    bool ok = true;
    while (ok && (got = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        copied += got;
        if (copied > limit) {
            report_error(path, encoder.max_payload_is_users
                                   ? "payload is larger than the bound of --max-payload-bytes " + std::to_string(limit)
                                   : std::string("payload is larger than a PE resource can hold"));
            ok = false;
        } else if (fwrite(buffer.data(), 1, got, out) != got) {
            report_problem(std::string("cannot write the output: ") + strerror(errno));
            ok = false;
        }
    }
    if (ok && ferror(in)) {
        report_error(path, "cannot read");
        ok = false;
    }
    fclose(in);
    return ok;
}

bool write_at(FILE* f, uint64_t offset, const void* data, size_t size)
{
    return seek_file(f, offset) && fwrite(data, 1, size, f) == size;
}

bool pad_to(FILE* f, uint64_t end)
{
    fseeko(f, 0, SEEK_END);
    uint64_t at = (uint64_t)ftello(f);
    static const unsigned char zeros[4096] = {};
    while (at < end) {
        size_t n = (size_t)std::min<uint64_t>(end - at, sizeof zeros);
        if (fwrite(zeros, 1, n, f) != n)
            return false;
        at += n;
    }
    return true;
}

// The output is written under a temporary name and moved into place at the
// end; until then every way out removes the file this run made.
struct temp_output {
    native_path path;
    FILE* file = nullptr;
    bool owned = false;  // made by this run and not yet moved into place
    ~temp_output()
    {
        if (file)
            fclose(file);
        if (owned)
            remove_file(path);
    }
};

std::u16string output_stem(const native_path& output)
{
    std::u16string name;
    utf16_from_native(output, name);
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        name = name.substr(slash + 1);
    if (ends_with_folded(name, u".EXE"))
        name.resize(name.size() - 4);
    return name;
}

// The cache folder's default: one per application, named by the product
// or else by the launcher, below local application data. Characters that
// a template or a file name cannot hold literally become '_'.
std::u16string default_cache_template(const pack_request& r)
{
    if (!r.product.empty())
        return u"{CACHE_DIR}\\onefile-cache\\{PRODUCT}";
    std::u16string name = output_stem(r.output);
    for (char16_t& u : name)
        if (u < 32 || std::u16string(u"{}<>:\"/\\|?*").find(u) != std::u16string::npos)
            u = u'_';
    while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        name.pop_back();
    return u"{CACHE_DIR}\\onefile-cache\\" + (name.empty() ? std::u16string(u"app") : name);
}

bool names_run_placeholder(const std::u16string& path_template)
{
    template_scan scan = {};
    for (char16_t u : path_template)
        if (read_template_unit(&scan, u) == TEMPLATE_PLACEHOLDER && scan.row != nullptr && scan.row->per_run)
            return true;
    return false;
}

// "{PID} or {TIME}": the placeholders that differ from run to run.
std::string run_placeholder_names()
{
    std::vector<std::string> names;
    for (const placeholder_row& row : placeholder_rows)
        if (row.per_run)
            names.push_back(std::string("{") + row.name + "}");
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// The output's folder must be there, the output no directory, no device or
// pipe (a rename would put the launcher in its place) and not inside
// APP_DIR: said before any work, not after the payload is packed.
bool output_place_is_usable(const pack_request& r)
{
    const native_path& output = r.output;
    item_kind kind;
    std::string error;
    bool ends_in_separator = !output.empty() && (output.back() == NATIVE('/') || output.back() == native_separator);
    bool exists = !ends_in_separator && path_kind(output, kind, error);
    if (ends_in_separator || (exists && kind == item_kind::directory)) {
        report_error(output, "names a directory; -o takes the launcher's file name (such as " +
                                 shown_path(output + (ends_in_separator ? NATIVE("") : native_path(1, native_separator))) +
                                 "app.exe)");
        return false;
    }
    if (exists && kind != item_kind::regular) {
        report_error(output, "is there and is not a regular file (a device, a pipe or a socket); -o takes a new "
                             "file's name or an older launcher's");
        return false;
    }
    error.clear();
    native_path full = absolute_path(output);
    size_t cut = full.find_last_of(native_path(NATIVE("/")) + native_separator);
    native_path folder = cut == native_path::npos ? native_path(NATIVE(".")) : full.substr(0, cut);
    if (folder.empty() || folder.back() == NATIVE(':'))
        folder += native_separator;  // "/" or "C:\"
    if (!path_kind(folder, kind, error) || kind != item_kind::directory) {
        report_error(output, "the folder " + shown_path(folder) + " for the launcher is not there" +
                                 (error.empty() ? std::string(" (it is no directory)") : " (" + error + ")") +
                                 "; make it first");
        return false;
    }
    if (r.has_app_dir && path_is_within(full, absolute_path(r.app_dir))) {
        report_error(output, "output file must not be inside APP_DIR");
        return false;
    }
    return true;
}

// A failed pack removes an older launcher at the output, so that a build
// system does not take it for the current one; any other file there is the
// user's and stays. A launcher: a regular file, "MZ", and a payload or
// settings resource found by the launcher's own lookup.
void remove_older_launcher(const native_path& output)
{
    std::string error;
    FILE* f = open_for_reading(output, error);
    if (!f)
        return;
    bool launcher = false;
    if (file_is_regular(f)) {
        fseeko(f, 0, SEEK_END);
        uint64_t size = (uint64_t)ftello(f);
        const unsigned char* image = size >= 2 ? map_file(f, size, error) : nullptr;
        image_resource found;
        launcher = image && image[0] == 'M' && image[1] == 'Z' &&
                   (find_image_resource(image, size, false, rt_rcdata, payload_resource_id, &found) ==
                        IMAGE_RESOURCE_FOUND ||
                    find_image_resource(image, size, false, rt_rcdata, settings_resource_id, &found) ==
                        IMAGE_RESOURCE_FOUND);
        unmap_file(image, size);
    }
    fclose(f);  // closed first: Windows deletes no file that is open or mapped
    if (launcher)
        remove_file(output);
}

// What the launcher asks for and how it is shown, with the reason.
struct chosen_settings {
    std::string subsystem, subsystem_reason, level, level_reason;
};

bool choose_settings(const pack_request& r, bool program, const module_facts* facts, chosen_settings& c)
{
    const char* kind = !program ? "the default for a DLL" : "the default; a ready payload's program is not read";
    c.subsystem = r.subsystem;
    c.subsystem_reason = "given";
    if (c.subsystem.empty() && facts) {
        bool console = facts->subsystem == subsystem_windows_cui;
        c.subsystem = console ? "console" : "windows";
        c.subsystem_reason = console || facts->subsystem == subsystem_windows_gui
                                 ? "the program's own"
                                 : "the program's subsystem " + std::to_string(facts->subsystem) + " is neither";
    } else if (c.subsystem.empty()) {
        c.subsystem = "windows";
        c.subsystem_reason = kind;
    }
    c.level = r.execution_level;
    c.level_reason = "given";
    if (c.level.empty() && facts) {
        if (facts->manifest_unreadable) {
            report_error(r.module, "the program's manifest cannot be read (it is there under several languages, "
                                   "or the resources are damaged); give --execution-level");
            return false;
        }
        c.level = facts->execution_level.empty() ? "asInvoker" : facts->execution_level;
        c.level_reason = !facts->has_manifest            ? "the program has no manifest"
                         : facts->execution_level.empty() ? "the program's manifest asks for none"
                                                          : "the program's manifest";
        if (c.level != "asInvoker" && c.level != "highestAvailable" && c.level != "requireAdministrator") {
            report_error(r.module, "the program's manifest asks for the execution level '" + c.level +
                                       "', which a launcher cannot ask for; give --execution-level");
            return false;
        }
    } else if (c.level.empty()) {
        c.level = "requireAdministrator";
        c.level_reason = kind;
    }
    return true;
}

// pack_launcher's work once the output's place is known to be usable.
int pack_checked(pack_request& r)
{
    // A ready payload is packed as it is, without a tree to describe.
    bool with_sbom = r.sbom && r.has_app_dir && !r.no_payload;
    std::string time, problem;
    if (with_sbom && !sbom_source_date(time, problem)) {
        report_problem(problem);
        return 1;
    }
    if (r.cache) {
        if (!r.has_app_dir) {
            report_problem("--cache needs APP_DIR: the launcher's file list is made from the files");
            return 1;
        }
        if (!r.template_given)
            r.path_template = default_cache_template(r);
        if (names_run_placeholder(r.path_template)) {
            report_problem("a cache template cannot hold " + run_placeholder_names() +
                           ": it names one folder for every run");
            return 1;
        }
        r.encoder.digests = true;
    }
    // Texts first: a launcher whose template could never be expanded, or
    // whose module path could never fit, is refused before any work.
    for (const std::u16string* text : {&r.path_template, &r.company, &r.product, &r.version}) {
        if (text->size() > BUILD_SETTINGS_TEXT_LIMIT || text->find(u'\0') != std::u16string::npos) {
            report_problem("a text for the launcher is longer than " + std::to_string(BUILD_SETTINGS_TEXT_LIMIT) +
                           " UTF-16 units or holds a zero character");
            return 1;
        }
    }
    size_t shortest = 0;
    problem = template_problem(r.path_template, r.company, r.product, r.version, shortest);
    if (!problem.empty()) {
        report_problem(problem);
        return 1;
    }
    // The command's program is the module: packed first and started, so
    // that what the launcher checks and starts is the file it names.
    std::vector<std::u16string> command;
    if (r.has_command) {
        command = split_command(r.command);
        std::u16string program;
        problem = command_problem(command, program);
        if (!problem.empty()) {
            report_problem(problem);
            return 1;
        }
        std::u16string given;
        if (r.has_module && (!module_entry_name(r.module, given) || fold_case(given) != fold_case(program))) {
            report_error(r.module, "--module names another file than the command's program '" +
                                       utf8_from_utf16(program) + "'");
            return 1;
        }
        if (!r.has_app_dir && !r.has_module) {
            report_problem("--command with --payload-file needs --module naming the payload's first file");
            return 1;
        }
        if (!native_from_utf16(program, r.module)) {
            report_problem("the command's program name is not valid text");
            return 1;
        }
        r.has_module = true;
    }
    std::u16string module;
    if (r.has_module) {
        if (!module_entry_name(r.module, module)) {
            report_error(r.module, "bad module name: not valid text");
            return 1;
        }
        // A cache's files lie in a directory named by the identity (and an
        // elevated launch's mark) inside the template's folder.
        if (r.cache)
            shortest += 1 + CACHE_DIRECTORY_NAME_UNITS;
        if (shortest + 1 + module.size() > first_path_capacity - 1) {
            report_error(r.module, "the module's path under the target directory would be at least " +
                                       std::to_string(shortest + 1 + module.size()) +
                                       " UTF-16 units long; the launcher holds at most " +
                                       std::to_string(first_path_capacity - 1));
            return 1;
        }
    }

    std::vector<app_file> files;
    bool program = ends_with_folded(module, u".EXE");
    module_facts facts;
    if (r.has_app_dir) {
        if (!list_app_tree(r.app_dir, r.module, r.tree, files) || !check_module(files[0].path, program, facts))
            return 1;
    }
    // A ready payload's module is taken as it is, unread (tests build
    // hostile payloads with it).
    chosen_settings chosen;
    if (!choose_settings(r, program, program && r.has_app_dir ? &facts : nullptr, chosen))
        return 1;
    // The launcher compares the program's path with the first file's unit
    // for unit: the first word takes the spelling stored in the payload
    // (found in any letter case) or given as --module.
    if (!command.empty())
        command[0] = u"{APP}\\" + (files.empty() ? module : files[0].name);

    // The window is a windows launcher's (a console one runs in a console
    // window already); its image is checked before any work.
    if (r.progress.on && chosen.subsystem == "console") {
        report_problem("--progress and --splash are for the windows subsystem: a console launcher runs in a "
                       "console window already");
        return 1;
    }
    std::vector<unsigned char> splash;
    if (!r.progress.splash.empty()) {
        std::vector<unsigned char> file;
        std::string error;
        if (!read_whole_file(r.progress.splash, file, error)) {
            report_error(r.progress.splash, "cannot read: " + error);
            return 1;
        }
        if (!splash_resource(file, splash, error)) {
            report_error(r.progress.splash, error);
            return 1;
        }
    }
    // The window's code is only in the image of launchers that show it.
    bool console = chosen.subsystem == "console";
    const unsigned char* image = console ? onefile_console_launcher
                                 : r.progress.on ? onefile_progress_launcher
                                                 : onefile_gui_launcher;
    size_t image_size = (size_t)((console ? onefile_console_launcher_end
                                  : r.progress.on ? onefile_progress_launcher_end
                                                  : onefile_gui_launcher_end) -
                                 image);

    sbom_application application;
    if (with_sbom) {
        application = {r.product, r.version, r.company, files[0].name, image, image_size, console, r.progress.on};
        if (application.name.empty()) {
            std::u16string base = files[0].name.substr(files[0].name.rfind(u'\\') + 1);
            size_t dot = base.rfind(u'.');
            application.name = dot == 0 || dot == std::u16string::npos ? base : base.substr(0, dot);
        }
        r.encoder.facts = true;
        for (const app_file& f : files)
            r.encoder.capture.push_back(sbom_reads_content(f.name) ? 1 : 0);
    }
    if (r.sbom_only)
        return print_tree_sbom(application, files, r.encoder.capture, r.spdx);

    std::vector<resource_item> items;
    if (!r.icon.empty()) {
        std::vector<unsigned char> ico;
        std::string error;
        if (!read_whole_file(r.icon, ico, error)) {
            report_error(r.icon, "cannot read: " + error);
            return 1;
        }
        if (!icon_resources(ico, items, error)) {
            report_error(r.icon, error);
            return 1;
        }
    }
    launcher_settings shown;
    shown.form = !command.empty() ? "command" : program ? "program" : "dll";
    shown.module = files.empty() ? module : files[0].name;
    shown.command = command;
    shown.path_template = r.path_template;
    shown.cache = r.cache;
    shown.keep_children = r.keep_children;
    shown.subsystem = chosen.subsystem;
    shown.execution_level = chosen.level;
    shown.icon = !r.icon.empty();
    shown.company = r.company;
    shown.product = r.product;
    shown.version = r.version;
    shown.file_version = version_numbers_of(r.version);
    shown.sbom = with_sbom;
    shown.progress = r.progress.on;
    shown.splash_no_bar = r.progress.no_bar;
    shown.progress_delay_ms = r.progress.delay_ms;
    shown.progress_timeout_s = r.progress.timeout_s;
    if (!splash.empty())
        shown.splash = std::to_string(load_le32(&splash[4])) + "x" + std::to_string(load_le32(&splash[8]));
    for (const app_file& f : files)
        shown.bytes += f.listed_size;
    shown.files = files.size();
    // Said once it is done (or would be done): a failure stays one line.
    std::string chosen_note = shown.form + " launcher" +
                              (shown.module.empty() ? "" : " of " + shown_text(shown.module)) + ": subsystem " +
                              chosen.subsystem + " (" + chosen.subsystem_reason + "), execution level " + chosen.level +
                              " (" + chosen.level_reason + "), " +
                              (r.cache ? "unpacked once into the cache folder " : "unpacked per run into ") +
                              shown_text(r.path_template);
    if (r.dry_run) {
        if (!r.quiet)
            report_note(chosen_note);
        std::string listing = settings_text(shown);
        for (const app_file& f : files)
            listing += std::to_string(f.listed_size) + "\t" + shown_text(f.name) + "\n";
        write_stdout(listing);
        return 0;
    }

    if (!splash.empty())
        items.push_back({rt_rcdata, splash_resource_id, splash});
    items.push_back({rt_manifest, 1,
                     manifest_resource(std::string((const char*)onefile_manifest_template,
                                                   (const char*)onefile_manifest_template_end),
                                       chosen.level)});
    items.push_back({rt_version, 1, version_resource(r.company, r.product, r.version, output_stem(r.output))});
    settings_texts settings{r.path_template, r.company, r.product, r.version, program,
                            r.keep_children, r.cache, command, r.progress.on, r.progress.no_bar,
                            r.progress.delay_ms, r.progress.timeout_s};
    items.push_back({rt_rcdata, settings_resource_id, settings_resource(settings)});
    // Its size depends on the names only: written with zero digests now, and
    // with the payload's own once it is packed.
    std::vector<cache_file> cache_files;
    if (r.cache) {
        for (const app_file& f : files)
            cache_files.push_back({f.name, 0, {}});
        items.push_back({rt_rcdata, cache_list_resource_id, cache_list_resource(cache_files)});
    }
    if (!r.no_payload) {
        resource_item payload{rt_rcdata, payload_resource_id, {}};
        payload.last = true;
        items.push_back(payload);
    }
    // Made from the files as packed, so it follows the payload.
    if (with_sbom) {
        resource_item sbom{rt_rcdata, sbom_resource_id, {}};
        sbom.after_last = true;
        items.push_back(sbom);
    }

    pe_layout layout;
    if (!parse_pe(image, image_size, layout, problem) || layout.resource_rva != 0 ||
        layout.certificate_size != 0 ||
        layout.sections_offset + pe_section_header_size * (layout.section_count + 1) > layout.size_of_headers) {
        report_problem("the launcher image built into onefile is not usable: " +
                       (problem.empty() ? std::string("it has resources or no room for a section") : problem));
        return 1;
    }
    uint32_t rva, raw_offset;
    next_section_place(layout, rva, raw_offset);
    uint32_t last_offset = 0;
    std::vector<unsigned char> directory = build_resource_section(items, rva, last_offset);
    uint64_t room = 0xFFFFFFFFull - rva - last_offset - layout.section_alignment;
    r.encoder.max_payload_is_users = r.encoder.max_payload_is_users && r.encoder.max_payload_bytes <= room;
    r.encoder.max_payload_bytes = std::min(r.encoder.max_payload_bytes, room);

    temp_output temp;
    temp.path = r.output + NATIVE(".tmp") + native_from_argument(std::to_string(process_id()).c_str());
    remove_file(temp.path);
    std::string error;
    temp.file = open_new_file(temp.path, error, true);
    if (!temp.file) {
        report_error(r.output, "cannot write the launcher: " + error);
        return 1;
    }
    temp.owned = true;
    std::vector<unsigned char> headers(image, image + layout.size_of_headers);
    if (fwrite(image, 1, image_size, temp.file) != image_size || !pad_to(temp.file, raw_offset) ||
        fwrite(directory.data(), 1, directory.size(), temp.file) != directory.size() ||
        !pad_to(temp.file, (uint64_t)raw_offset + last_offset)) {
        report_error(r.output, std::string("cannot write the launcher: ") + strerror(errno));
        return 1;
    }

    uint64_t payload_size = 0;
    encoder_result result;
    if (r.has_payload_file) {
        if (!copy_payload_file(temp.file, r.payload_file, r.encoder, payload_size))
            return 1;
    } else if (!r.no_payload) {
        if (!write_payload(files, temp.file, r.output, r.encoder, result))
            return 1;
        payload_size = result.payload_bytes;
    }

    for (resource_item& i : items) {
        if (i.last)
            i.last_size = (uint32_t)payload_size;
        if (i.after_last) {
            std::string document;
            if (!build_sbom(application, files, result.facts, document, problem) ||
                !encode_sbom_resource(document, i.data, problem)) {
                report_problem(problem);
                return 1;
            }
        }
        if (r.cache && i.type == rt_rcdata && i.id == cache_list_resource_id) {
            for (size_t f = 0; f < cache_files.size(); ++f) {
                cache_files[f].size = result.sizes[f];
                cache_files[f].digest = result.digests[f];
            }
            i.data = cache_list_resource(cache_files);
        }
    }
    std::vector<unsigned char> tail;
    uint32_t tail_offset = 0;
    directory = build_resource_section(items, rva, last_offset, &tail, &tail_offset);
    uint64_t section_end = with_sbom ? (uint64_t)tail_offset + tail.size() : (uint64_t)last_offset + payload_size;
    if (section_end > 0xFFFFFFFFull - rva - layout.section_alignment) {
        report_error(r.output, "payload and bill of materials are larger than a PE resource section can hold");
        return 1;
    }
    if (!tail.empty() && (!pad_to(temp.file, (uint64_t)raw_offset + tail_offset) ||
                          fwrite(tail.data(), 1, tail.size(), temp.file) != tail.size())) {
        report_error(r.output, std::string("cannot write the launcher: ") + strerror(errno));
        return 1;
    }
    uint32_t section_size = (uint32_t)section_end;
    add_resource_section(headers, layout, rva, raw_offset, section_size);
    uint64_t file_end = (uint64_t)raw_offset + ((section_size + layout.file_alignment - 1) / layout.file_alignment) *
                                                   layout.file_alignment;
    uint32_t checksum = 0;
    if (!pad_to(temp.file, file_end) || !write_at(temp.file, 0, headers.data(), headers.size()) ||
        !write_at(temp.file, raw_offset, directory.data(), directory.size()) || fflush(temp.file) != 0 ||
        !pe_checksum(temp.file, layout.optional_offset + pe_checksum_field, checksum)) {
        report_error(r.output, std::string("cannot write the launcher: ") + strerror(errno));
        return 1;
    }
    unsigned char sum[4];
    store_le32(sum, checksum);
    bool written = write_at(temp.file, layout.optional_offset + pe_checksum_field, sum, 4);
    written = fclose(temp.file) == 0 && written;
    temp.file = nullptr;
    if (!written) {
        report_error(r.output, std::string("cannot write the launcher: ") + strerror(errno));
        return 1;
    }
    if (!replace_file(temp.path, r.output, error)) {
        report_error(r.output, "cannot put the launcher in place: " + error);
        return 1;
    }
    temp.owned = false;
    if (!r.quiet)
        report_note(chosen_note);
    if (!r.quiet && r.has_app_dir)
        report_note(std::to_string(result.files) + " files, " + std::to_string(result.input_bytes) + " bytes in, " +
                    std::to_string(result.payload_bytes) + " bytes of payload in " + std::to_string(result.frames) +
                    (result.frames == 1 ? " frame" : " frames") + " (window 2^" +
                    std::to_string(window_log_of(result.window_bytes)) +
                    "): " + shown_path(r.output));
    return 0;
}

}  // namespace

int pack_launcher(pack_request& r)
{
    if (r.sbom_only)
        return pack_checked(r);
    if (!output_place_is_usable(r))
        return 1;
    int code = pack_checked(r);
    if (code != 0 && !r.dry_run)
        remove_older_launcher(r.output);
    return code;
}
