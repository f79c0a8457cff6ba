// Tables for the bill of materials' pure parts: licences as packages
// declare them, the packages a tree's files name and the files each owns,
// package URLs, and SHA-1. A host program; prints each failing row and
// exits 1 if any failed.
#include "table_check.h"
#include "../bounded_json.h"
#include "../sbom_packages.h"
#include "../sha1.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "id:X", "expr:X", "name:X" joined by "|", or "" for no licence.
std::string shown(const sbom_licence& l)
{
    // An expression takes precedence: when one is set, the entries are not shown, so a row
    // expecting "expr:" says nothing about them.
    if (!l.expression.empty())
        return "expr:" + l.expression;
    std::string out;
    // An entry without an id is shown by its name. Two entries with the ids MIT and Apache-2.0
    // come out as "id:MIT|id:Apache-2.0", in the order they are held, so a changed order fails the
    // row too.
    for (const sbom_licence::entry& e : l.entries)
        out += (out.empty() ? "" : "|") + (e.id.empty() ? "name:" + e.name : "id:" + e.id);
    return out;
}

// Runs each text through licence_of_text and compares the rendered result, so a row pins both the
// kind chosen (id, expression or name) and the exact spelling.
void licence_rows()
{
    struct row {
        const char* text;
        const char* expected;
    };
    // A lone listed identifier becomes an id, trimmed and in its listed case: " mit " gives
    // "id:MIT". Operators, a trailing plus or a LicenseRef make it an expression, with cases
    // corrected and double spaces collapsed. Text that fits neither stays a name, letter for
    // letter, and blank text gives no licence at all.
    const row rows[] = {
        {"MIT", "id:MIT"},
        {" mit ", "id:MIT"},
        {"apache-2.0", "id:Apache-2.0"},
        {"GPL-2.0", "id:GPL-2.0"},  // a deprecated identifier is still one
        {"GPL-2.0+", "expr:GPL-2.0+"},
        {"(MIT OR Apache-2.0)", "expr:(MIT OR Apache-2.0)"},
        {"MIT OR  apache-2.0", "expr:MIT OR Apache-2.0"},
        {"(MIT AND (BSD-3-Clause OR Zlib))", "expr:(MIT AND (BSD-3-Clause OR Zlib))"},
        {"GPL-2.0-only WITH Classpath-exception-2.0", "expr:GPL-2.0-only WITH Classpath-exception-2.0"},
        {"GPL-3.0-or-later WITH GCC-exception-3.1", "expr:GPL-3.0-or-later WITH GCC-exception-3.1"},
        {"LGPL-2.1+ OR MIT", "expr:LGPL-2.1+ OR MIT"},
        {"LicenseRef-Proprietary", "expr:LicenseRef-Proprietary"},
        {"DocumentRef-x:LicenseRef-y OR MIT", "expr:DocumentRef-x:LicenseRef-y OR MIT"},
        // Not SPDX: kept as the package says it, never turned into an identifier.
        {"Apache 2.0", "name:Apache 2.0"},
        {"BSD", "name:BSD"},
        {"SEE LICENSE IN LICENSE.md", "name:SEE LICENSE IN LICENSE.md"},
        {"UNLICENSED", "name:UNLICENSED"},
        {"MIT and Apache-2.0", "name:MIT and Apache-2.0"},  // operators are capitals
        {"(MIT OR Apache-2.0", "name:(MIT OR Apache-2.0"},
        {"MIT OR", "name:MIT OR"},
        {"MIT WITH GCC-exception-9", "name:MIT WITH GCC-exception-9"},
        {"NotALicence-1.0 OR MIT", "name:NotALicence-1.0 OR MIT"},
        {"MIT/X11", "name:MIT/X11"},
        {"", ""},
        {"   ", ""},
    };
    for (const row& r : rows) {
        std::string got = shown(licence_of_text(r.text));
        check(got == r.expected, std::string("licence '") + r.text + "': got '" + got + "'");
    }
}

// One file of a made-up tree. Both pointers are borrowed, so whatever they point at must outlive
// the packages_of call.
struct fixture_file {
    const char16_t* name;
    const char* content;  // captured content, or nullptr
};

