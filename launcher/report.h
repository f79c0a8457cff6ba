// Reporting routines. Each failure the launcher reports is one message, then
// the process ends at once: nothing is cleaned up on these paths.
//   fatal_error           message + line break on stdout (puts), exit code 2
//   print_system_error    "<message> ([Error <code>] <system text>)" on stderr
//   fatal_system_error    print_system_error, then exit code 2
//   fatal_open_error      MESSAGE_OPEN_FORMAT with the path on stderr, exit code 2
//   fatal_template_error  template message on stderr, then abnormal termination
//   abnormal_end([reason]) silent end with the platform's abort status (3)
//
// abnormal_end writes nothing the user sees. Before the end it sends one line
// to the debugger channel (OutputDebugStringW: a debugger or debug-output
// viewer shows it; Wine 8 prints it on its own error output with
// WINEDEBUG=warn+seh):
//   "abnormal end at <folder>/<file>:<line>: <reason>"
// so that a developer or the fuzzer can tell the silent ends apart. The
// reason is a fixed text; abnormal_end() without one gives "no reason".
// A system failure ends through fatal_system_error; print_system_error alone
// is for a caller that has one more step to take before it ends.
#pragma once
#include <windows.h>

[[noreturn]] void fatal_error(const char *message);
void print_system_error(const char *message, DWORD code);
[[noreturn]] void fatal_system_error(const char *message, DWORD code);
[[noreturn]] void fatal_open_error(const wchar_t *path);
[[noreturn]] void fatal_template_error(const wchar_t *path_template);

// The place and reason of an abnormal end: abnormal_end passes its own
// place; the bounded text operations pass their caller's.
[[noreturn]] void abnormal_end_at(const char *file, int line, const char *reason);

// Lets abnormal_end be written with or without a reason.
inline const char *abnormal_end_reason(void) { return "no reason"; }
inline const char *abnormal_end_reason(const char *reason) { return reason; }

#define abnormal_end(...) abnormal_end_at(__FILE__, __LINE__, abnormal_end_reason(__VA_ARGS__))
