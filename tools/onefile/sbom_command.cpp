// onefile sbom, and the bill of materials' checks; see sbom_command.h.
#include "sbom_command.h"

#include "messages.h"
#include "resources.h"
#include "sbom_resource.h"
#include "formats/image_resources.h"

#include <algorithm>
#include <map>

namespace {

// A stored document's problem names its launcher; a folder's is onefile's own.
int print_document(const std::string& document, bool spdx, const native_path* launcher = nullptr)
{
    std::string text, problem;
    if (!(spdx ? sbom_as_spdx(document, text, problem) : sbom_as_printed(document, text, problem))) {
        if (launcher)
            report_error(*launcher, problem);
        else
            report_problem(problem);
        return 1;
    }
    write_stdout(text);
    return 0;
}

}  // namespace

sbom_presence launcher_sbom(const unsigned char* image, uint64_t size, std::string& document, std::string& problem,
                            bool decode)
{
    image_resource found;
    switch (find_image_resource(image, size, false, rt_rcdata, sbom_resource_id, &found)) {
    case IMAGE_RESOURCE_ABSENT:
        return sbom_presence::absent;
    case IMAGE_RESOURCE_FOUND:
        return (decode ? decode_sbom_resource(image + found.offset, found.size, document, problem)
                       : check_sbom_resource(image + found.offset, found.size, problem))
                   ? sbom_presence::found
                   : sbom_presence::damaged;
    case IMAGE_RESOURCE_AMBIGUOUS:
        problem = "more than one bill of materials (resource 30 under several languages, or beside named entries)";
        return sbom_presence::damaged;
    default:
        problem = "damaged resources (resource 30)";
        return sbom_presence::damaged;
    }
}

int run_sbom_file(const native_path& path, bool spdx)
{
    std::string error;
    FILE* f = open_for_reading(path, error);
    if (!f) {
        report_error(path, "cannot open: " + error);
        return 1;
    }
    fseeko(f, 0, SEEK_END);
    uint64_t size = (uint64_t)ftello(f);
    const unsigned char* image = size >= 2 ? map_file(f, size, error) : nullptr;
    int code = 1;
    std::string document, problem;
    if (!image) {
        report_error(path, size < 2 ? "is not a launcher" : "cannot read: " + error);
    } else if (image[0] != 'M' || image[1] != 'Z') {
        report_error(path, "is not a launcher (sbom reads launchers, or an application folder)");
    } else {
        switch (launcher_sbom(image, size, document, problem)) {
        case sbom_presence::absent:
            report_error(path, "carries no bill of materials: it was packed with --no-sbom, from a ready payload, "
                               "or by an onefile that did not write one (onefile sbom APP_DIR describes a folder)");
            break;
        case sbom_presence::damaged:
            report_error(path, problem);
            break;
        case sbom_presence::found:
            code = print_document(document, spdx, &path);
            break;
        }
    }
    unmap_file(image, size);
    fclose(f);
    return code;
}

int print_tree_sbom(const sbom_application& app, const std::vector<app_file>& files, const std::vector<char>& capture,
                    bool spdx)
{
    std::vector<file_facts> facts(files.size());
    std::string problem;
    for (size_t i = 0; i < files.size(); ++i) {
        if (interrupted()) {
            report_problem("interrupted");
            return 1;
        }
        if (!gather_file_facts(files[i], i < capture.size() && capture[i], facts[i], problem)) {
            report_error(files[i].path, problem);
            return 1;
        }
    }
    std::string document;
    if (!build_sbom(app, files, facts, document, problem)) {
        report_problem(problem);
        return 1;
    }
    return print_document(document, spdx);
}

bool sbom_matches_payload(const std::string& document, const std::vector<payload_entry_digest>& entries,
                          std::string& problem)
{
    std::vector<sbom_listed_file> listed;
    if (!sbom_listed_files(document, listed, problem))
        return false;
    std::map<std::u16string, const sbom_listed_file*> by_name;
    for (const sbom_listed_file& f : listed)
        if (!by_name.emplace(f.name, &f).second) {
            problem = "the bill of materials lists '" + utf8_from_utf16(f.name) + "' twice";
            return false;
        }
    for (const payload_entry_digest& e : entries) {
        auto found = by_name.find(e.name);
        if (found == by_name.end()) {
            problem = "the bill of materials does not list the payload's '" + shown_text(e.name) + "'";
            return false;
        }
        if (found->second->size != e.size || found->second->sha256 != hex_text(e.sha256.data(), 32)) {
            problem = "the bill of materials gives '" + shown_text(e.name) +
                      "' another size or SHA-256 than the payload holds";
            return false;
        }
        by_name.erase(found);
    }
    if (!by_name.empty()) {
        problem = "the bill of materials lists '" + shown_text(by_name.begin()->first) +
                  "', which the payload does not hold";
        return false;
    }
    return true;
}
