// Child command line, the pure part (no system call); see command_line.h.
#include "handoff/command_line.h"
#include "formats/build_settings_layout.h"

#include <wchar.h>

// One split argument at a time, between splitting and quoting. An argument
// is never longer than the line it comes from, and a line longer than this
// could not be the child's anyway.
static wchar_t argument_units[CHILD_COMMAND_LINE_CAPACITY];

// Stores one unit at *length of a buffer of capacity units, keeping room for
// the terminating zero.
static bool put_unit(wchar_t *out, size_t capacity, size_t *length, wchar_t unit)
{
    if (*length + 1 >= capacity) {
        return false;
    }
    out[(*length)++] = unit;
    out[*length] = 0;
    return true;
}

static bool is_blank(wchar_t unit)
{
    return unit == L' ' || unit == L'\t';
}

static const wchar_t *skip_blanks(const wchar_t *line)
{
    while (is_blank(*line)) {
        ++line;
    }
    return line;
}

const wchar_t *split_program_name(const wchar_t *line, wchar_t *out, size_t capacity)
{
    size_t length = 0;
    if (capacity == 0) {
        return NULL;
    }
    out[0] = 0;
    // A program name holds no quotes and cannot end in a backslash that
    // escapes anything: only the quote pair or the first blank ends it.
    if (*line == L'"') {
        for (++line; *line != 0 && *line != L'"'; ++line) {
            if (!put_unit(out, capacity, &length, *line)) {
                return NULL;
            }
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        for (; *line != 0 && !is_blank(*line); ++line) {
            if (!put_unit(out, capacity, &length, *line)) {
                return NULL;
            }
        }
    }
    return skip_blanks(line);
}

const wchar_t *split_argument(const wchar_t *line, wchar_t *out, size_t capacity)
{
    size_t length = 0;
    if (capacity == 0) {
        return NULL;
    }
    out[0] = 0;
    bool quoted = false;
    while (*line != 0 && (quoted || !is_blank(*line))) {
        if (*line == L'\\') {
            size_t backslashes = 0;
            for (; *line == L'\\'; ++line) {
                ++backslashes;
            }
            // Before a quote they come in pairs, and an odd one out makes
            // the quote a plain one; elsewhere each stands for itself.
            size_t kept = *line == L'"' ? backslashes / 2 : backslashes;
            for (size_t i = 0; i < kept; ++i) {
                if (!put_unit(out, capacity, &length, L'\\')) {
                    return NULL;
                }
            }
            if (*line != L'"' || backslashes % 2 == 0) {
                continue;
            }
            if (!put_unit(out, capacity, &length, L'"')) {
                return NULL;
            }
            ++line;
            // Quotes right after an escaped one count as a run, as below.
        } else if (*line != L'"') {
            if (!put_unit(out, capacity, &length, *line)) {
                return NULL;
            }
            ++line;
            continue;
        }
        // A run of quote marks, counted from 1 when inside quotes: every
        // third one is a literal quote, and the run leaves the argument
        // inside quotes exactly when the count ends at 1.
        int count = quoted ? 1 : 0;
        for (; *line == L'"'; ++line) {
            if (++count == 3) {
                if (!put_unit(out, capacity, &length, L'"')) {
                    return NULL;
                }
                count = 0;
            }
        }
        quoted = count == 1;
    }
    return skip_blanks(line);
}

static bool needs_quotes(const wchar_t *argument)
{
    if (argument[0] == 0) {
        return true;
    }
    return wcspbrk(argument, L" \t\n\v\"") != NULL;
}

static bool put_backslashes(wchar_t *line, size_t capacity, size_t *length, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!put_unit(line, capacity, length, L'\\')) {
            return false;
        }
    }
    return true;
}

