// Child command line; see command_line.h.
#include "handoff/command_line.h"
#include "launcher/report.h"

#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

wchar_t module_path[MODULE_PATH_CAPACITY];
wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

const wchar_t *get_module_path(void)
{
    if (module_path[0] == 0) {
        if (GetModuleFileNameW(NULL, module_path, MODULE_PATH_CAPACITY) == 0) {
            abnormal_end("own path cannot be read");
        }
    }
    return module_path;
}

// Appends one unit at *length, keeping room for the terminating zero.
static void append_unit(size_t *length, wchar_t unit)
{
    if (*length + 1 > CHILD_COMMAND_LINE_CAPACITY - 1) {
        abnormal_end("child command line past its buffer");
    }
    child_command_line[(*length)++] = unit;
    child_command_line[*length] = 0;
}

static bool needs_quotes(const wchar_t *argument)
{
    if (argument[0] == 0) {
        return true;
    }
    return wcspbrk(argument, L" \t\n\v\"") != NULL;
}

void append_argument(const wchar_t *argument)
{
    size_t length = wcslen(child_command_line);
    if (!needs_quotes(argument)) {
        for (const wchar_t *u = argument; *u != 0; ++u) {
            append_unit(&length, *u);
        }
        return;
    }
    append_unit(&length, L'"');
    const wchar_t *u = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*u == L'\\') {
            ++backslashes;
            ++u;
        }
        if (*u == 0) {
            // Doubled, so the closing quote stays a quote.
            for (size_t i = 0; i < 2 * backslashes; ++i) {
                append_unit(&length, L'\\');
            }
            break;
        }
        if (*u == L'"') {
            for (size_t i = 0; i < 2 * backslashes + 1; ++i) {
                append_unit(&length, L'\\');
            }
        } else {
            for (size_t i = 0; i < backslashes; ++i) {
                append_unit(&length, L'\\');
            }
        }
        append_unit(&length, *u);
        ++u;
    }
    append_unit(&length, L'"');
}

void build_child_command_line(void)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) {
        abnormal_end("own command line cannot be split");
    }
    child_command_line[0] = 0;
    arguments[0] = (wchar_t *)get_module_path();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            size_t length = wcslen(child_command_line);
            append_unit(&length, L' ');
        }
        append_argument(arguments[i]);
    }
    // The list is kept for the life of the process.
}
