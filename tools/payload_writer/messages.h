// Text out of payload_writer: one-line error reports on stderr, plain
// lines on stdout, and whether stderr is a terminal (for the progress
// line). Text is UTF-16 inside the program; a console gets it through
// WriteConsoleW, a pipe or file gets UTF-8.
#pragma once

#include <windows.h>

#include <string>

std::string utf8_from_wide(const std::wstring& text);

// "payload_writer: <path>: <what>" on stderr.
void report_error(const std::wstring& path, const std::wstring& what);
// "payload_writer: <what>" on stderr.
void report_problem(const std::wstring& what);
// The system's text for a Win32 error code, without the trailing newline.
std::wstring system_message(DWORD code);

void write_stderr_text(const std::wstring& text);
void write_stdout_text(const std::wstring& text);
// For bulk output (UTF-8 already); false when stdout is gone.
bool write_stdout_utf8(const std::string& text);

bool stderr_is_terminal();

// A line on stderr rewritten in place (with \r); the next report or
// clear_status_line blanks it first.
void show_status_line(const std::wstring& text);
void clear_status_line();
