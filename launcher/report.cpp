// Reporting routines; see report.h. Each message is one write of its
// finished line, so it is complete before the process ends.
#include "launcher/report.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/system_text.h"

#include <windows.h>
#include <io.h>
#include <signal.h>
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

void print_system_error(const char *message, DWORD code)
{
    char *system_text = NULL;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, 0x409, (char *)&system_text, 0, NULL);
    if (system_text != NULL) {
        drop_message_inserts(system_text);  // no arguments to fill them with
    }
    // A code without a US-English text (no English message tables on the
    // system) leaves the pointer unset: an empty text stands in its place.
    // The text is not released: the process ends right after.
    char line[MESSAGE_LINE_CAPACITY];
    system_error_line(line, sizeof line, message, code, system_text != NULL ? system_text : "");
    write_message_line(stderr, line);
}

void fatal_system_error(const char *message, DWORD code)
{
    print_system_error(message, code);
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

void fatal_target_refused(const wchar_t *path)
{
    write_path_message(MESSAGE_TARGET_REFUSED_BEFORE, path, MESSAGE_TARGET_REFUSED_AFTER);
    exit(2);
}

void fatal_template_error(const wchar_t *path_template)
{
    write_path_message(MESSAGE_TEMPLATE_BEFORE, path_template, MESSAGE_TEMPLATE_AFTER);
    abnormal_end("path template cannot be expanded");
}

// Room for the debug line: the prefix, a source place and a reason of a
// sentence. A longer line is cut: it is a hint for a developer, and ending
// the process must not depend on it.
#define ABNORMAL_END_LINE_CAPACITY 512

static void append_ascii(wchar_t *line, size_t *length, const char *text)
{
    for (; *text != 0 && *length < ABNORMAL_END_LINE_CAPACITY - 1; ++text) {
        line[(*length)++] = (wchar_t)(unsigned char)*text;
    }
    line[*length] = 0;
}

// __FILE__ holds the build's full source path; the folder and file name
// ("paths/launcher_path.cpp") name the place in the tree.
static const char *tree_place(const char *file)
{
    const char *last = NULL;
    const char *before_last = NULL;
    for (const char *p = file; *p != 0; ++p) {
        if (*p == '/' || *p == '\\') {
            before_last = last;
            last = p;
        }
    }
    return before_last != NULL ? before_last + 1 : file;
}

void abnormal_end_at(const char *file, int line, const char *reason)
{
    wchar_t text[ABNORMAL_END_LINE_CAPACITY];
    size_t length = 0;
    char number[16];
    number[0] = 0;
    append_signed_decimal(number, sizeof number, line);
    text[0] = 0;
    append_ascii(text, &length, "abnormal end at ");
    append_ascii(text, &length, tree_place(file));
    append_ascii(text, &length, ":");
    append_ascii(text, &length, number);
    append_ascii(text, &length, ": ");
    append_ascii(text, &length, reason);
    OutputDebugStringW(text);

    // The runtime's abort() may print its own text or, in a GUI program,
    // show a message box. Raising SIGABRT with its default action ends the
    // process with the same status (3) and says nothing.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) {
    }
}
