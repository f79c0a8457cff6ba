// The packed command's words; see command_words.h.
#include "command_words.h"

#include "formats/build_settings_layout.h"
#include "name_rules.h"
#include "platform.h"

namespace {

bool is_blank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

command_placeholder placeholder_at(const std::u16string& word, size_t at, size_t& length)
{
    // The launcher's own reader takes UTF-16LE bytes; pass the units so.
    std::vector<unsigned char> bytes;
    for (char16_t unit : word) {
        bytes.push_back((unsigned char)(unit & 0xFF));
        bytes.push_back((unsigned char)(unit >> 8));
    }
    return command_placeholder_at(bytes.data(), word.size(), at, &length);
}

}  // namespace

std::vector<std::u16string> split_command(const std::u16string& text)
{
    std::vector<std::u16string> words;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && is_blank(text[at]))
            ++at;
        if (at == text.size())
            return words;
        std::u16string word;
        bool quoted = false;
        while (at < text.size() && (quoted || !is_blank(text[at]))) {
            if (text[at] == u'\\') {
                size_t backslashes = 0;
                for (; at < text.size() && text[at] == u'\\'; ++at)
                    ++backslashes;
                bool quote_follows = at < text.size() && text[at] == u'"';
                word.append(quote_follows ? backslashes / 2 : backslashes, u'\\');
                if (quote_follows && backslashes % 2 == 1) {
                    word += u'"';
                    ++at;
                }
            } else if (text[at] == u'"') {
                // A quote inside quotes followed by another is a literal
                // quote; otherwise it opens or closes.
                if (quoted && at + 1 < text.size() && text[at + 1] == u'"') {
                    word += u'"';
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
            } else {
                word += text[at++];
            }
        }
        words.push_back(word);
    }
}

std::string command_problem(const std::vector<std::u16string>& words, std::u16string& program)
{
    if (words.empty())
        return "the command is empty";
    if (words.size() > BUILD_SETTINGS_WORD_LIMIT)
        return "the command has more than " + std::to_string(BUILD_SETTINGS_WORD_LIMIT) + " words";
    for (size_t w = 0; w < words.size(); ++w) {
        const std::u16string& word = words[w];
        if (word.size() > BUILD_SETTINGS_WORD_UNIT_LIMIT || word.find(u'\0') != std::u16string::npos)
            return "the command's word " + std::to_string(w + 1) + " is longer than " +
                   std::to_string(BUILD_SETTINGS_WORD_UNIT_LIMIT) + " UTF-16 units or holds a zero character";
        for (size_t at = 0; at < word.size(); ++at) {
            size_t length = 0;
            command_placeholder kind = placeholder_at(word, at, length);
            if (kind == COMMAND_UNKNOWN)
                return "unknown placeholder " + utf8_from_utf16(word.substr(at, length)) + " in the command's word " +
                       std::to_string(w + 1) + " (known: {APP}, {LAUNCHER}, {LAUNCHER_DIR})";
            if (kind != COMMAND_TEXT)
                at += length - 1;
        }
    }
    const std::u16string& first = words[0];
    size_t length = 0;
    const char* shape = "the command's first word must name a program inside the application as {APP}\\NAME.exe";
    if (placeholder_at(first, 0, length) != COMMAND_APP || length >= first.size() || first[length] != u'\\')
        return shape;
    program = first.substr(length + 1);
    for (size_t at = 0; at < program.size(); ++at)
        if (placeholder_at(program, at, length) != COMMAND_TEXT)
            return shape;
    std::string problem = entry_name_problem(program);
    if (!problem.empty())
        return "the command's program '" + utf8_from_utf16(program) + "': " + problem;
    if (ends_with_folded(program, u".CMD") || ends_with_folded(program, u".BAT"))
        return "the command's program '" + utf8_from_utf16(program) +
               "' is a batch file: the command interpreter reads its command line again by rules of its own, so "
               "arguments could become commands; pack cmd.exe's work as a program, or start the batch file from a "
               "program of your own";
    if (!ends_with_folded(program, u".EXE"))
        return "the command's program '" + utf8_from_utf16(program) + "' is not a program (.exe)";
    return "";
}

std::u16string shown_command(const std::vector<std::u16string>& words)
{
    std::u16string line;
    for (const std::u16string& word : words) {
        // The program's path is always quoted, as the launcher puts it.
        bool first = line.empty();
        if (!first)
            line += u' ';
        if (!first && !word.empty() && word.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
            line += word;
            continue;
        }
        line += u'"';
        size_t backslashes = 0;
        for (char16_t unit : word) {
            if (unit == u'\\') {
                ++backslashes;
                continue;
            }
            line.append(unit == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
            backslashes = 0;
            line += unit;
        }
        line.append(2 * backslashes, u'\\');
        line += u'"';
    }
    return line;
}