// Builds the inputs of find_packages from a fixture tree and returns its packages. The files
// vector must arrive empty: facts start at index 0, and an entry already present would pair each
// file with another file's facts.
std::vector<sbom_package> packages_of(const std::vector<fixture_file>& tree, std::vector<app_file>& files,
                                      std::vector<size_t>& owner)
{
    std::vector<file_facts> facts;
    for (const fixture_file& f : tree) {
        // The size comes from strlen, so fixture content cannot hold a NUL byte. A file without
        // content counts as 0 bytes.
        files.push_back({f.name, native_path(), f.content ? strlen(f.content) : 0});
        file_facts facts_of;
        // Content reaches find_packages only if sbom_reads_content accepts the name, so a fixture
        // cannot supply text for a file that the name filter would skip.
        facts_of.captured = f.content != nullptr && sbom_reads_content(f.name);
        if (facts_of.captured)
            facts_of.content = f.content;
        // Pushed for each file, captured or not, to keep facts and files parallel by index.
        facts.push_back(facts_of);
    }
    return find_packages(files, facts, owner);
}

// Nested as deep as the bound allows, one level more, and far more: arrays
// and objects count alike.
void depth_rows()
{
    // Wraps a single 1 in the given number of brackets: two levels give [[1]] or {"a":{"a":1}}.
    // The 1 itself is not counted, and it keeps the innermost object valid JSON.
    auto nested = [](int levels, bool objects) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += objects ? "{\"a\":" : "[";
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += objects ? "}" : "]";
        return text;
    };
    struct row {
        int levels;
        bool objects, too_deep;
    };
    // The pairs at the limit and one past it pin the boundary exactly, so an off-by-one in either
    // direction fails a row.
    const row rows[] = {{json_depth_limit, false, false}, {json_depth_limit + 1, false, true},
                        {json_depth_limit, true, false},  {json_depth_limit + 1, true, true},
                        {1000000, false, true},           {1000000, true, true}};
    for (const row& r : rows) {
        bool too_deep = false;
        nlohmann::json value = parse_bounded_json<nlohmann::json>(nested(r.levels, r.objects), too_deep);
        // Both results must agree with the row: text within the limit has to parse, not merely
        // leave the flag unset, and text past it has to be discarded as well as flagged.
        check(too_deep == r.too_deep && value.is_discarded() == r.too_deep,
              std::to_string(r.levels) + (r.objects ? " objects" : " arrays") + " deep: too_deep " +
                  std::to_string(too_deep));
    }
    // Starts as true on purpose: the check passes only if the parser clears the flag itself when
    // the text is malformed but shallow.
    bool too_deep = true;
    check(parse_bounded_json<nlohmann::json>("{\"a\": ", too_deep).is_discarded() && !too_deep,
          "text that is no JSON is discarded, but not too deep");
}

