// Names and texts a launcher can use; see name_rules.h.
#include "name_rules.h"

#include "platform.h"
#include "paths/template_rule.h"

#include <algorithm>
#include <unordered_map>

namespace {

char16_t fold_unit(char16_t u)
{
    if (u >= u'a' && u <= u'z')
        return u - 0x20;
    if ((u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) ||
        (u >= 0x430 && u <= 0x44F))
        return u - 0x20;
    if (u == 0xFF)
        return 0x178;
    if (u >= 0x450 && u <= 0x45F)
        return u - 0x50;
    if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x17F) {
        // Pairs: upper case even below 0x138 and from 0x14A, odd in between.
        bool odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        bool is_lower = odd_upper ? (u % 2 == 0) : (u % 2 == 1);
        return is_lower ? u - 1 : u;
    }
    return u;
}

std::string quoted(const std::u16string& text)
{
    return "'" + utf8_from_utf16(text) + "'";
}

bool is_device_name(const std::u16string& component)
{
    // The system treats these as devices whatever follows the first dot,
    // and ignores spaces before it.
    std::u16string base = fold_case(component.substr(0, component.find(u'.')));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    static const char16_t* const plain[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"};
    for (const char16_t* name : plain)
        if (base == name)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)) {
        char16_t digit = base[3];
        return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

bool is_short_name_unit(char16_t u)
{
    if (u >= 0x80 || u <= u' ')
        return false;
    static const std::u16string not_allowed = u"\"*+,./:;<=>?[\\]|";
    return not_allowed.find(u) == std::u16string::npos;
}

// base and extension of a name as an 8.3 name would split it.
void split_extension(const std::u16string& name, std::u16string& base, std::u16string& extension)
{
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0) {
        base = name;
        extension.clear();
    } else {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
}

bool is_plain_short_name(const std::u16string& name)
{
    std::u16string base, extension;
    split_extension(name, base, extension);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || (name.back() == u'.'))
        return false;
    for (char16_t u : base + extension)
        if (!is_short_name_unit(u))
            return false;
    return true;
}

// "PREFIX~N.EXT": the generated form; gives the folded prefix and extension.
bool is_generated_form(const std::u16string& name, std::u16string& prefix, std::u16string& extension)
{
    if (!is_plain_short_name(name))
        return false;
    std::u16string base;
    split_extension(fold_case(name), base, extension);
    size_t tilde = base.find(u'~');
    if (tilde == std::u16string::npos || tilde == 0 || tilde + 1 == base.size())
        return false;
    for (size_t i = tilde + 1; i < base.size(); ++i)
        if (base[i] < u'0' || base[i] > u'9')
            return false;
    prefix = base.substr(0, tilde);
    return true;
}

// The units the system starts a generated short name with, and its
// extension: letters folded, spaces and dots dropped, other units that an
// 8.3 name cannot hold turned into '_'.
void short_name_stem(const std::u16string& name, std::u16string& stem, std::u16string& extension)
{
    std::u16string base, ext;
    split_extension(fold_case(name), base, ext);
    stem.clear();
    extension.clear();
    for (char16_t u : base)
        if (u != u' ' && u != u'.')
            stem += is_short_name_unit(u) ? u : u'_';
    for (char16_t u : ext)
        if (u != u' ' && extension.size() < 3)
            extension += is_short_name_unit(u) ? u : u'_';
}

}  // namespace

std::u16string fold_case(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& u : out)
        u = fold_unit(u);
    return out;
}

std::string component_problem(const std::u16string& component)
{
    if (component.empty())
        return "empty path component";
    if (component == u"." || component == u"..")
        return quoted(component) + " path component could leave the target directory";
    for (char16_t u : component) {
        if (u == 0)
            return "name contains a zero character";
        if (u == u'\\' || u == u'/')
            return "file name contains a path separator";
        if (u < 32 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'|' || u == u'?' || u == u'*')
            return "name contains a character Windows does not allow in file names (<>:\"|?* or a control character)";
    }
    if (component.back() == u'.' || component.back() == u' ')
        return "name ends in a dot or space, which Windows drops";
    if (is_device_name(component))
        return quoted(component) + " is a reserved device name on Windows";
    return std::string();
}

