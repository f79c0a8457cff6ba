// Reporting routines; see report.h. Each message is one write of its
// finished line, so it is complete before the process ends.
#include "launcher/report.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/system_text.h"

#include <windows.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

void path_message_line(char *line, size_t capacity, const char *before, const wchar_t *path, const char *after)
{
    line[0] = 0;
    append_narrow_bounded(line, capacity, before);
    append_narrowed_wide(line, capacity, path);
    append_narrow_bounded(line, capacity, after);
    append_narrow_bounded(line, capacity, "\n");
}

void system_error_line(char *line, size_t capacity, const char *message, DWORD code, const char *system_text)
{
    line[0] = 0;
    append_narrow_bounded(line, capacity, message);
    append_narrow_bounded(line, capacity, " ([Error ");
    append_signed_decimal(line, capacity, (long)code);
    append_narrow_bounded(line, capacity, "] ");
    append_narrow_bounded(line, capacity, system_text);
    append_narrow_bounded(line, capacity, ")\n");
}

// One _write of the whole line, where fprintf wrote a character at a time
// into the unbuffered stream: the descriptor's text mode is the stream's,
// so the bytes are the same.
void write_message_line(FILE *stream, const char *line)
{
    fflush(stream);
    int descriptor = _fileno(stream);
    if (descriptor >= 0) {
        _write(descriptor, line, (unsigned int)strlen(line));
    }
}

void fatal_error(const char *message)
{
    char line[MESSAGE_LINE_CAPACITY];
    line[0] = 0;
    append_narrow_bounded(line, sizeof line, message);
    append_narrow_bounded(line, sizeof line, "\n");
    write_message_line(stdout, line);
    exit(2);
}

// The system's text for code, fitted to the line (system_text.h) with
// path, when given, in place of its "%1".
static void write_system_error(const char *message, DWORD code, const wchar_t *path)
{
    char *system_text = NULL;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, 0x409, (char *)&system_text, 0, NULL);
    // A code without a US-English text (no English message tables on the
    // system) leaves the pointer unset: an empty text stands in its place.
    // The text is not released: the process ends right after.
    char fitted[MESSAGE_LINE_CAPACITY];
    fit_system_text(fitted, sizeof fitted, system_text != NULL ? system_text : "", path);
    char line[MESSAGE_LINE_CAPACITY];
    system_error_line(line, sizeof line, message, code, fitted);
    write_message_line(stderr, line);
}

void print_system_error(const char *message, DWORD code)
{
    write_system_error(message, code, NULL);
}

void fatal_system_error(const char *message, DWORD code)
{
    write_system_error(message, code, NULL);
    exit(2);
}

void fatal_system_error_about(const char *message, DWORD code, const wchar_t *path)
{
    write_system_error(message, code, path);
    exit(2);
}

static void write_path_message(const char *before, const wchar_t *path, const char *after)
{
    char line[MESSAGE_LINE_CAPACITY];
    path_message_line(line, sizeof line, before, path, after);
    write_message_line(stderr, line);
}

void fatal_open_error(const wchar_t *path)
{
    write_path_message(MESSAGE_OPEN_BEFORE, path, MESSAGE_OPEN_AFTER);
    exit(2);
}

void fatal_no_space(const wchar_t *path)
{
    write_path_message(MESSAGE_NO_SPACE_BEFORE, path, MESSAGE_NO_SPACE_AFTER);
    exit(2);
}

void fatal_target_refused(const wchar_t *path)
{
    write_path_message(MESSAGE_TARGET_REFUSED_BEFORE, path, MESSAGE_TARGET_REFUSED_AFTER);
    exit(2);
}

void fatal_cache_refused(const wchar_t *path)
{
    write_path_message(MESSAGE_CACHE_REFUSED_BEFORE, path, MESSAGE_CACHE_REFUSED_AFTER);
    exit(2);
}

void fatal_template_error(const wchar_t *path_template)
{
    write_path_message(MESSAGE_TEMPLATE_BEFORE, path_template, MESSAGE_TEMPLATE_AFTER);
    abnormal_end("path template cannot be expanded");
}

static void append_ascii_wide(wchar_t *line, size_t capacity, const char *text)
{
    for (; *text != 0; ++text) {
        append_widened_char(line, capacity, *text);
    }
}

void note_cache_per_run(const wchar_t *path, const char *reason)
{
    // A path of 32767 units and the texts around it.
    static wchar_t line[32768 + 512];
    line[0] = 0;
    append_ascii_wide(line, sizeof line / sizeof line[0], NOTE_CACHE_PER_RUN_BEFORE);
    append_wide_bounded(line, sizeof line / sizeof line[0], path);
    append_ascii_wide(line, sizeof line / sizeof line[0], NOTE_CACHE_PER_RUN_MIDDLE);
    append_ascii_wide(line, sizeof line / sizeof line[0], reason);
    append_ascii_wide(line, sizeof line / sizeof line[0], NOTE_CACHE_PER_RUN_AFTER);
    // As abnormal_end writes its line: wide, whatever the code page.
    OutputDebugStringW(line);
}