void npm_rows()
{
    // Held in a named string because the tree keeps only its c_str() pointer, which must stay
    // valid until packages_of returns.
    const std::string deep_manifest =
        R"({"name": "deep", "version": "1.0.0", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Positions in this list are the file numbers used in the expected rows and the owner checks
    // below, so insert new files at the end or renumber those.
    std::vector<fixture_file> tree = {
        {u"app\\main.js", nullptr},
        {u"app\\node_modules\\plain\\package.json",
         R"({"name": "plain", "version": "1.2.3", "license": "MIT", "description": "a package"})"},
        {u"app\\node_modules\\plain\\index.js", nullptr},
        {u"app\\node_modules\\plain\\lib\\package.json", R"({"type": "module"})"},  // not a package's root
        {u"app\\node_modules\\plain\\node_modules\\inner\\package.json",
         R"({"name": "inner", "version": "0.1.0+build.5", "license": {"type": "ISC", "url": "http://x"}})"},
        {u"app\\node_modules\\plain\\node_modules\\inner\\inner.js", nullptr},
        {u"app\\node_modules\\@scope\\tool\\package.json",
         R"({"name": "@scope/tool", "version": "2.0.0", "licenses": [{"type": "MIT"}, {"type": "Apache-2.0"}]})"},
        {u"app\\node_modules\\@scope\\tool\\bin\\tool.js", nullptr},
        {u"app\\node_modules\\broken\\package.json", "{not json"},
        {u"app\\node_modules\\broken\\broken.js", nullptr},
        {u"app\\node_modules\\nameless\\package.json", R"({"version": "1.0.0"})"},
        {u"app\\node_modules\\.bin\\package.json", R"({"name": "dot-bin"})"},
        {u"app\\node_modules\\odd\\package.json", R"({"name": "odd", "license": "see LICENSE"})"},
        {u"app\\node_modules\\deep\\package.json", deep_manifest.c_str()},  // read as no manifest
    };
    std::vector<app_file> files;
    std::vector<size_t> owner;
    std::vector<sbom_package> packages = packages_of(tree, files, owner);
    struct expected {
        const char* purl;
        const char* group;
        const char* licence;
        std::vector<size_t> files;
    };
    // Order counts, as packages are compared by index. Files go to the innermost package: 4 and 5
    // lie under plain's folder but belong to inner. In the package URL "@" of a scope becomes %40
    // and "+" becomes %2B, and odd, which has no version, gets no "@" part. The nameless manifest
    // and the one under .bin yield no package.
    const expected rows[] = {
        {"pkg:npm/%40scope/tool@2.0.0", "@scope", "id:MIT|id:Apache-2.0", {6, 7}},
        {"pkg:npm/odd", "", "name:see LICENSE", {12}},
        {"pkg:npm/plain@1.2.3", "", "id:MIT", {1, 2, 3}},
        {"pkg:npm/inner@0.1.0%2Bbuild.5", "", "id:ISC", {4, 5}},
    };
    check(packages.size() == sizeof rows / sizeof rows[0], "npm: " + std::to_string(packages.size()) + " packages");
    // Bounded by both counts, so a wrong number of packages is reported by the check above without
    // reading past either array.
    for (size_t i = 0; i < packages.size() && i < sizeof rows / sizeof rows[0]; ++i) {
        const sbom_package& p = packages[i];
        check(p.purl == rows[i].purl && p.group == rows[i].group && shown(p.licence) == rows[i].licence &&
                  p.files == rows[i].files,
              "npm package " + std::to_string(i) + ": got " + p.purl + " group '" + p.group + "' licence '" +
                  shown(p.licence) + "' and " + std::to_string(p.files.size()) + " files");
    }
    // SIZE_MAX marks a file without an owner. The indices are main.js (0), broken.js (9), the .bin
    // manifest (11) and the too deeply nested manifest (13).
    check(owner[0] == SIZE_MAX && owner[9] == SIZE_MAX && owner[11] == SIZE_MAX && owner[13] == SIZE_MAX,
          "files outside any package (or in a broken one's folder) are owned by none");
    check(packages.size() > 2 && packages[2].description == "a package", "npm description");
}

// Covers Python distributions, where ownership follows the RECORD list and not the folder a file
// lies in.
void pypi_rows()
{
    // RECORD paths are relative to site-packages: "../../Scripts/foo.exe" climbs to
    // python\Scripts\foo.exe, file 5. The quoted entry tests a comma inside a path, and
    // /etc/passwd matches no file of the tree.
    std::vector<fixture_file> tree = {
        {u"python\\Lib\\site-packages\\Foo_Bar.baz-1.0.dist-info\\METADATA",
         "Metadata-Version: 2.4\r\nName: Foo_Bar.baz\r\nVersion: 1.0\r\nSummary: a distribution\r\n"
         "License-Expression: MIT OR Apache-2.0\r\nLicense: ignored\r\n\r\nLicense: in the body\r\n"},
        {u"python\\Lib\\site-packages\\Foo_Bar.baz-1.0.dist-info\\RECORD",
         "foo_bar/__init__.py,sha256=abc,10\n\"foo_bar/with,comma.py\",sha256=def,3\n"
         "../../Scripts/foo.exe,,\nFoo_Bar.baz-1.0.dist-info/RECORD,,\n/etc/passwd,,\n"},
        {u"python\\Lib\\site-packages\\foo_bar\\__init__.py", nullptr},
        {u"python\\Lib\\site-packages\\foo_bar\\with,comma.py", nullptr},
        {u"python\\Lib\\site-packages\\foo_bar\\not_recorded.py", nullptr},
        {u"python\\Scripts\\foo.exe", nullptr},
        {u"python\\Lib\\site-packages\\old-2.0.dist-info\\METADATA",
         "Name: old\nVersion: 2.0\nLicense: Permission is hereby granted, free of charge, to any person\n"
         "        obtaining a copy of this software\n"},
        {u"python\\Lib\\site-packages\\short-3.0.dist-info\\METADATA", "Name: short\nVersion: 3.0\nLicense: BSD\n"},
        {u"python\\Lib\\site-packages\\exact-1.dist-info\\METADATA",
         "Name: exact\nVersion: 1\nLicense-Expression: Not An Expression\nLicense: Zlib\n"},
        {u"python\\Lib\\site-packages\\unknown-0.1.dist-info\\METADATA", "Name: unknown\nVersion: 0.1\nLicense: UNKNOWN\n"},
    };
    std::vector<app_file> files;
    std::vector<size_t> owner;
    std::vector<sbom_package> packages = packages_of(tree, files, owner);
    struct expected {
        const char* purl;
        const char* licence;
        std::vector<size_t> files;
    };
    // Foo_Bar.baz is normalised to foo-bar-baz in the URL. It owns RECORD (1), which lists itself,
    // but not METADATA (0), which RECORD omits; the distributions without a RECORD own nothing. A
    // valid License-Expression wins over License, while the invalid one of "exact" falls back to
    // License, giving Zlib.
    const expected rows[] = {
        {"pkg:pypi/foo-bar-baz@1.0", "expr:MIT OR Apache-2.0", {1, 2, 3, 5}},
        {"pkg:pypi/exact@1", "id:Zlib", {}},
        {"pkg:pypi/old@2.0", "", {}},  // a licence's text is no name
        {"pkg:pypi/short@3.0", "name:BSD", {}},
        {"pkg:pypi/unknown@0.1", "", {}},  // what setuptools writes for none
    };
    check(packages.size() == sizeof rows / sizeof rows[0], "pypi: " + std::to_string(packages.size()) + " packages");
    for (size_t i = 0; i < packages.size() && i < sizeof rows / sizeof rows[0]; ++i) {
        const sbom_package& p = packages[i];
        check(p.purl == rows[i].purl && shown(p.licence) == rows[i].licence && p.files == rows[i].files,
              "pypi package " + std::to_string(i) + ": got " + p.purl + " licence '" + shown(p.licence) + "' and " +
                  std::to_string(p.files.size()) + " files");
    }
    check(owner[4] == SIZE_MAX, "a file RECORD does not list is owned by none");
}

void sha1_rows()
{
    struct row {
        std::string input;
        const char* digest;
    };
    const row rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Runs the whole table twice, first asking for the extensions and then without them, so both
    // ways must give the same digests.
    for (int extensions = 1; extensions >= 0; --extensions)
    for (const row& r : rows) {
        // The returned value only labels a failing row.
        bool used = sha1_use_extensions(extensions != 0);
        // In uneven slices, so that the block buffering is crossed.
        sha1_state s;
        sha1_init(&s);
        // Slices grow as 1, 3, 7, 15, 31, 63 and so on, with the last one cut to what is left:
        // "abc" goes in as 1 and 2 bytes. In the million-byte row the sixth slice covers bytes 57
        // to 119 and so straddles the 64-byte block boundary. Empty input makes no update call,
        // testing init followed directly by final.
        for (size_t at = 0, step = 1; at < r.input.size(); at += step, step = step * 2 + 1)
            sha1_update(&s, r.input.data() + at, std::min(step, r.input.size() - at));
        unsigned char d[20];
        sha1_final(&s, d);
        // Forty hex digits and a terminator. Each snprintf writes two digits and a NUL, which the
        // next one overwrites; the last NUL lands in text[40].
        char text[41];
        for (int i = 0; i < 20; ++i)
            snprintf(text + 2 * i, 3, "%02x", d[i]);
        check(std::string(text) == r.digest, "SHA-1 of " + std::to_string(r.input.size()) + " bytes" +
                                                 (used ? " (extensions)" : "") + ": " + text);
    }
}

}  // namespace

int main()
{
    licence_rows();
    depth_rows();
    npm_rows();
    pypi_rows();
    sha1_rows();
    // Comes last because the result has to take in the checks of all the tables above.
    return table_result();
}
