// Names and texts a launcher can use; see name_rules.h.
#include "name_rules.h"

#include "messages.h"
#include "platform.h"
#include "paths/template_grammar.h"
#include "paths/template_rule.h"
#include "payload/entry_names.h"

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
    return "'" + shown_text(text) + "'";
}

bool is_short_name_unit(char16_t u)
{
    if (u >= 0x80 || u <= u' ')
        return false;
    switch (u) {
    case u'"': case u'*': case u'+': case u',': case u'.': case u'/': case u':': case u';': case u'<':
    case u'=': case u'>': case u'?': case u'[': case u'\\': case u']': case u'|':
        return false;
    default:
        return true;
    }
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

}  // namespace

bool is_plain_short_name(const std::u16string& name)
{
    if (name.size() > 12)  // "NAMENAME.EXT" at most
        return false;
    std::u16string base, extension;
    split_extension(name, base, extension);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || (name.back() == u'.'))
        return false;
    for (char16_t u : base + extension)
        if (!is_short_name_unit(u))
            return false;
    return true;
}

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

namespace {

// The units the system starts a generated short name with, and its
// extension: letters folded, spaces and dots dropped, other units that an
// 8.3 name cannot hold turned into '_'.
void short_name_stem(const std::u16string& name, std::u16string& stem, std::u16string& extension,
                     size_t longest = std::u16string::npos)
{
    size_t dot = name.rfind(u'.');
    size_t base_end = dot == std::u16string::npos || dot == 0 ? name.size() : dot;
    stem.clear();
    extension.clear();
    for (size_t i = 0; i < base_end && stem.size() < longest; ++i) {
        char16_t u = name[i];
        if (u != u' ' && u != u'.')
            stem += is_short_name_unit(u) ? fold_unit(u) : u'_';
    }
    for (size_t i = base_end + 1; i < name.size() && base_end < name.size() && extension.size() < 3; ++i) {
        char16_t u = name[i];
        if (u != u' ')
            extension += is_short_name_unit(u) ? fold_unit(u) : u'_';
    }
}

}  // namespace

std::u16string generated_prefix_of(const std::u16string& name, std::u16string& extension)
{
    std::u16string stem;
    short_name_stem(name, stem, extension, 6);
    return stem;
}

std::u16string fold_case(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& u : out)
        u = fold_unit(u);
    return out;
}

bool ends_with_folded(const std::u16string& name, const std::u16string& suffix)
{
    return name.size() >= suffix.size() && fold_case(name.substr(name.size() - suffix.size())) == suffix;
}

namespace {

// The text for a fault of the shared rules (payload/entry_names.h).
std::string fault_text(entry_name_fault fault, const std::u16string& component, size_t length)
{
    switch (fault) {
    case ENTRY_NAME_OK:
        return std::string();
    case ENTRY_NAME_EMPTY:
        return "empty name";
    case ENTRY_NAME_TOO_LONG:
        return "name is " + std::to_string(length) + " UTF-16 units long; the launcher holds at most " +
               std::to_string(max_entry_name_units);
    case ENTRY_NAME_ABSOLUTE:
        return "absolute path or drive letter; the name must be relative to the application directory";
    case ENTRY_NAME_EMPTY_COMPONENT:
        return "empty path component";
    case ENTRY_NAME_DOT_COMPONENT:
        return quoted(component) + " path component could leave the target directory";
    case ENTRY_NAME_ZERO_UNIT:
        return "name contains a zero character";
    case ENTRY_NAME_SLASH:
        return "file name contains a path separator";
    case ENTRY_NAME_FORBIDDEN_UNIT:
        return "name contains a character Windows does not allow in file names (<>:\"|?* or a control character)";
    case ENTRY_NAME_TRAILING_DOT:
        return "name ends in a dot or space, which Windows drops";
    case ENTRY_NAME_DEVICE:
        return quoted(component) + " is a reserved device name on Windows";
    }
    return "bad name";
}

const entry_unit* units(const std::u16string& text)
{
    return reinterpret_cast<const entry_unit*>(text.data());
}

}  // namespace

std::string component_problem(const std::u16string& component)
{
    if (component.find(u'\\') != std::u16string::npos)
        return "file name contains a path separator";
    if (component.empty())
        return "empty path component";
    entry_name_fault fault = check_entry_component(units(component), component.size());
    return fault_text(fault, component, component.size());
}

std::string entry_name_problem(const std::u16string& name)
{
    size_t at = 0, count = 0;
    entry_name_fault fault = check_entry_name(units(name), name.size(), &at, &count);
    return fault_text(fault, name.substr(at, count), name.size());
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
            std::u16string long_extension;
            if (generated_prefix_of(names[j], long_extension) == prefix && long_extension == extension) {
                first = i;
                other = j;
                return "has the form of the short 8.3 name that Windows may give " + quoted(names[j]) +
                       " in the same directory; one could be opened for the other";
            }
        }
    }
    return std::string();
}