bool append_argument(wchar_t *line, size_t capacity, const wchar_t *argument)
{
    size_t length = wcslen(line);
    if (!needs_quotes(argument)) {
        for (const wchar_t *u = argument; *u != 0; ++u) {
            if (!put_unit(line, capacity, &length, *u)) {
                return false;
            }
        }
        return true;
    }
    if (!put_unit(line, capacity, &length, L'"')) {
        return false;
    }
    const wchar_t *u = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*u == L'\\') {
            ++backslashes;
            ++u;
        }
        if (*u == 0) {
            // Doubled, so the closing quote stays a quote.
            if (!put_backslashes(line, capacity, &length, 2 * backslashes)) {
                return false;
            }
            break;
        }
        size_t count = *u == L'"' ? 2 * backslashes + 1 : backslashes;
        if (!put_backslashes(line, capacity, &length, count) || !put_unit(line, capacity, &length, *u)) {
            return false;
        }
        ++u;
    }
    return put_unit(line, capacity, &length, L'"');
}

bool join_child_command_line(wchar_t *line, size_t capacity, const wchar_t *module, const wchar_t *own_line)
{
    if (capacity == 0) {
        return false;
    }
    line[0] = 0;
    if (!append_argument(line, capacity, module)) {
        return false;
    }
    const wchar_t *next = split_program_name(own_line, argument_units, CHILD_COMMAND_LINE_CAPACITY);
    while (next != NULL && *next != 0) {
        next = split_argument(next, argument_units, CHILD_COMMAND_LINE_CAPACITY);
        size_t length = wcslen(line);
        if (next == NULL || !put_unit(line, capacity, &length, L' ') ||
            !append_argument(line, capacity, argument_units)) {
            return false;
        }
    }
    return next != NULL;
}

const wchar_t *program_tail(const wchar_t *line)
{
    bool quoted = false;
    for (; *line != 0 && (quoted || !is_blank(*line)); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        }
    }
    return skip_blanks(line);
}

static bool put_text(wchar_t *out, size_t capacity, size_t *length, const wchar_t *text)
{
    for (; *text != 0; ++text) {
        if (!put_unit(out, capacity, length, *text)) {
            return false;
        }
    }
    return true;
}

bool expand_command_word(wchar_t *out, size_t capacity, const wchar_t *word, const command_places *places)
{
    if (capacity == 0) {
        return false;
    }
    out[0] = 0;
    size_t length = 0;
    size_t count = wcslen(word);
    for (size_t at = 0; at < count;) {
        size_t placeholder = 0;
        const wchar_t *value = NULL;
        // Tests in a row rather than a switch, whose jump table would be
        // this file's one constant (the launcher's image sits at a page's
        // edge in its constants).
        command_placeholder kind = command_placeholder_at((const unsigned char *)word, count, at, &placeholder);
        if (kind == COMMAND_TEXT) {
            if (!put_unit(out, capacity, &length, word[at])) {
                return false;
            }
            ++at;
            continue;
        }
        if (kind == COMMAND_APP) {
            value = places->app;
        } else if (kind == COMMAND_LAUNCHER) {
            value = places->launcher;
        } else if (kind == COMMAND_LAUNCHER_DIR) {
            value = places->launcher_dir;
        } else {
            return false;  // COMMAND_UNKNOWN
        }
        if (!put_text(out, capacity, &length, value)) {
            return false;
        }
        at += placeholder;
    }
    return true;
}

bool join_program_command_line(wchar_t *line, size_t capacity, const wchar_t *program, const wchar_t *const *words,
                               size_t count, const command_places *places, const wchar_t *own_line)
{
    size_t length = 0;
    if (capacity == 0) {
        return false;
    }
    line[0] = 0;
    // Always quoted: a path holds no quote and does not end in a backslash,
    // so every C runtime reads it back whole, whatever its rule for the
    // program token.
    if (!put_unit(line, capacity, &length, L'"') || !put_text(line, capacity, &length, program) ||
        !put_unit(line, capacity, &length, L'"')) {
        return false;
    }
    for (size_t i = 1; i < count; ++i) {
        if (!expand_command_word(argument_units, CHILD_COMMAND_LINE_CAPACITY, words[i], places) ||
            !put_unit(line, capacity, &length, L' ') || !append_argument(line, capacity, argument_units)) {
            return false;
        }
        length = wcslen(line);
    }
    const wchar_t *tail = program_tail(own_line);
    if (*tail != 0 && (!put_unit(line, capacity, &length, L' ') || !put_text(line, capacity, &length, tail))) {
        return false;
    }
    return true;
}
