// Packages named by a tree's files; see sbom_packages.h.
#include "sbom_packages.h"

#include "bounded_json.h"
#include "spdx_licenses.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

namespace {

// A licence name longer than this, or of more than one line, is a
// licence's text rather than its name, and no use as a name.
const size_t licence_name_limit = 128;

// Splits at each backslash. The loop runs one step past the end so that the last component is
// pushed too. Empty components are kept, and an empty name gives one empty component, not none,
// which is why record_name does not call this for an empty base.
std::vector<std::u16string> components_of(const std::u16string& name)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == u'\\') {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool ends_with(const std::u16string& text, const std::u16string& tail)
{
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder of an npm package whose package.json this is, or "".
std::u16string npm_root(const std::u16string& name)
{
    std::vector<std::u16string> parts = components_of(name);
    size_t n = parts.size();
    // The emptiness test must stand before the look at the folder's first character. A folder that
    // starts with a dot, such as node_modules\.bin, is never taken for a package.
    if (n < 3 || parts[n - 1] != u"package.json" || parts[n - 2].empty() || parts[n - 2][0] == u'.')
        return std::u16string();
    // In node_modules\@scope\pkg\package.json, n is 4, parts[n - 3] is "@scope" and parts[n - 4]
    // is "node_modules". A bare "@" is no scope.
    bool scoped = n >= 4 && parts[n - 4] == u"node_modules" && parts[n - 3].size() > 1 && parts[n - 3][0] == u'@';
    // Without a scope the folder must sit right below node_modules. A package.json lying in the
    // @scope folder itself names no package.
    if (!scoped && (parts[n - 3] != u"node_modules" || parts[n - 2][0] == u'@'))
        return std::u16string();
    // Cuts the 13 characters of "\package.json", so node_modules\a\package.json gives
    // node_modules\a, the key under which find_packages later looks up a file's parent folders.
    return name.substr(0, name.size() - std::u16string(u"\\package.json").size());
}

// The .dist-info folder whose METADATA or RECORD this is, or "".
std::u16string dist_info_of(const std::u16string& name, const char16_t* file)
{
    size_t cut = name.rfind(u'\\');
    std::u16string folder = cut == std::u16string::npos ? std::u16string() : name.substr(0, cut);
    // A METADATA or RECORD at the top of the tree has no folder and is refused. The comparison is
    // exact, including case.
    if (cut == std::u16string::npos || name.substr(cut + 1) != file || !ends_with(folder, u".dist-info"))
        return std::u16string();
    return folder;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    // Text of nothing but white space has no first character to keep, so it must return before
    // substr, which would throw on that position.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

sbom_licence::entry licence_entry(const std::string& text)
{
    sbom_licence::entry e;
    // An entry carries either an id or a name, never both. read_pypi relies on this when it tests
    // for an empty id to tell a recognised licence from free text.
    e.id = spdx_licence_id(text);
    if (e.id.empty())
        e.name = text;
    return e;
}

void npm_licence(const nlohmann::json& manifest, sbom_licence& licence)
{
    auto text_of = [](const nlohmann::json& value) -> std::string {
        if (value.is_string())
            return trimmed(value.get<std::string>());
        // The old form: {"type": "MIT", "url": "..."}.
        if (value.is_object() && value.contains("type") && value["type"].is_string())
            return trimmed(value["type"].get<std::string>());
        return std::string();
    };
    // The "license" key settles the matter even when its value is of no use: a number, say, gives
    // an empty text and so no licence, and "licenses" is not consulted. The contains test is
    // required, since operator[] on a const object must not be given a missing key.
    if (manifest.contains("license")) {
        licence = licence_of_text(text_of(manifest["license"]));
        return;
    }
    // The older form lists licences without saying how they combine: each
    // is kept as it stands, none joined into an expression.
    if (manifest.contains("licenses") && manifest["licenses"].is_array())
        for (const nlohmann::json& item : manifest["licenses"]) {
            // An item that is neither a string nor an object with a "type" string comes back empty
            // and is dropped, so no blank entry is listed.
            std::string text = text_of(item);
            if (!text.empty())
                licence.entries.push_back(licence_entry(text));
        }
}

std::string utf8(const std::u16string& text)
{
    return utf8_from_utf16(text);
}

bool read_npm(const std::u16string& root, const std::string& content, sbom_package& package)
{
    // One nested deeper than any package tool writes is read as no manifest,
    // as one that does not parse is.
    bool too_deep = false;
    nlohmann::json manifest = parse_bounded_json<nlohmann::json>(content, too_deep);
    // Every refusal comes before the first write to the package, so a false return leaves it as it
    // was handed in.
    if (!manifest.is_object() || !manifest.contains("name") || !manifest["name"].is_string())
        return false;
    std::string full = trimmed(manifest["name"].get<std::string>());
    // An empty name is refused here, which also makes the look at full[0] below valid.
    if (full.empty())
        return false;
    package.ecosystem = "npm";
    package.directory = root;
    size_t slash = full.find('/');
    if (full[0] == '@' && slash != std::string::npos) {
        package.group = full.substr(0, slash);
        package.name = full.substr(slash + 1);
    } else {
        package.name = full;
    }
    // A version that is missing or not a string stays empty, and the package URL then ends without
    // the "@" part.
    if (manifest.contains("version") && manifest["version"].is_string())
        package.version = trimmed(manifest["version"].get<std::string>());
    if (manifest.contains("description") && manifest["description"].is_string())
        package.description = trimmed(manifest["description"].get<std::string>());
    npm_licence(manifest, package.licence);
    package.purl = "pkg:npm/" + (package.group.empty() ? "" : purl_encoded(package.group) + "/") +
                   purl_encoded(package.name) + (package.version.empty() ? "" : "@" + purl_encoded(package.version));
    return true;
}

// METADATA's header fields (RFC 822 style, up to the first empty line),
// continuation lines joined with a line break; names in lower case.
std::multimap<std::string, std::string> metadata_fields(const std::string& content)
{
    std::multimap<std::string, std::string> fields;
    // The field that a continuation line extends. Inserting into a multimap leaves its iterators
    // valid, so this one can be held across lines.
    std::multimap<std::string, std::string>::iterator last = fields.end();
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? content.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first empty line ends the header, so text in the body that looks like a field is
        // never read.
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && last != fields.end()) {
            last->second += "\n" + trimmed(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        for (char& c : key)
            c = (char)tolower((unsigned char)c);
        // Only the first colon separates, so a value may contain more of them. A repeated field
        // adds another entry instead of replacing the earlier one.
        last = fields.emplace(key, trimmed(line.substr(colon + 1)));
    }
    return fields;
}

// The key must be given in lower case, as metadata_fields stores it. When a field occurs more than
// once, find may return any of its entries, so this suits fields that occur once.
std::string field(const std::multimap<std::string, std::string>& fields, const char* key)
{
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

// PEP 503's normal form, which the pypi package URL asks for.
std::string pypi_normal_name(const std::string& name)
{
    std::string out;
    for (char c : name) {
        // A run of separators collapses to one hyphen and letters are lowered: "Foo._Bar" becomes
        // "foo-bar". Only the package URL uses this form; the package keeps its declared name.
        bool separator = c == '-' || c == '_' || c == '.';
        if (separator) {
            if (out.empty() || out.back() != '-')
                out += '-';
        } else {
            out += (char)tolower((unsigned char)c);
        }
    }
    return out;
}

bool read_pypi(const std::u16string& dist_info, const std::string& content, sbom_package& package)
{
    std::multimap<std::string, std::string> fields = metadata_fields(content);
    std::string name = field(fields, "name");
    if (name.empty())
        return false;
    package.ecosystem = "pypi";
    package.directory = dist_info;
    package.name = name;
    package.version = field(fields, "version");
    package.description = field(fields, "summary");
    // License-Expression (newer metadata) must be an expression; the older
    // License field is free text, often the licence's whole text.
    sbom_licence declared = licence_of_text(field(fields, "license-expression"));
    // A License-Expression that was recognised neither as an expression nor as an identifier comes
    // back as a mere name. It is then set aside and the License field is tried.
    if (!declared.expression.empty() || (!declared.entries.empty() && !declared.entries[0].id.empty())) {
        package.licence = declared;
    } else {
        std::string text = field(fields, "license");
        // setuptools writes "UNKNOWN" where a distribution declares none.
        std::string folded = text;
        // The upper-case copy serves only the comparison with "UNKNOWN"; the licence is read from
        // the text as declared.
        for (char& c : folded)
            c = (char)toupper((unsigned char)c);
        if (text.find('\n') == std::string::npos && text.size() <= licence_name_limit && folded != "UNKNOWN")
            package.licence = licence_of_text(text);
    }
    package.purl = "pkg:pypi/" + purl_encoded(pypi_normal_name(name)) +
                   (package.version.empty() ? "" : "@" + purl_encoded(package.version));
    return true;
}

// The first field of each line of a RECORD (CSV, fields may be quoted).
std::vector<std::string> record_paths(const std::string& content)
{
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < content.size()) {
        std::string path;
        bool quoted = at < content.size() && content[at] == '"';
        if (quoted) {
            ++at;
            while (at < content.size()) {
                // The doubled quote must be tested before the closing one, as it stands for one
                // quote within the path. The line "a,b.py",x,12 with its path in quotes yields
                // a,b.py, comma included.
                if (content[at] == '"' && at + 1 < content.size() && content[at + 1] == '"') {
                    path += '"';
                    at += 2;
                } else if (content[at] == '"') {
                    ++at;
                    break;
                } else {
                    path += content[at++];
                }
            }
        } else {
            while (at < content.size() && content[at] != ',' && content[at] != '\n' && content[at] != '\r')
                path += content[at++];
        }
        // The rest of the line, with the other fields, is skipped. Searching from the end of the
        // path lets a quoted path contain a line break.
        size_t end = content.find('\n', at);
        at = end == std::string::npos ? content.size() : end + 1;
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

// base + "\" + a RECORD path ('/'-separated, perhaps with "..") as a
// payload name; "" when it leaves the tree or is absolute.
std::u16string record_name(const std::u16string& base, const std::string& path)
{
    std::u16string relative;
    // A colon is refused wherever it stands, which rules out drive letters.
    if (path.empty() || path[0] == '/' || path.find(':') != std::string::npos || !utf16_from_utf8(path, relative))
        return std::u16string();
    // An empty base must start with no components. The single empty one that components_of would
    // return could be popped by a "..", and a path leaving the tree would pass as one inside it.
    std::vector<std::u16string> parts = base.empty() ? std::vector<std::u16string>() : components_of(base);
    size_t start = 0;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative[i] != u'/' && relative[i] != u'\\')
            continue;
        std::u16string part = relative.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..") {
            // With base lib\site-packages, "../../bin/x.exe" pops both components and gives
            // bin\x.exe. One more ".." finds nothing left to pop, and the path is refused.
            if (parts.empty())
                return std::u16string();
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::u16string name;
    for (const std::u16string& part : parts)
        name += (name.empty() ? u"" : u"\\") + part;
    return name;
}

}  // namespace

bool sbom_reads_content(const std::u16string& name)
{
    // These are the same name tests that find_packages applies, so a further kind of manifest has
    // to be added in both places.
    return !npm_root(name).empty() || !dist_info_of(name, u"METADATA").empty() ||
           !dist_info_of(name, u"RECORD").empty();
}

sbom_licence licence_of_text(const std::string& given)
{
    sbom_licence licence;
    std::string text = trimmed(given);
    if (text.empty())
        return licence;
    std::string expression;
    // The identifier test comes first, so a lone identifier becomes an entry and the expression
    // stays empty. Text that passes neither test is kept as a name.
    if (!spdx_licence_id(text).empty())
        licence.entries.push_back(licence_entry(text));
    else if (spdx_expression(text, expression))
        licence.expression = expression;
    else
        licence.entries.push_back(licence_entry(text));
    return licence;
}

std::string purl_encoded(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because isalnum and the table lookup both need values from 0
    // to 255. "@" is 0x40 and becomes "%40"; "/" is encoded too, so callers add separators
    // themselves.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Runs in passes whose order matters: manifests become packages, npm folders claim files, RECORD
// lists claim what is left, and the file lists are filled from the final owners. The facts must
// run parallel to the files, since both are read with the same index.
std::vector<sbom_package> find_packages(const std::vector<app_file>& files, const std::vector<file_facts>& facts,
                                        std::vector<size_t>& owner)
{
    std::map<std::u16string, size_t> index;  // name -> file
    for (size_t i = 0; i < files.size(); ++i)
        index[files[i].name] = i;
    // Packages in order of their folders (std::map's order: by UTF-16 unit).
    std::map<std::u16string, sbom_package> found;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!facts[i].captured)
            continue;
        const std::u16string& name = files[i].name;
        sbom_package package;
        std::u16string root = npm_root(name), dist = dist_info_of(name, u"METADATA");
        // The prefix keeps the two kinds apart and puts every npm package before the Python ones.
        // A manifest that is refused creates no package, so its files go to an enclosing npm
        // package if there is one.
        if (!root.empty() && read_npm(root, facts[i].content, package))
            found[u"npm:" + root] = package;
        else if (!dist.empty() && read_pypi(dist, facts[i].content, package))
            found[u"pypi:" + dist] = package;
    }
    std::vector<sbom_package> packages;
    std::map<std::u16string, size_t> npm_roots;
    for (auto& entry : found) {
        // The size before the push is the index the package is about to get, so this must come
        // before push_back.
        if (entry.second.ecosystem == "npm")
            npm_roots[entry.second.directory] = packages.size();
        packages.push_back(entry.second);
    }
    owner.assign(files.size(), SIZE_MAX);
    // The deepest package folder above a file owns it.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::u16string& name = files[i].name;
        // Walks from the innermost folder outwards, so node_modules\a\node_modules\b\x.js meets
        // package b before a. The test for cut above 0 keeps cut - 1 from wrapping, which would
        // restart the search at the end of the name.
        for (size_t cut = name.rfind(u'\\'); cut != std::u16string::npos && cut > 0;
             cut = name.rfind(u'\\', cut - 1)) {
            auto root = npm_roots.find(name.substr(0, cut));
            if (root != npm_roots.end()) {
                owner[i] = root->second;
                break;
            }
        }
    }
    for (size_t p = 0; p < packages.size(); ++p) {
        if (packages[p].ecosystem != "pypi")
            continue;
        // A distribution whose RECORD is absent or was not captured stays in the result but owns
        // no files.
        auto record = index.find(packages[p].directory + u"\\RECORD");
        if (record == index.end() || !facts[record->second].captured)
            continue;
        size_t cut = packages[p].directory.rfind(u'\\');
        // RECORD paths start from the folder that holds the .dist-info: lib\x-1.0.dist-info gives
        // "lib", and one at the top of the tree gives "".
        std::u16string base = cut == std::u16string::npos ? std::u16string() : packages[p].directory.substr(0, cut);
        for (const std::string& path : record_paths(facts[record->second].content)) {
            auto file = index.find(record_name(base, path));
            // Only unowned files are taken, so npm packages keep theirs, and of two distributions
            // listing the same file the earlier one has it. Listed paths that match no packed file
            // are passed over.
            if (file != index.end() && owner[file->second] == SIZE_MAX)
                owner[file->second] = p;
        }
    }
    // Filling the lists last, from one owner per file, puts a file in at most one package and
    // keeps the indices ascending.
    for (size_t i = 0; i < files.size(); ++i)
        if (owner[i] != SIZE_MAX)
            packages[owner[i]].files.push_back(i);
    return packages;
}