namespace {

// The folder names a template gives, as far as they are known when packing:
// its literal units and the texts put in. A folder of known units alone
// must be a name Windows can hold; in one with a run-time value ({PID},
// {TEMP}, ...) each known unit must be one a name may hold. Trailing dots
// and spaces are not faults here: the launcher drops them, as the system
// does, when it makes the expansion a full path.
std::string template_folder_problem(const std::u16string& path_template, const std::u16string* const given[3])
{
    const int literal = -1, run_time = 3;
    struct piece {
        char16_t unit;
        int source;            // literal, a template_text, or run_time
        std::u16string shown;  // as the message writes it
    };
    std::vector<piece> pieces;
    template_scan scan = {};
    for (size_t i = 0; i < path_template.size(); ++i) {
        char16_t u = path_template[i];
        template_token token = read_template_unit(&scan, u);
        if (token == TEMPLATE_LITERAL) {
            pieces.push_back({u, literal, std::u16string(1, u)});
        } else if (token == TEMPLATE_PLACEHOLDER && scan.row->kind == PLACEHOLDER_KIND_TEXT) {
            for (char16_t t : *given[scan.row->text])
                pieces.push_back({t, (int)scan.row->text, std::u16string(1, t)});
        } else if (token == TEMPLATE_PLACEHOLDER) {
            pieces.push_back({0, run_time, path_template.substr(scan.open, i + 1 - scan.open)});
        }
    }
    // A drive ("C:\x", "C:x") is no folder name.
    auto is_letter = [](char16_t u) { return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'); };
    size_t start = pieces.size() >= 2 && pieces[0].source != run_time && pieces[1].source != run_time &&
                           is_letter(pieces[0].unit) && pieces[1].unit == u':'
                       ? 2
                       : 0;
    static const char* const options[3] = {"--company", "--product", "--version"};
    for (size_t end = start; end <= pieces.size(); ++end) {
        if (end < pieces.size() &&
            (pieces[end].source == run_time || (pieces[end].unit != u'\\' && pieces[end].unit != u'/')))
            continue;
        std::u16string name, shown;
        bool known = true, texts[3] = {false, false, false};
        std::string problem;
        for (size_t i = start; i < end; ++i) {
            shown += pieces[i].shown;
            if (pieces[i].source == run_time) {
                known = false;
                continue;
            }
            name += pieces[i].unit;
            if (pieces[i].source != literal)
                texts[pieces[i].source] = true;
            // A unit no name may hold, whatever a run puts beside it.
            entry_unit unit = (entry_unit)pieces[i].unit;
            if (problem.empty() && check_entry_component(&unit, 1) == ENTRY_NAME_FORBIDDEN_UNIT)
                problem = component_problem(name.substr(name.size() - 1));
        }
        start = end + 1;
        while (known && !name.empty() && (name.back() == u'.' || name.back() == u' '))
            name.pop_back();
        if (problem.empty() && known && !name.empty())
            problem = component_problem(name);
        if (problem.empty())
            continue;
        std::string change;
        for (int t = 0; t < 3; ++t)
            if (texts[t])
                change += std::string(options[t]) + ", ";
        return "the target directory template gives the folder name " + quoted(shown) +
               ", which Windows cannot make (" + problem + "); change " +
               (change.empty() ? std::string("--template") : change.substr(0, change.size() - 2) + " or --template");
    }
    return std::string();
}

}  // namespace

std::string template_problem(const std::u16string& path_template, const std::u16string& company,
                             const std::u16string& product, const std::u16string& version, size_t& shortest)
{
    // A placeholder that would yield nothing fails the launcher's
    // expansion, so a text it names must not be empty.
    const std::u16string* given[3] = {&company, &product, &version};
    if (path_template.empty())
        return "the target directory template is empty";
    shortest = 0;
    template_scan scan = {};
    for (char16_t u : path_template) {
        switch (read_template_unit(&scan, u)) {
        case TEMPLATE_NAME_UNIT:
            break;
        case TEMPLATE_LITERAL:
            ++shortest;
            break;
        case TEMPLATE_STRAY_CLOSE:
            return "the target directory template has a '}' outside a placeholder";
        case TEMPLATE_LONG_NAME:
            return "the target directory template has a placeholder name of " +
                   std::to_string(PLACEHOLDER_NAME_CAPACITY) +
                   " UTF-16 units or more: a launcher could never expand it";
        case TEMPLATE_PLACEHOLDER: {
            std::string name = utf8_from_utf16(path_template.substr(scan.open + 1, scan.name_length));
            const placeholder_row* row = scan.row;
            if (row == nullptr)
                return "the target directory template names an unknown placeholder {" + name + "}";
            bool text = row->kind == PLACEHOLDER_KIND_TEXT;
            if (text && given[row->text]->empty())
                return "the target directory template uses {" + name +
                       "}, whose text is empty: a launcher could never expand it";
            shortest += text ? given[row->text]->size() : row->fewest;
            break;
        }
        }
    }
    // The launcher would drop the open name and use what is before it.
    if (scan.inside)
        return "the target directory template has a '{' without its '}': close the placeholder's name, or leave "
               "the '{' out";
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
    return template_folder_problem(path_template, given);
}

std::string version_problem(const std::u16string& version)
{
    const std::string want = "; give one to four numbers of 0..65535 with dots between, such as 2.1.0";
    size_t numbers = 0;
    for (size_t at = 0;;) {
        size_t end = version.find(u'.', at);
        if (end == std::u16string::npos)
            end = version.size();
        std::u16string part = version.substr(at, end - at);
        if (part.empty())
            return (version.empty() ? "an empty version" : "a version with an empty number") + want;
        unsigned long value = 0;
        for (char16_t u : part) {
            if (u < u'0' || u > u'9')
                return "a version that is not numbers" + want;
            value = value * 10 + (u - u'0');
            if (value > 65535)
                return "a number in the version above 65535" + want;
        }
        if (++numbers > 4)
            return "more than four numbers in the version" + want;
        if (end == version.size())
            return "";
        at = end + 1;
    }
}
