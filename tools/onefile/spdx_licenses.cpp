// SPDX identifiers and expressions; see spdx_licenses.h.
#include "spdx_licenses.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <vector>

extern "C" const char onefile_spdx_licenses[], onefile_spdx_licenses_end[];
extern "C" const char onefile_spdx_deprecated[], onefile_spdx_deprecated_end[];
extern "C" const char onefile_spdx_exceptions[], onefile_spdx_exceptions_end[];

namespace {

std::string folded(const std::string& text)
{
    // tolower is undefined for a negative char, hence the cast to unsigned char.
    std::string out = text;
    for (char& c : out)
        c = (char)tolower((unsigned char)c);
    return out;
}

// Folded identifier -> the list's spelling.
struct spdx_lists {
    std::map<std::string, std::string> licences, exceptions;
    spdx_lists()
    {
        add(licences, onefile_spdx_licenses, onefile_spdx_licenses_end);
        add(licences, onefile_spdx_deprecated, onefile_spdx_deprecated_end);
        add(exceptions, onefile_spdx_exceptions, onefile_spdx_exceptions_end);
    }
    // Parsing runs without exceptions: malformed text gives a discarded value, which is not an
    // array, and the map stays as it was. Where two entries fold alike, the later one's spelling
    // stays.
    static void add(std::map<std::string, std::string>& into, const char* begin, const char* end)
    {
        nlohmann::json list = nlohmann::json::parse(begin, end, nullptr, false);
        if (!list.is_array())
            return;
        for (const nlohmann::json& id : list)
            if (id.is_string())
                into[folded(id.get<std::string>())] = id.get<std::string>();
    }
};

const spdx_lists& lists()
{
    // Built on the first call; C++ guarantees a single construction even if threads arrive
    // together.
    static const spdx_lists instance;
    return instance;
}

bool id_character(char c)
{
    return isalnum((unsigned char)c) || c == '-' || c == '.';
}

// Tokens: "(", ")", "+" right after an identifier, operators and idstrings.
bool tokenise(const std::string& text, std::vector<std::string>& tokens)
{
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '(' || c == ')') {
            tokens.emplace_back(1, c);
            ++i;
        } else if (id_character(c) || c == ':') {
            // A colon stays inside the token, so that "DocumentRef-y:LicenseRef-x" reaches
            // licence_reference whole.
            size_t start = i;
            while (i < text.size() && (id_character(text[i]) || text[i] == ':'))
                ++i;
            tokens.push_back(text.substr(start, i - start));
            // "MIT+" gives "MIT" and "+". In "MIT +" the plus starts a token of its own and the
            // text is refused.
            if (i < text.size() && text[i] == '+') {
                tokens.emplace_back("+");
                ++i;
            }
        } else {
            return false;
        }
    }
    return !tokens.empty();
}

bool idstring(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!id_character(c))
            return false;
    return true;
}

// "LicenseRef-x" or "DocumentRef-y:LicenseRef-x".
bool licence_reference(const std::string& token)
{
    std::string rest = token;
    if (rest.compare(0, 12, "DocumentRef-") == 0) {
        // In "DocumentRef-y:LicenseRef-x" the colon is at 13, so the name is the one character
        // from 12. An empty name is refused by idstring.
        size_t colon = rest.find(':');
        if (colon == std::string::npos || !idstring(rest.substr(12, colon - 12)))
            return false;
        rest = rest.substr(colon + 1);
    }
    return rest.compare(0, 11, "LicenseRef-") == 0 && idstring(rest.substr(11));
}

// Recursive descent with one method per binding strength. A method that returns false may already
// have advanced `at` and added to `out`, so neither is of use after a failure. The tokens are held
// by reference and must outlive the parser.
struct parser {
    const std::vector<std::string>& tokens;
    size_t at = 0;
    std::string out;

    bool peek(const char* token) const { return at < tokens.size() && tokens[at] == token; }

    bool simple()
    {
        if (at >= tokens.size())
            return false;
        const std::string& token = tokens[at];
        if (licence_reference(token)) {
            out += token;
            ++at;
            return true;
        }
        std::string id = token.find(':') == std::string::npos ? spdx_licence_id(token) : "";
        if (id.empty())
            return false;
        out += id;
        ++at;
        if (peek("+")) {
            out += "+";
            ++at;
        }
        if (peek("WITH")) {
            ++at;
            // A missing word after WITH and an unknown exception both end up as end(), and so fail
            // alike.
            auto e = at < tokens.size() ? lists().exceptions.find(folded(tokens[at])) : lists().exceptions.end();
            if (e == lists().exceptions.end())
                return false;
            out += " WITH " + e->second;
            ++at;
        }
        return true;
    }

    bool primary()
    {
        if (peek("(")) {
            ++at;
            out += "(";
            if (!any() || !peek(")"))
                return false;
            ++at;
            out += ")";
            return true;
        }
        return simple();
    }

    bool conjunction()
    {
        if (!primary())
            return false;
        while (peek("AND")) {
            ++at;
            out += " AND ";
            if (!primary())
                return false;
        }
        return true;
    }

    // The loosest level: "MIT OR ISC AND Zlib" is read here as MIT, then the conjunction "ISC AND
    // Zlib".
    bool any()
    {
        if (!conjunction())
            return false;
        while (peek("OR")) {
            ++at;
            out += " OR ";
            if (!conjunction())
                return false;
        }
        return true;
    }
};

}  // namespace

std::string spdx_licence_id(const std::string& text)
{
    auto found = lists().licences.find(folded(text));
    return found == lists().licences.end() ? std::string() : found->second;
}

bool spdx_expression(const std::string& text, std::string& normalised)
{
    std::vector<std::string> tokens;
    if (!tokenise(text, tokens))
        return false;
    parser p{tokens};
    // Tokens left over make the text invalid: "MIT ISC" parses as MIT and stops at 1 of 2.
    // `normalised` is written only after this test.
    if (!p.any() || p.at != tokens.size())
        return false;
    normalised = p.out;
    return true;
}

bool spdx_expression_has_references(const std::string& expression)
{
    return expression.find("LicenseRef-") != std::string::npos ||
           expression.find("DocumentRef-") != std::string::npos;
}
