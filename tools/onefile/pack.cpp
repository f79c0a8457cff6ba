// Writing a launcher; see pack.h.
#include "pack.h"

#include "command_words.h"
#include "little_endian.h"
#include "messages.h"
#include "name_rules.h"
#include "pe_image.h"
#include "resources.h"
#include "splash_decode.h"
#include "tree_walk.h"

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

bool copy_payload_file(FILE* out, const native_path& path, uint64_t limit, uint64_t& copied)
{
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
            report_error(path, "payload is larger than a PE resource can hold");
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
    std::u16string folded = fold_case(path_template);
    return folded.find(u"{PID}") != std::u16string::npos || folded.find(u"{TIME}") != std::u16string::npos;
}

}  // namespace

int pack_launcher(pack_request& r)
{
    if (r.cache) {
        if (!r.has_app_dir) {
            report_problem("--cache needs APP_DIR: the launcher's file list is made from the files");
            return 1;
        }
        if (!r.template_given)
            r.path_template = default_cache_template(r);
        if (names_run_placeholder(r.path_template)) {
            report_problem("a cache template cannot hold {PID} or {TIME}: it names one folder for every run");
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
    std::string problem = template_problem(r.path_template, r.company, r.product, r.version, shortest);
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
    if (r.has_app_dir) {
        native_path out_abs = absolute_path(r.output), app_abs = absolute_path(r.app_dir);
        if (path_is_within(out_abs, app_abs)) {
            report_error(r.output, "output file must not be inside APP_DIR");
            return 1;
        }
        if (!list_app_tree(r.app_dir, r.module, files))
            return 1;
    }
    // The launcher compares the program's path with the first file's unit
    // for unit: the first word takes the spelling stored in the payload
    // (found in any letter case) or given as --module.
    if (!command.empty())
        command[0] = u"{APP}\\" + (files.empty() ? module : files[0].name);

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
    if (!r.progress.splash.empty()) {
        std::vector<unsigned char> file, splash;
        std::string error;
        if (!read_whole_file(r.progress.splash, file, error)) {
            report_error(r.progress.splash, "cannot read: " + error);
            return 1;
        }
        if (!splash_resource(file, splash, error)) {
            report_error(r.progress.splash, error);
            return 1;
        }
        items.push_back({rt_rcdata, splash_resource_id, splash});
    }
    items.push_back({rt_manifest, 1,
                     manifest_resource(std::string((const char*)onefile_manifest_template,
                                                   (const char*)onefile_manifest_template_end),
                                       r.execution_level)});
    items.push_back({rt_version, 1, version_resource(r.company, r.product, r.version, output_stem(r.output))});
    settings_texts settings{r.path_template, r.company, r.product, r.version, ends_with_folded(module, u".EXE"),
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

    // The window's code is only in the image of launchers that show it.
    const unsigned char* image = r.console ? onefile_console_launcher
                                 : r.progress.on ? onefile_progress_launcher
                                                 : onefile_gui_launcher;
    size_t image_size = (size_t)((r.console ? onefile_console_launcher_end
                                  : r.progress.on ? onefile_progress_launcher_end
                                                  : onefile_gui_launcher_end) -
                                 image);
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
    r.encoder.max_payload_bytes = std::min(r.encoder.max_payload_bytes, room);

    temp_output temp;
    temp.path = r.output + NATIVE(".tmp") + native_from_argument(std::to_string(process_id()).c_str());
    remove_file(temp.path);
    std::string error;
    temp.file = open_new_file(temp.path, error, true);
    if (!temp.file) {
        report_error(temp.path, "cannot create the temporary output file: " + error);
        return 1;
    }
    temp.owned = true;
    std::vector<unsigned char> headers(image, image + layout.size_of_headers);
    if (fwrite(image, 1, image_size, temp.file) != image_size || !pad_to(temp.file, raw_offset) ||
        fwrite(directory.data(), 1, directory.size(), temp.file) != directory.size() ||
        !pad_to(temp.file, (uint64_t)raw_offset + last_offset)) {
        report_error(temp.path, std::string("cannot write: ") + strerror(errno));
        return 1;
    }

    uint64_t payload_size = 0;
    encoder_result result;
    if (r.has_payload_file) {
        if (!copy_payload_file(temp.file, r.payload_file, r.encoder.max_payload_bytes, payload_size))
            return 1;
    } else if (!r.no_payload) {
        if (!write_payload(files, temp.file, r.output, r.encoder, result))
            return 1;
        payload_size = result.payload_bytes;
    }

    for (resource_item& i : items) {
        if (i.last)
            i.last_size = (uint32_t)payload_size;
        if (r.cache && i.type == rt_rcdata && i.id == cache_list_resource_id) {
            for (size_t f = 0; f < cache_files.size(); ++f) {
                cache_files[f].size = result.sizes[f];
                cache_files[f].digest = result.digests[f];
            }
            i.data = cache_list_resource(cache_files);
        }
    }
    directory = build_resource_section(items, rva, last_offset);
    uint32_t section_size = (uint32_t)(last_offset + payload_size);
    add_resource_section(headers, layout, rva, raw_offset, section_size);
    uint64_t file_end = (uint64_t)raw_offset + ((section_size + layout.file_alignment - 1) / layout.file_alignment) *
                                                   layout.file_alignment;
    uint32_t checksum = 0;
    if (!pad_to(temp.file, file_end) || !write_at(temp.file, 0, headers.data(), headers.size()) ||
        !write_at(temp.file, raw_offset, directory.data(), directory.size()) || fflush(temp.file) != 0 ||
        !pe_checksum(temp.file, layout.optional_offset + pe_checksum_field, checksum)) {
        report_error(temp.path, std::string("cannot write: ") + strerror(errno));
        return 1;
    }
    unsigned char sum[4];
    store_le32(sum, checksum);
    bool written = write_at(temp.file, layout.optional_offset + pe_checksum_field, sum, 4);
    written = fclose(temp.file) == 0 && written;
    temp.file = nullptr;
    if (!written) {
        report_error(temp.path, std::string("cannot write: ") + strerror(errno));
        return 1;
    }
    if (!replace_file(temp.path, r.output, error)) {
        report_error(r.output, "cannot move the temporary output file into place: " + error);
        return 1;
    }
    temp.owned = false;
    if (!r.quiet && r.has_app_dir)
        write_stdout("onefile: " + std::to_string(result.files) + " files, " + std::to_string(result.input_bytes) +
                     " bytes in, " + std::to_string(result.payload_bytes) + " bytes of payload (window 2^" +
                     std::to_string(result.window_log) + "): " + utf8_from_native(r.output) + "\n");
    return 0;
}
