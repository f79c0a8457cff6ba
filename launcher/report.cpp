// Reporting routines; see report.h. Standard output and error are unbuffered
// (console_streams), so every message is complete before the process ends.
#include "launcher/report.h"
#include "launcher/messages.h"
#include "launcher/system_text.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

void fatal_error(const char *message)
{
    puts(message);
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
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code,
            system_text != NULL ? system_text : "");
}

void fatal_system_error(const char *message, DWORD code)
{
    print_system_error(message, code);
    exit(2);
}

void fatal_open_error(const wchar_t *path)
{
    fprintf(stderr, MESSAGE_OPEN_FORMAT, path);
    exit(2);
}

void fatal_template_error(const wchar_t *path_template)
{
    fprintf(stderr, MESSAGE_TEMPLATE_FORMAT, path_template);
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
    snprintf(number, sizeof number, "%d", line);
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
