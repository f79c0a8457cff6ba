// Text out of onefile: one-line error reports on stderr ("onefile: <path>:
// <what>"), plain lines on stdout, and a progress line on stderr that is
// rewritten in place (only when stderr is a terminal). Text is UTF-8.
#pragma once

#include "platform.h"

#include <string>

void report_error(const native_path& path, const std::string& what);
void report_problem(const std::string& what);
void write_stdout(const std::string& text);

void show_status_line(const std::string& text);
void clear_status_line();
