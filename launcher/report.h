// Reporting routines. Each failure the launcher reports is one message, then
// the process ends at once: nothing is cleaned up on these paths.
//   fatal_error           message + line break on stdout, exit code 2
//   print_system_error    "<message> ([Error <code>] <system text>)" on stderr
//   fatal_system_error    print_system_error, then exit code 2
//   fatal_system_error_about  the same, with path in place of the system
//                         text's "%1" (the file the failed call was given)
//   fatal_open_error      the open message with the path on stderr, exit code 2
//   fatal_no_space        the free-space message with the path on stderr, exit code 2
//   fatal_target_refused  the refused target message with the path on stderr,
//                         exit code 2
//   fatal_cache_refused   the refused cache message with the path on stderr,
//                         exit code 2
//   fatal_template_error  template message on stderr, then abnormal termination
//   note_cache_per_run    not an end: the line on the debugger channel
//                         (OutputDebugStringW) of a cache start that goes on
//                         per run, with the cache's path and the reason
//   abnormal_end([reason]) silent end with the platform's abort status (3):
//                         launcher/abnormal_end.h, included here
//
// The system text is fitted to the line first (system_text.h): its own
// line ends left out, its inserts filled or dropped.
// Every message is one line, built whole in a buffer and written with one
// write (write_message_line) to the stream's descriptor: the runtime's text
// mode turns its "\n" into "\r\n" there. The line holds any path of up
// to 32767 units and any system text whole. The code is written as a signed
// 32-bit number (a code with the top bit set comes out negative), a path as
// the runtime's %ls conversion writes it (append_narrowed_wide): the bytes
// are those fprintf wrote with the formats these routines replace.
//
// A system failure ends through fatal_system_error; print_system_error alone
// is for a caller that has one more step to take before it ends. Codes are
// the system's DWORD (unsigned long there), named without <windows.h> so
// that the code that only reports builds on other platforms too.
#pragma once
#include "launcher/abnormal_end.h"

#include <stddef.h>
#include <stdio.h>

[[noreturn]] void fatal_error(const char *message);
void print_system_error(const char *message, unsigned long code);
[[noreturn]] void fatal_system_error(const char *message, unsigned long code);
[[noreturn]] void fatal_system_error_about(const char *message, unsigned long code, const wchar_t *path);
[[noreturn]] void fatal_open_error(const wchar_t *path);
[[noreturn]] void fatal_no_space(const wchar_t *path);
[[noreturn]] void fatal_target_refused(const wchar_t *path);
[[noreturn]] void fatal_cache_refused(const wchar_t *path);
[[noreturn]] void fatal_template_error(const wchar_t *path_template);
void note_cache_per_run(const wchar_t *path, const char *reason);

// Room for one message line: a path of 32767 units (one byte each in the C
// locale, two in a double-byte code page) or a system text of the 64 KB
// that FormatMessage gives at most, with the fixed texts around it (a
// text with a "%1" is one short sentence, and has room for the path).
#define MESSAGE_LINE_CAPACITY (65536 + 512)

// The lines the routines above write, each ending in "\n", built into line
// (capacity bytes); a line past the buffer ends the process (bounded_text.h).
void path_message_line(char *line, size_t capacity, const char *before, const wchar_t *path, const char *after);
void system_error_line(char *line, size_t capacity, const char *message, unsigned long code,
                       const char *system_text);
// Writes line with one _write to stream's descriptor, after what the stream
// still holds; a stream without a descriptor (no console) gets nothing.
void write_message_line(FILE *stream, const char *line);
