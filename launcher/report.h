// Reporting routines. Each failure the launcher reports is one message, then
// the process ends at once: nothing is cleaned up on these paths.
//   fatal_error           message + line break on stdout (puts), exit code 2
//   print_system_error    "<message> ([Error <code>] <system text>)" on stderr;
//                         the caller exits with 2 right after
//   fatal_template_error  template message on stderr, then abnormal termination
//   abnormal_end  silent end with the platform's abort status (3)
#pragma once
#include <windows.h>

[[noreturn]] void fatal_error(const char *message);
void print_system_error(const char *message, DWORD code);
[[noreturn]] void fatal_template_error(const wchar_t *path_template);
[[noreturn]] void abnormal_end(void);
