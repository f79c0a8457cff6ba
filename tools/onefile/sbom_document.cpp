// The bill of materials document; see sbom_document.h.
#include "sbom_document.h"

#include "bounded_json.h"
#include "messages.h"
#include "pe_image.h"
#include "sbom_packages.h"
#include "spdx_licenses.h"
#include "formats/sha256.h"
#include "sha1.h"

#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// What the launcher images are built from, as the build found it
// (tools/onefile/CMakeLists.txt); empty where a build did not say.
#ifndef ONEFILE_ZSTD_DEBIAN_VERSION
#define ONEFILE_ZSTD_DEBIAN_VERSION ""
#endif
#ifndef ONEFILE_MINGW_VERSION
#define ONEFILE_MINGW_VERSION ""
#endif
#ifndef ONEFILE_MINGW_DEBIAN_VERSION
#define ONEFILE_MINGW_DEBIAN_VERSION ""
#endif
#ifndef ONEFILE_GCC_VERSION
#define ONEFILE_GCC_VERSION ""
#endif
#ifndef ONEFILE_GCC_DEBIAN_VERSION
#define ONEFILE_GCC_DEBIAN_VERSION ""
#endif

using json = nlohmann::ordered_json;

namespace {

std::string utf8(const std::u16string& text)
{
    return utf8_from_utf16(text);
}

// A payload name as the document writes it.
std::string path_of(const std::u16string& name)
{
    std::string path = utf8(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

json property(const std::string& name, const std::string& value)
{
    return json{{"name", name}, {"value", value}};
}

json hashes(const unsigned char* sha1, const unsigned char* sha256)
{
    return json::array({json{{"alg", "SHA-1"}, {"content", hex_text(sha1, 20)}},
                        json{{"alg", "SHA-256"}, {"content", hex_text(sha256, 32)}}});
}

json licences(const sbom_licence& licence)
{
    json out = json::array();
    if (!licence.expression.empty()) {
        out.push_back(json{{"expression", licence.expression}});
        return out;
    }
    for (const sbom_licence::entry& e : licence.entries)
        out.push_back(json{{"license", e.id.empty() ? json{{"name", e.name}} : json{{"id", e.id}}}});
    return out;
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" (the civil calendar,
// without the system's clock or time zone).
std::string utc_time(uint64_t seconds)
{
    int64_t days = (int64_t)(seconds / 86400), rest = (int64_t)(seconds % 86400);
    days += 719468;
    int64_t era = days / 146097, day_of_era = days - era * 146097;
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_index = (5 * day_of_year + 2) / 153;
    int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    int64_t year = year_of_era + era * 400 + (month <= 2);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)year, (int)month, (int)day,
             (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
    return text;
}

}  // namespace

bool sbom_source_date(std::string& time, std::string& problem)
{
    const char* value = getenv("SOURCE_DATE_EPOCH");
    time.clear();
    if (!value || !*value)
        return true;
    uint64_t seconds = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9' || seconds > 253402300799ull / 10) {
            problem = std::string("SOURCE_DATE_EPOCH is not a number of seconds: '") + value +
                      "'; give whole seconds since 1970, or unset it";
            return false;
        }
        seconds = seconds * 10 + (uint64_t)(*p - '0');
    }
    if (seconds > 253402300799ull) {
        problem = std::string("SOURCE_DATE_EPOCH is past the year 9999: '") + value +
                  "'; give whole seconds since 1970, or unset it";
        return false;
    }
    time = utc_time(seconds);
    return true;
}

namespace {

// The launcher and what is built into it. The purls name the Debian
// source packages the parts were built from, where the build knew them.
json launcher_component(const sbom_application& app)
{
    bool console = app.console;
    unsigned char sha256[32], sha1[20];
    sha256_digest(app.launcher, app.launcher_size, sha256);
    sha1_state s;
    sha1_init(&s);
    sha1_update(&s, app.launcher, app.launcher_size);
    sha1_final(&s, sha1);
    auto part = [](const char* ref, const char* name, const std::string& version, const char* description,
                   const json& licence, const char* source, const std::string& source_version) {
        json c{{"type", "library"}, {"bom-ref", ref}, {"name", name}};
        if (!version.empty())
            c["version"] = version;
        c["description"] = description;
        c["licenses"] = json::array({licence});
        if (!source_version.empty())
            c["purl"] = std::string("pkg:deb/debian/") + source + "@" + purl_encoded(source_version) + "?arch=source";
        return c;
    };
    json parts = json::array();
    parts.push_back(part("onefile-launcher/zstd", "zstd", ZSTD_VERSION_STRING,
                         "Zstandard's decoder, which unpacks the payload", json{{"license", {{"id", "BSD-3-Clause"}}}},
                         "libzstd", ONEFILE_ZSTD_DEBIAN_VERSION));
    parts.push_back(part("onefile-launcher/mingw-w64", "mingw-w64-runtime", ONEFILE_MINGW_VERSION,
                         "the mingw-w64 C runtime start-up and support code", json{{"license", {{"id", "ZPL-2.1"}}}},
                         "mingw-w64", ONEFILE_MINGW_DEBIAN_VERSION));
    parts.push_back(part("onefile-launcher/libgcc", "libgcc", ONEFILE_GCC_VERSION,
                         "GCC's runtime library (stack probes, constructors)",
                         json{{"expression", "GPL-3.0-or-later WITH GCC-exception-3.1"}}, "gcc-mingw-w64",
                         ONEFILE_GCC_DEBIAN_VERSION));
    json launcher{{"type", "application"},
                  {"bom-ref", "onefile-launcher"},
                  {"name", "onefile-launcher"},
                  {"version", ONEFILE_VERSION},
                  {"description", std::string("the launcher that unpacks and starts the application (") +
                                      (console ? "console" : "windows") + " subsystem" +
                                      (app.progress_window ? ", with the progress window" : "") + ")"},
                  {"hashes", hashes(sha1, sha256)},
                  {"properties", json::array({property("onefile:subsystem", console ? "console" : "windows")})},
                  {"components", parts}};
    return launcher;
}

bool read_image_version(const app_file& file, pe_version_info& info, std::string& problem)
{
    std::string error;
    FILE* f = open_for_reading(file.path, error);
    if (!f) {
        problem = "cannot open again for its version information: " + error;
        return false;
    }
    fseeko(f, 0, SEEK_END);
    uint64_t size = (uint64_t)ftello(f);
    const unsigned char* image = size == file.listed_size ? map_file(f, size, error) : nullptr;
    if (image)
        info = read_pe_version(image, size);
    else if (size != file.listed_size)
        problem = "changed size while being packed (was " + std::to_string(file.listed_size) + " bytes, now " +
                  std::to_string(size) + ")";
    else
        problem = "cannot read again for its version information: " + error;
    unmap_file(image, size);
    fclose(f);
    return image != nullptr;
}

std::string base_name(const std::u16string& name)
{
    size_t cut = name.rfind(u'\\');
    return utf8(cut == std::u16string::npos ? name : name.substr(cut + 1));
}

// A packed file: a PE image's component (its version information), or a
// plain file's.
json file_component(const app_file& file, const file_facts& facts, const pe_version_info& pe)
{
    std::string path = path_of(file.name);
    json c;
    if (!pe.image) {
        c = json{{"type", "file"}, {"bom-ref", "file:" + path}, {"name", path}};
    } else {
        c = json{{"type", pe.dll ? "library" : "application"}, {"bom-ref", "file:" + path}};
        if (!pe.company.empty())
            c["supplier"] = json{{"name", pe.company}};
        c["name"] = pe.product.empty() ? base_name(file.name) : pe.product;
        std::string version = !pe.product_version.empty() ? pe.product_version : pe.file_version;
        if (version.empty())
            version = pe.numbers;
        if (!version.empty())
            c["version"] = version;
        if (!pe.description.empty())
            c["description"] = pe.description;
    }
    c["hashes"] = hashes(facts.sha1.data(), facts.sha256.data());
    if (pe.image && !pe.copyright.empty())
        c["copyright"] = pe.copyright;
    json properties = json::array({property("onefile:path", path),
                                   property("onefile:size", std::to_string(file.listed_size))});
    if (pe.image) {
        properties.push_back(property("onefile:pe", std::string(pe.wide ? "PE32+" : "PE32") +
                                                        (pe.dll ? " DLL" : " executable")));
        const std::pair<const char*, const std::string*> texts[] = {
            {"onefile:pe:company", &pe.company},
            {"onefile:pe:product", &pe.product},
            {"onefile:pe:file-version", &pe.file_version},
            {"onefile:pe:product-version", &pe.product_version},
            {"onefile:pe:original-name", &pe.original_name}};
        for (const auto& t : texts)
            if (!t.second->empty())
                properties.push_back(property(t.first, *t.second));
    }
    c["properties"] = properties;
    return c;
}

json package_component(const sbom_package& p, json files)
{
    std::string directory = path_of(p.directory);
    json c{{"type", "library"}, {"bom-ref", p.ecosystem + ":" + directory}};
    if (!p.group.empty())
        c["group"] = p.group;
    c["name"] = p.name;
    if (!p.version.empty())
        c["version"] = p.version;
    if (!p.description.empty())
        c["description"] = p.description;
    json l = licences(p.licence);
    if (!l.empty())
        c["licenses"] = l;
    c["purl"] = p.purl;
    c["properties"] = json::array({property("onefile:directory", directory)});
    if (!files.empty())
        c["components"] = files;
    return c;
}

// A name-based UUID from the SHA-256 of the text (version 5's layout, as
// CycloneDX's serial number pattern asks).
std::string content_uuid(const std::string& text)
{
    unsigned char d[32];
    sha256_digest(text.data(), text.size(), d);
    d[6] = (unsigned char)((d[6] & 0x0F) | 0x50);
    d[8] = (unsigned char)((d[8] & 0x3F) | 0x80);
    std::string h = hex_text(d, 16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// ASCII only, everything else as \u escapes: what onefile prints can put
// no control or formatting character on a terminal, whatever a launcher
// of unknown origin stored.
std::string dumped(const json& document)
{
    return document.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

}  // namespace

bool build_sbom(const sbom_application& app, const std::vector<app_file>& files, const std::vector<file_facts>& facts,
                std::string& document, std::string& problem)
{
    std::string time;
    if (!sbom_source_date(time, problem))
        return false;
    std::vector<pe_version_info> images(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (facts[i].pe_signature && !read_image_version(files[i], images[i], problem)) {
            problem = "'" + utf8(files[i].name) + "': " + problem;
            return false;
        }
    }
    std::vector<size_t> owner;
    std::vector<sbom_package> packages = find_packages(files, facts, owner);

    json application{{"type", "application"}, {"bom-ref", "application"}};
    if (!app.company.empty())
        application["supplier"] = json{{"name", utf8(app.company)}};
    application["name"] = utf8(app.name);
    if (!app.version.empty())
        application["version"] = utf8(app.version);
    application["properties"] = json::array({property("onefile:module", path_of(app.module))});

    json metadata = json::object();
    if (!time.empty())
        metadata["timestamp"] = time;
    metadata["tools"] = json{{"components", json::array({json{{"type", "application"},
                                                                {"name", "onefile"},
                                                                {"version", ONEFILE_VERSION}}})}};
    metadata["component"] = application;

    json components = json::array({launcher_component(app)});
    for (const sbom_package& p : packages) {
        json owned = json::array();
        for (size_t i : p.files)
            owned.push_back(file_component(files[i], facts[i], images[i]));
        components.push_back(package_component(p, owned));
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (owner[i] == SIZE_MAX)
            components.push_back(file_component(files[i], facts[i], images[i]));

    json bom{{"bomFormat", "CycloneDX"}, {"specVersion", "1.5"}, {"serialNumber", ""}, {"version", 1},
             {"metadata", metadata}, {"components", components}};
    // The serial number is the digest of the document with it empty, put
    // into that text in place (the first "serialNumber" key is the
    // document's own: no value comes before it).
    document = dumped(bom);
    const std::string empty_serial = "\"serialNumber\": \"\"";
    size_t at = document.find(empty_serial);
    document.replace(at, empty_serial.size(), "\"serialNumber\": \"urn:uuid:" + content_uuid(document) + "\"");
    return true;
}

namespace {

std::string property_of(const json& component, const char* name)
{
    if (!component.contains("properties") || !component["properties"].is_array())
        return std::string();
    for (const json& p : component["properties"])
        if (p.is_object() && p.value("name", "") == name && p.contains("value") && p["value"].is_string())
            return p["value"].get<std::string>();
    return std::string();
}

std::string hash_of(const json& component, const char* algorithm)
{
    if (!component.contains("hashes") || !component["hashes"].is_array())
        return std::string();
    for (const json& h : component["hashes"])
        if (h.is_object() && h.value("alg", "") == algorithm && h.contains("content") && h["content"].is_string())
            return h["content"].get<std::string>();
    return std::string();
}

// Every component, depth first, with the index of its parent (SIZE_MAX
// for the top).
void walk(const json& list, size_t parent, std::vector<std::pair<const json*, size_t>>& out)
{
    if (!list.is_array())
        return;
    for (const json& c : list) {
        if (!c.is_object())
            continue;
        size_t self = out.size();
        out.push_back({&c, parent});
        if (c.contains("components"))
            walk(c["components"], self, out);
    }
}

bool parsed_document(const std::string& document, json& bom, std::string& problem)
{
    bool too_deep = false;
    bom = parse_bounded_json<json>(document, too_deep);
    if (too_deep) {
        problem = "the bill of materials nests more than " + std::to_string(json_depth_limit) +
                  " levels deep (onefile writes 8): it is not a document of onefile's";
        return false;
    }
    if (!bom.is_object() || bom.value("bomFormat", "") != "CycloneDX" || bom.value("specVersion", "") != "1.5" ||
        !bom.contains("metadata") || !bom["metadata"].is_object() || !bom.contains("components")) {
        problem = "the bill of materials is not a CycloneDX 1.5 document of onefile's";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// A document is read from a launcher of unknown origin: a value of another
// type than onefile writes makes nlohmann-json throw, which is the same
// answer as a document that does not parse.
template <typename read>
bool read_document(std::string& problem, read body)
{
    try {
        return body();
    } catch (const json::exception&) {
        problem = "the bill of materials is not a CycloneDX 1.5 document of onefile's";
        return false;
    }
}

bool listed_files(const std::string& document, std::vector<sbom_listed_file>& files, std::string& problem);
bool as_spdx(const std::string& document, std::string& spdx, std::string& problem);

}  // namespace

bool sbom_listed_files(const std::string& document, std::vector<sbom_listed_file>& files, std::string& problem)
{
    return read_document(problem, [&] { return listed_files(document, files, problem); });
}

bool sbom_as_spdx(const std::string& document, std::string& spdx, std::string& problem)
{
    return read_document(problem, [&] { return as_spdx(document, spdx, problem); });
}

bool sbom_as_printed(const std::string& document, std::string& printed, std::string& problem)
{
    return read_document(problem, [&] {
        json bom;
        if (!parsed_document(document, bom, problem))
            return false;
        printed = dumped(bom);
        return true;
    });
}

namespace {

bool listed_files(const std::string& document, std::vector<sbom_listed_file>& files, std::string& problem)
{
    json bom;
    if (!parsed_document(document, bom, problem))
        return false;
    std::vector<std::pair<const json*, size_t>> all;
    walk(bom["components"], SIZE_MAX, all);
    for (const auto& entry : all) {
        std::string path = property_of(*entry.first, "onefile:path");
        if (path.empty())
            continue;
        sbom_listed_file f;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        std::string size = property_of(*entry.first, "onefile:size");
        char* end = nullptr;
        f.size = strtoull(size.c_str(), &end, 10);
        f.sha256 = hash_of(*entry.first, "SHA-256");
        if (!utf16_from_utf8(path, f.name) || size.empty() || *end != 0 || f.sha256.size() != 64) {
            problem = "the bill of materials lists '" + path + "' without a size or SHA-256";
            return false;
        }
        files.push_back(f);
    }
    return true;
}

std::string spdx_licence(const json& component, std::string& comment)
{
    if (!component.contains("licenses") || !component["licenses"].is_array() || component["licenses"].empty())
        return "NOASSERTION";
    const json& list = component["licenses"];
    if (list.size() == 1 && list[0].contains("expression")) {
        std::string expression = list[0]["expression"].get<std::string>();
        if (!spdx_expression_has_references(expression))
            return expression;
        comment = "declared: " + expression + " (a licence reference whose text this document does not hold)";
        return "NOASSERTION";
    }
    std::string ids, all;
    size_t count = 0;
    for (const json& l : list) {
        const json& licence = l.contains("license") ? l["license"] : json::object();
        std::string id = licence.value("id", ""), name = licence.value("name", "");
        all += (all.empty() ? "" : ", ") + (id.empty() ? name : id);
        if (!id.empty())
            ids = id;
        ++count;
    }
    if (count == 1 && !ids.empty())
        return ids;
    // Several licences with no word on how they combine, or names that are
    // no SPDX identifiers: stated as the package states them, not guessed.
    comment = "declared: " + all;
    return "NOASSERTION";
}

std::string spdx_id_text(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (isalnum((unsigned char)c) || c == '.' || c == '-') ? c : '-';
    return out;
}

bool as_spdx(const std::string& document, std::string& spdx, std::string& problem)
{
    json bom;
    if (!parsed_document(document, bom, problem))
        return false;
    const json& metadata = bom["metadata"];
    const json& application = metadata.contains("component") ? metadata["component"] : json::object();
    std::vector<std::pair<const json*, size_t>> all;
    walk(bom["components"], SIZE_MAX, all);

    std::string serial = bom.value("serialNumber", "");
    std::string uuid = serial.compare(0, 9, "urn:uuid:") == 0 ? serial.substr(9) : serial;
    std::string name = application.value("name", "application");
    std::string version = application.value("version", "");
    std::string created = metadata.value("timestamp", "");
    json creation{{"created", created.empty() ? "1970-01-01T00:00:00Z" : created},
                  {"creators", json::array({std::string("Tool: onefile-") + ONEFILE_VERSION})}};
    if (created.empty())
        creation["comment"] = "No time was recorded: the launcher was packed without SOURCE_DATE_EPOCH.";

    // Identifiers in walk order, so that the same document gives the same ids.
    std::vector<std::string> ids(all.size());
    size_t packages_seen = 0, files_seen = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const json& c = *all[i].first;
        bool file = c.value("type", "") == "file";
        ids[i] = file ? "SPDXRef-File-" + std::to_string(++files_seen)
                      : "SPDXRef-Package-" + std::to_string(++packages_seen) + "-" +
                            spdx_id_text(c.value("name", "component"));
    }
    // SHA-1s of the files each package holds, for its verification code.
    std::vector<std::vector<std::string>> held_sha1(all.size() + 1);
    const size_t top = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        const json& c = *all[i].first;
        if (c.value("type", "") == "file")
            held_sha1[all[i].second == SIZE_MAX ? top : all[i].second].push_back(hash_of(c, "SHA-1"));
    }
    // A PE image's package holds its own file.
    auto verification = [](std::vector<std::string> sha1s) {
        std::sort(sha1s.begin(), sha1s.end());
        std::string joined;
        for (const std::string& s : sha1s)
            joined += s;
        sha1_state s;
        sha1_init(&s);
        sha1_update(&s, joined.data(), joined.size());
        unsigned char d[20];
        sha1_final(&s, d);
        return json{{"packageVerificationCodeValue", hex_text(d, 20)}};
    };
    auto checksums = [](const json& c) {
        json out = json::array();
        for (const auto& alg : {std::make_pair("SHA-1", "SHA1"), std::make_pair("SHA-256", "SHA256")}) {
            std::string value = hash_of(c, alg.first);
            if (!value.empty())
                out.push_back(json{{"algorithm", alg.second}, {"checksumValue", value}});
        }
        return out;
    };

    json packages = json::array(), files = json::array(), relationships = json::array();
    auto relate = [&](const std::string& from, const char* kind, const std::string& to) {
        relationships.push_back(json{{"spdxElementId", from}, {"relationshipType", kind}, {"relatedSpdxElement", to}});
    };
    auto package = [&](const json& c, const std::string& id, const char* purpose, const std::vector<std::string>* held) {
        json p{{"name", c.value("name", "")}, {"SPDXID", id}};
        if (c.contains("version"))
            p["versionInfo"] = c["version"];
        std::string supplier = c.contains("supplier") ? c["supplier"].value("name", "") : "";
        p["supplier"] = supplier.empty() ? "NOASSERTION" : "Organization: " + supplier;
        p["downloadLocation"] = "NOASSERTION";
        p["filesAnalyzed"] = held && !held->empty();
        if (held && !held->empty())
            p["packageVerificationCode"] = verification(*held);
        json sums = checksums(c);
        if (!sums.empty())
            p["checksums"] = sums;
        std::string comment;
        p["licenseConcluded"] = "NOASSERTION";
        p["licenseDeclared"] = spdx_licence(c, comment);
        if (!comment.empty())
            p["licenseComments"] = comment;
        p["copyrightText"] = c.contains("copyright") ? c["copyright"].get<std::string>() : "NOASSERTION";
        if (c.contains("description"))
            p["description"] = c["description"];
        if (c.contains("purl"))
            p["externalRefs"] = json::array({json{{"referenceCategory", "PACKAGE-MANAGER"},
                                                  {"referenceType", "purl"},
                                                  {"referenceLocator", c["purl"]}}});
        p["primaryPackagePurpose"] = purpose;
        packages.push_back(p);
    };

    package(application, "SPDXRef-Application", "APPLICATION", &held_sha1[top]);
    relate("SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-Application");
    for (size_t i = 0; i < all.size(); ++i) {
        const json& c = *all[i].first;
        std::string type = c.value("type", "");
        std::string parent = all[i].second == SIZE_MAX ? "SPDXRef-Application" : ids[all[i].second];
        if (type == "file") {
            std::string size = property_of(c, "onefile:size");
            json f{{"fileName", "./" + c.value("name", "")},
                   {"SPDXID", ids[i]},
                   {"checksums", checksums(c)},
                   {"licenseConcluded", "NOASSERTION"},
                   {"copyrightText", "NOASSERTION"}};
            if (!size.empty())
                f["comment"] = "size: " + size + " bytes";
            files.push_back(f);
            relate(parent, "CONTAINS", ids[i]);
            continue;
        }
        // A PE image's component stands for its file: as an SPDX package it
        // holds that file, listed beside it.
        std::string path = property_of(c, "onefile:path");
        std::vector<std::string> own;
        if (!path.empty())
            own.push_back(hash_of(c, "SHA-1"));
        const char* purpose = type == "application" ? "APPLICATION" : "LIBRARY";
        package(c, ids[i], purpose, path.empty() ? &held_sha1[i] : &own);
        relate(parent, "CONTAINS", ids[i]);
        if (!path.empty()) {
            std::string file_id = "SPDXRef-File-" + std::to_string(++files_seen);
            std::string size = property_of(c, "onefile:size");
            files.push_back(json{{"fileName", "./" + path},
                                 {"SPDXID", file_id},
                                 {"checksums", checksums(c)},
                                 {"licenseConcluded", "NOASSERTION"},
                                 {"copyrightText", "NOASSERTION"},
                                 {"comment", "size: " + size + " bytes"}});
            relate(ids[i], "CONTAINS", file_id);
        }
    }
    std::string document_name = name + (version.empty() ? "" : " " + version);
    json out{{"spdxVersion", "SPDX-2.3"},
             {"dataLicense", "CC0-1.0"},
             {"SPDXID", "SPDXRef-DOCUMENT"},
             {"name", document_name},
             {"documentNamespace", "https://spdx.org/spdxdocs/onefile/" + spdx_id_text(name) + "-" + uuid},
             {"creationInfo", creation},
             {"packages", packages},
             {"files", files},
             {"relationships", relationships}};
    spdx = dumped(out);
    return true;
}

}  // namespace
