// The settings resource: the launcher's parser (formats/build_settings_layout.h)
// against onefile's writer (settings_resource), the command's words and
// their placeholders included.
//   1. The parser accepts only what the writer produces: an accepted input
//      is, byte for byte, what the writer makes of the texts, flags and
//      words read (a version 1 resource: the same in version 2, no words),
//      and the progress window's fields (version 3).
//   2. What the writer makes of any texts (no zero unit, within the limit,
//      a template) and any command onefile pack accepts, the parser
//      accepts, with the same texts, flags and words.
//   3. The parser never accepts data at an odd address (the texts are used
//      in place as 16-bit units).
#include "formats/build_settings_layout.h"
#include "resources.h"
#include "harness_support.h"

#include <string.h>
#include <vector>

// The view's texts point into the data; their units read as the launcher
// reads them, 16 bits each, whatever wchar_t is here.
static std::u16string text_at(const wchar_t *text)
{
    const unsigned char *bytes = (const unsigned char *)text;
    std::u16string units;
    for (size_t i = 0; bytes[2 * i] != 0 || bytes[2 * i + 1] != 0; ++i) {
        units += (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return units;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 1. An exactly sized copy (a read past it is a finding), at an even
    // address as the resource is.
    unsigned char *copy = (unsigned char *)malloc(size > 0 ? size : 1);
    memcpy(copy, data, size);
    build_settings_view view;
    if (parse_build_settings(copy, size, &view)) {
        settings_texts s;
        s.path_template = text_at(view.texts[0]);
        s.company = text_at(view.texts[1]);
        s.product = text_at(view.texts[2]);
        s.version = text_at(view.texts[3]);
        s.program_module = (view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0;
        s.keep_children = (view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0;
        s.cache = (view.flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
        s.progress = (view.flags & BUILD_SETTINGS_FLAG_PROGRESS) != 0;
        s.splash_no_bar = (view.flags & BUILD_SETTINGS_FLAG_SPLASH_NO_BAR) != 0;
        s.progress_delay_ms = view.progress_delay_ms;
        s.progress_timeout_s = view.progress_timeout_s;
        for (size_t w = 0; w < view.word_count; ++w) {
            s.command.push_back(text_at((const wchar_t *)view.words[w]));
        }
        // Version 1 (no command) reads as version 2 with no words.
        std::vector<unsigned char> expected(data, data + size);
        if (data[4] == 1) {
            require(view.word_count == 0, "version 1 has no command");
            expected[4] = 2;
            expected.insert(expected.end(), 4, 0);
        }
        std::vector<unsigned char> written = settings_resource(s);
        require(written == expected, "an accepted resource is what the writer makes of it");
    }
    free(copy);
    // 3.
    unsigned char *shifted = (unsigned char *)malloc(size + 1);
    memcpy(shifted + 1, data, size);
    require(!parse_build_settings(shifted + 1, size, &view), "refused at an odd address");
    free(shifted);

    // 2. Texts from the input: its units, split at zero units, the first
    // two bits of the first byte as the flags.
    std::u16string units = units_of(data, size);
    settings_texts s;
    std::u16string *texts[4] = {&s.path_template, &s.company, &s.product, &s.version};
    int at = 0;
    for (char16_t unit : units) {
        if (unit == 0) {
            if (++at == 4) {
                break;
            }
        } else if (texts[at]->size() < BUILD_SETTINGS_TEXT_LIMIT) {
            *texts[at] += unit;
        }
    }
    if (s.path_template.empty()) {
        s.path_template = u"{TEMP}\\x";
    }
    s.program_module = size > 0 && (data[0] & 1) != 0;
    s.keep_children = size > 0 && (data[0] & 2) != 0;
    s.cache = size > 0 && (data[0] & 8) != 0;
    // The progress window from the fifth bit, its fields from the next bytes.
    if (size > 3 && (data[0] & 16) != 0) {
        s.progress = true;
        s.splash_no_bar = (data[0] & 32) != 0;
        s.progress_delay_ms = (data[1] | data[2] << 8) % (BUILD_SETTINGS_DELAY_LIMIT + 1);
        s.progress_timeout_s = 1 + data[3] % BUILD_SETTINGS_TIMEOUT_LIMIT;
    }
    // A command, as onefile pack makes one: only for a program module, the
    // first word "{APP}\<name>", placeholders only of the known names. The
    // words are the units after the texts, split at zero units; a '{' of
    // theirs is made a '(' and every second word ends in a placeholder.
    static const char16_t *const placeholders[] = {u"{APP}", u"{Launcher}", u"{LAUNCHER_DIR}"};
    if (s.program_module && (data[0] & 4) != 0) {
        std::u16string word;
        size_t zeros = 0, words = 0;
        for (char16_t unit : units) {
            if (zeros < 4) {
                zeros += unit == 0;
                continue;
            }
            if (unit != 0) {
                word += unit == u'{' ? u'(' : unit;
                continue;
            }
            if (words++ == 0) {
                s.command.push_back(u"{APP}\\" + (word.empty() ? std::u16string(u"app.exe") : word));
            } else {
                s.command.push_back(word + (words % 2 == 0 ? placeholders[words % 3] : u""));
            }
            word.clear();
            if (s.command.size() == BUILD_SETTINGS_WORD_LIMIT) {
                break;
            }
        }
    }
    std::vector<unsigned char> written = settings_resource(s);
    unsigned char *exact = (unsigned char *)malloc(written.size());
    memcpy(exact, written.data(), written.size());
    require(parse_build_settings(exact, written.size(), &view), "the parser accepts what the writer makes");
    require(text_at(view.texts[0]) == s.path_template && text_at(view.texts[1]) == s.company &&
                text_at(view.texts[2]) == s.product && text_at(view.texts[3]) == s.version,
            "the texts read back");
    require(((view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0) == s.program_module &&
                ((view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0) == s.keep_children &&
                ((view.flags & BUILD_SETTINGS_FLAG_CACHE) != 0) == s.cache &&
                ((view.flags & BUILD_SETTINGS_FLAG_PROGRESS) != 0) == s.progress &&
                ((view.flags & BUILD_SETTINGS_FLAG_SPLASH_NO_BAR) != 0) == (s.progress && s.splash_no_bar) &&
                view.progress_delay_ms == (s.progress ? s.progress_delay_ms : 0) &&
                view.progress_timeout_s == (s.progress ? s.progress_timeout_s : 0),
            "the flags and the progress fields read back");
    require(view.word_count == s.command.size(), "the command's words read back");
    for (size_t w = 0; w < view.word_count; ++w) {
        require(text_at((const wchar_t *)view.words[w]) == s.command[w], "each word reads back");
    }
    free(exact);
    return 0;
}
