// The settings resource's layout check; see build_settings_layout.h. No system
// calls: the packer's verify reads launchers with it too.
#include "formats/build_settings_layout.h"

#include <stdint.h>
#include <string.h>

static uint32_t load_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static unsigned unit_at(const unsigned char *text, size_t at)
{
    return (unsigned)text[2 * at] | (unsigned)text[2 * at + 1] << 8;
}

static bool is_name_unit(unsigned unit)
{
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || unit == '_';
}

static bool same_name(const unsigned char *text, size_t at, size_t length, const char *name)
{
    if (strlen(name) != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned unit = unit_at(text, at + i);
        if (unit >= 'a' && unit <= 'z') {
            unit -= 'a' - 'A';
        }
        if (unit != (unsigned char)name[i]) {
            return false;
        }
    }
    return true;
}

command_placeholder command_placeholder_at(const unsigned char *text, size_t count, size_t at, size_t *length)
{
    if (at >= count || unit_at(text, at) != '{') {
        return COMMAND_TEXT;
    }
    size_t end = at + 1;
    while (end < count && is_name_unit(unit_at(text, end))) {
        ++end;
    }
    if (end == at + 1 || end >= count || unit_at(text, end) != '}') {
        return COMMAND_TEXT;
    }
    *length = end + 1 - at;
    size_t name_length = end - at - 1;
    if (same_name(text, at + 1, name_length, "APP")) {
        return COMMAND_APP;
    }
    if (same_name(text, at + 1, name_length, "LAUNCHER")) {
        return COMMAND_LAUNCHER;
    }
    if (same_name(text, at + 1, name_length, "LAUNCHER_DIR")) {
        return COMMAND_LAUNCHER_DIR;
    }
    return COMMAND_UNKNOWN;
}

// One counted, zero-terminated text at *at: its units start at the
// returned pointer (NULL when the layout is broken); *at moves past it.
static const unsigned char *counted_text(const unsigned char *data, size_t size, size_t *at, uint32_t limit,
                                         uint32_t *count)
{
    if (size - *at < 4) {
        return NULL;
    }
    *count = load_u32(data + *at);
    *at += 4;
    if (*count > limit || (size - *at) / 2 < (size_t)*count + 1) {
        return NULL;
    }
    const unsigned char *text = data + *at;
    for (uint32_t u = 0; u < *count; ++u) {
        if (unit_at(text, u) == 0) {
            return NULL;
        }
    }
    if (unit_at(text, *count) != 0) {
        return NULL;
    }
    *at += 2 * ((size_t)*count + 1);
    return text;
}

// A word of the command: only known placeholders; the first one the
// program inside the payload, "{APP}\" and a name with no placeholder.
static bool good_word(const unsigned char *text, uint32_t count, bool first)
{
    size_t length = 0;
    for (size_t at = 0; at < count; ++at) {
        command_placeholder kind = command_placeholder_at(text, count, at, &length);
        if (kind == COMMAND_UNKNOWN || (first && at == 0 && kind != COMMAND_APP) ||
            (first && at > 0 && kind != COMMAND_TEXT)) {
            return false;
        }
        if (first && at == 0) {
            at += length;
            if (at >= count || unit_at(text, at) != '\\' || at + 1 >= count) {
                return false;
            }
        } else if (kind != COMMAND_TEXT) {
            at += length - 1;
        }
    }
    return !first || count > 0;
}

bool parse_build_settings(const unsigned char *data, size_t size, build_settings_view *view)
{
    if (data == NULL || ((uintptr_t)data & 1) != 0 || size < BUILD_SETTINGS_HEADER_SIZE ||
        memcmp(data, BUILD_SETTINGS_MAGIC, BUILD_SETTINGS_MAGIC_SIZE) != 0) {
        return false;
    }
    uint32_t version = load_u32(data + 4);
    if (version < 1 || version > BUILD_SETTINGS_VERSION) {
        return false;
    }
    unsigned flags = load_u32(data + 8);
    unsigned known = BUILD_SETTINGS_FLAG_PROGRAM_MODULE | BUILD_SETTINGS_FLAG_KEEP_CHILDREN | BUILD_SETTINGS_FLAG_CACHE;
    if (version >= 3) {
        known |= BUILD_SETTINGS_FLAG_PROGRESS | BUILD_SETTINGS_FLAG_SPLASH_NO_BAR;
    }
    // Version 3 is written for a progress window only, so it has one.
    if ((flags & ~known) != 0 || (version >= 3 && (flags & BUILD_SETTINGS_FLAG_PROGRESS) == 0)) {
        return false;
    }
    size_t at = BUILD_SETTINGS_HEADER_SIZE;
    for (int i = 0; i < 4; ++i) {
        uint32_t count = 0;
        const unsigned char *text = counted_text(data, size, &at, BUILD_SETTINGS_TEXT_LIMIT, &count);
        if (text == NULL || (i == 0 && count == 0)) {
            return false;
        }
        view->texts[i] = (const wchar_t *)text;
    }
    view->word_count = 0;
    if (version >= 2) {
        if (size - at < 4) {
            return false;
        }
        uint32_t words = load_u32(data + at);
        at += 4;
        if (words > BUILD_SETTINGS_WORD_LIMIT || (words > 0 && (flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) == 0)) {
            return false;
        }
        for (uint32_t w = 0; w < words; ++w) {
            uint32_t count = 0;
            const unsigned char *word = counted_text(data, size, &at, BUILD_SETTINGS_WORD_UNIT_LIMIT, &count);
            if (word == NULL || !good_word(word, count, w == 0)) {
                return false;
            }
            view->words[w] = word;
        }
        view->word_count = words;
    }
    view->progress_delay_ms = 0;
    view->progress_timeout_s = 0;
    if (version >= 3) {
        if (size - at < 8) {
            return false;
        }
        view->progress_delay_ms = load_u32(data + at);
        view->progress_timeout_s = load_u32(data + at + 4);
        at += 8;
        if (view->progress_delay_ms > BUILD_SETTINGS_DELAY_LIMIT || view->progress_timeout_s == 0 ||
            view->progress_timeout_s > BUILD_SETTINGS_TIMEOUT_LIMIT) {
            return false;
        }
    }
    if (at != size) {
        return false;
    }
    view->flags = flags;
    return true;
}

bool command_names_module(const unsigned char *word, const uint16_t *name, size_t length)
{
    size_t count = 0;
    while (unit_at(word, count) != 0) {
        ++count;
    }
    size_t placeholder = 0;
    if (command_placeholder_at(word, count, 0, &placeholder) != COMMAND_APP || placeholder >= count ||
        unit_at(word, placeholder) != '\\' || count - placeholder - 1 != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (unit_at(word, placeholder + 1 + i) != name[i]) {
            return false;
        }
    }
    return true;
}
