// The child's command line: the launcher's own, split as CommandLineToArgvW
// splits it, its first argument replaced by the module path, each argument
// appended so that the child's standard splitting gives it back unchanged.
// The splitting is done here rather than by CommandLineToArgvW, whose
// SHELL32 (with the eleven DLLs it brings) would otherwise be loaded by every
// launch for this alone.
//
// Pure (no system call, nothing global):
//   split_program_name(line, out, capacity)  the first argument, by the
//                        program-name rule: up to the next quote when it
//                        starts with one, else up to a space or tab
//   split_argument(line, out, capacity)      one further argument, by the
//                        backslash and quote rules of every later argument
//     Both write the argument zero-terminated into out and return where the
//     next one starts (its leading spaces and tabs skipped; a zero unit when
//     none is left), or NULL when out has too few units: nothing is cut.
//     An empty line gives an empty program name here, where the system
//     function gives the executable's path instead.
//   append_argument(line, capacity, text)    appends text to the zero-
//                        terminated line, quoted and escaped where needed
//   join_child_command_line(line, capacity, module, own_line)
//                        module, then every argument of own_line after its
//                        first, each appended as above, one space between
//     Both return false, leaving line unusable, when the result (with its
//     terminating zero) would not fit capacity.
//
// With system calls:
//   build_child_command_line writes child_command_line from GetCommandLineW
//                        and the own path (paths/launcher_path.h); a line
//                        past 32767 units ends the process silently: a
//                        partial line is never used.
#pragma once
#include <stddef.h>

#define CHILD_COMMAND_LINE_CAPACITY 32768

extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

const wchar_t *split_program_name(const wchar_t *line, wchar_t *out, size_t capacity);
const wchar_t *split_argument(const wchar_t *line, wchar_t *out, size_t capacity);
bool append_argument(wchar_t *line, size_t capacity, const wchar_t *argument);
bool join_child_command_line(wchar_t *line, size_t capacity, const wchar_t *module, const wchar_t *own_line);

void build_child_command_line(void);
