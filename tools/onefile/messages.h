// Text out of onefile: one-line error reports and notes on stderr
// ("onefile: <path>: <what>", "onefile: <what>"), plain lines on stdout (only
// what a command is asked to print), and a progress line on stderr that is
// rewritten in place (only when stderr is a terminal). Text is UTF-8.
#pragma once

#include "platform.h"

#include <string>

// A name or path as onefile prints it (report_error does it for its path):
// UTF-8, with C0 and C1 controls, DEL, the bidirectional formatting
// characters (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and lone
// surrogates written as \u{XXXX} (hexadecimal), so that a name cannot move
// the cursor, start an escape sequence or show its letters in another
// order. needs_escaping tells whether a text holds any of them.
bool needs_escaping(const std::u16string& text);
std::string shown_text(const std::u16string& text);
std::string shown_path(const native_path& path);

// Bytes as lower-case hexadecimal (digests).
std::string hex_text(const unsigned char* bytes, size_t size);

void report_error(const native_path& path, const std::string& what);
void report_problem(const std::string& what);
// "onefile: <what>": what pack chose, its summary, a file packed.
void report_note(const std::string& what);
// "onefile: warning: <path>: <what>"; the run goes on.
void report_warning(const native_path& path, const std::string& what);
void write_stdout(const std::string& text);
// Empty when every write_stdout reached standard output; else the reason
// of the first that did not (a full disk, a closed pipe's error).
std::string stdout_problem();

void show_status_line(const std::string& text);
void clear_status_line();