std::string entry_name_problem(const std::u16string& name)
{
    if (name.empty())
        return "empty name";
    if (name.size() > max_entry_name_units)
        return "name is " + std::to_string(name.size()) + " UTF-16 units long; the launcher holds at most " +
               std::to_string(max_entry_name_units);
    if (name[0] == u'\\' || (name.size() >= 2 && name[1] == u':'))
        return "absolute path or drive letter; the name must be relative to the application directory";
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::string problem = component_problem(name.substr(start, end == std::u16string::npos ? end : end - start));
        if (!problem.empty() || end == std::u16string::npos)
            return problem;
        start = end + 1;
    }
}

std::string directory_clash(const std::vector<std::u16string>& names, size_t& first, size_t& other)
{
    // Each folded name's first two places, in one pass (a directory may hold
    // many thousands of entries); the pair named is the earliest entry that
    // has a twin, with its first twin.
    const size_t none = names.size();
    std::unordered_map<std::u16string, std::pair<size_t, size_t>> places;
    for (size_t i = 0; i < names.size(); ++i) {
        auto inserted = places.emplace(fold_case(names[i]), std::make_pair(i, none));
        if (!inserted.second && inserted.first->second.second == none)
            inserted.first->second.second = i;
    }
    size_t twin_of = none, twin = none;
    for (const auto& place : places)
        if (place.second.second != none && place.second.first < twin_of) {
            twin_of = place.second.first;
            twin = place.second.second;
        }
    if (twin_of != none) {
        first = twin_of;
        other = twin;
        return "another entry of this directory has the same name but for case (" + quoted(names[twin]) +
               "); Windows cannot hold both";
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::u16string prefix, extension;
        if (!is_generated_form(names[i], prefix, extension))
            continue;
        for (size_t j = 0; j < names.size(); ++j) {
            if (j == i || is_plain_short_name(names[j]))
                continue;
            std::u16string stem, ext;
            short_name_stem(names[j], stem, ext);
            if (stem.compare(0, prefix.size(), prefix) == 0 && ext == extension) {
                first = i;
                other = j;
                return "has the form of the short 8.3 name that Windows may give " + quoted(names[j]) +
                       " in the same directory; one could be opened for the other";
            }
        }
    }
    return std::string();
}

std::string template_problem(const std::u16string& path_template, const std::u16string& company,
                             const std::u16string& product, const std::u16string& version, size_t& shortest)
{
    // The fewest units each placeholder yields: a folder is at least a
    // drive ("C:\"), a number at least one digit. A placeholder that would
    // yield nothing fails the launcher's expansion, so a text it names must
    // not be empty.
    struct placeholder {
        const char16_t* name;
        size_t fewest;
        const std::u16string* text;
    } const known[] = {{u"TEMP", 3, nullptr},         {u"PROGRAM", 1, nullptr},
                       {u"PROGRAM_BASE", 1, nullptr}, {u"PROGRAM_DIR", 3, nullptr},
                       {u"PID", 1, nullptr},          {u"HOME", 3, nullptr},
                       {u"CACHE_DIR", 3, nullptr},    {u"COMPANY", company.size(), &company},
                       {u"PRODUCT", product.size(), &product}, {u"VERSION", version.size(), &version},
                       {u"TIME", 1, nullptr}};
    if (path_template.empty())
        return "the target directory template is empty";
    shortest = 0;
    bool inside = false;
    std::u16string name;
    for (char16_t u : path_template) {
        if (u == u'{') {
            inside = true;
            name.clear();
        } else if (u == u'}') {
            if (!inside)
                return "the target directory template has a '}' outside a placeholder";
            std::u16string folded = fold_case(name);
            const placeholder* found = nullptr;
            for (const placeholder& p : known)
                if (folded == p.name)
                    found = &p;
            if (!found)
                return "the target directory template names an unknown placeholder {" + utf8_from_utf16(name) + "}";
            if (found->text != nullptr && found->text->empty())
                return "the target directory template uses {" + utf8_from_utf16(name) +
                       "}, whose text is empty: a launcher could never expand it";
            shortest += found->fewest;
            inside = false;
        } else if (inside) {
            name += u;
        } else {
            ++shortest;
        }
    }
    const char16_t* texts[3] = {company.c_str(), product.c_str(), version.c_str()};
    unsigned folders = 0;
    switch (check_template_rule(path_template.c_str(), texts, &folders)) {
    case template_rule_dot_component:
        return "the target directory template has a component of dots and spaces alone (such as '.' or '..')";
    case template_rule_placeholder_folder:
        return "the target directory template names the folder of a placeholder itself or one above it: a launch "
               "would empty and delete it";
    case template_rule_root:
        return "the target directory template names the root of a drive or share";
    case template_rule_ok:
        break;
    }
    return std::string();
}
