// The silent abnormal end; see abnormal_end.h.
#include "launcher/abnormal_end.h"

#include <windows.h>
#include <signal.h>
#include <stddef.h>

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

// "-2147483648" and the terminating zero.
#define LINE_NUMBER_TEXT_CAPACITY 16

// The number as the bounded text operations write it (a '-' before a
// negative one, no leading zeros); they end through here, so this file
// formats it itself.
static void line_number_text(char (&text)[LINE_NUMBER_TEXT_CAPACITY], int line)
{
    unsigned int magnitude = line < 0 ? 0u - (unsigned int)line : (unsigned int)line;
    char reversed[LINE_NUMBER_TEXT_CAPACITY];
    size_t digits = 0;
    do {
        reversed[digits++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (line < 0) {
        text[length++] = '-';
    }
    while (digits > 0) {
        text[length++] = reversed[--digits];
    }
    text[length] = 0;
}

// __FILE__ holds the path below the source tree (the build maps it so) or,
// built otherwise, the full path; the folder and file name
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
    char number[LINE_NUMBER_TEXT_CAPACITY];
    line_number_text(number, line);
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
