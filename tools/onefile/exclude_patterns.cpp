// pack --exclude's patterns; see exclude_patterns.h.
#include "exclude_patterns.h"

#include "name_rules.h"

namespace {

std::u16string normalised(const std::u16string& pattern)
{
    std::u16string p = pattern;
    for (char16_t& u : p)
        if (u == u'/')
            u = u'\\';
    return fold_case(p);
}

// The set at p[at] ('[' there); sets `end` past its ']'. False for a '['
// without its ']'.
bool set_matches(const std::u16string& p, size_t at, char16_t unit, size_t& end, bool& matches)
{
    size_t i = at + 1;
    bool negated = i < p.size() && (p[i] == u'!' || p[i] == u'^');
    if (negated)
        ++i;
    bool found = false;
    for (bool first = true; i < p.size() && (first || p[i] != u']'); first = false) {
        char16_t low = p[i], high = p[i];
        if (i + 2 < p.size() && p[i + 1] == u'-' && p[i + 2] != u']') {
            high = p[i + 2];
            i += 3;
        } else {
            ++i;
        }
        found = found || (unit >= low && unit <= high);
    }
    if (i >= p.size())
        return false;
    end = i + 1;
    matches = found != negated;
    return true;
}

// One token of the pattern, at p[i] and not a '*': whether it matches
// `unit`, and its length (a set's, or 1; a '[' without its ']' is a plain
// unit).
bool token_matches(const std::u16string& p, size_t i, char16_t unit, size_t& length)
{
    length = 1;
    if (p[i] == u'?')
        return unit != u'\\';
    size_t end;
    bool matches;
    if (p[i] == u'[' && set_matches(p, i, unit, end, matches)) {
        length = end - i;
        return matches && unit != u'\\';
    }
    return unit == p[i];
}

// The whole of `text` against the whole of `p`, over a table of the
// pattern's positions against the text's (no backtracking, so "**" costs
// the same however often it stands).
bool glob_matches(const std::u16string& p, const std::u16string& text)
{
    // reach[j]: the pattern read so far matches text[0..j).
    std::vector<char> reach(text.size() + 1, 0), next(text.size() + 1, 0);
    reach[0] = 1;
    for (size_t i = 0; i < p.size();) {
        size_t step = 1;
        if (p[i] == u'*' && i + 1 < p.size() && p[i + 1] == u'*') {
            // "**": any run; "**\" also none at all, so "a\**\b" matches "a\b".
            char any = 0;
            for (size_t j = 0; j <= text.size(); ++j)
                next[j] = any = (char)(any || reach[j]);
            step = 2;
            if (i + 2 < p.size() && p[i + 2] == u'\\') {
                for (size_t j = text.size(); j > 0; --j)
                    next[j] = (char)(reach[j] || (next[j - 1] && text[j - 1] == u'\\'));
                next[0] = reach[0];
                step = 3;
            }
        } else if (p[i] == u'*') {
            for (size_t j = 0; j <= text.size(); ++j)
                next[j] = (char)(reach[j] || (j > 0 && next[j - 1] && text[j - 1] != u'\\'));
        } else {
            next[0] = 0;
            for (size_t j = 1; j <= text.size(); ++j)
                next[j] = (char)(reach[j - 1] && token_matches(p, i, text[j - 1], step));
            token_matches(p, i, u'\0', step);
        }
        reach.swap(next);
        i += step;
    }
    return reach[text.size()] != 0;
}

}  // namespace

std::string exclude_pattern_problem(const std::u16string& pattern)
{
    if (pattern.empty())
        return "an empty pattern";
    for (size_t i = 0; i < pattern.size(); ++i) {
        size_t end;
        bool matches;
        if (pattern[i] == u'[') {
            if (!set_matches(pattern, i, u'\0', end, matches))
                return "a '[' without its ']'";
            i = end - 1;
        }
    }
    return "";
}

bool excluded(const std::vector<std::u16string>& patterns, const std::u16string& relative_path, bool directory)
{
    std::u16string path = fold_case(relative_path);
    size_t cut = path.rfind(u'\\');
    std::u16string last = cut == std::u16string::npos ? path : path.substr(cut + 1);
    for (const std::u16string& given : patterns) {
        std::u16string p = normalised(given);
        bool folders_only = !p.empty() && p.back() == u'\\';
        while (!p.empty() && p.back() == u'\\')
            p.pop_back();
        if (folders_only && !directory)
            continue;
        bool anchored = p.find(u'\\') != std::u16string::npos;
        while (!p.empty() && p[0] == u'\\')
            p.erase(0, 1);
        if (p.empty())
            continue;
        if (anchored ? glob_matches(p, path) : glob_matches(p, last))
            return true;
    }
    return false;
}
