// The child's command line from the launcher's own (the rules it is split
// and joined by: command_line.h).
//
// build_child_command_line(line, directory, first_file_path) writes line
// (CHILD_COMMAND_LINE_CAPACITY units) from GetCommandLineW and the own path
// (paths/launcher_path.h), or, in the program form, from the payload's
// first file named in directory (read_first_entry_name, which writes
// first_file_path) and the packed command's words
// (launcher/build_settings.h), {APP} standing for directory. Called before
// anything is unpacked: a line that would pass the system's limit
// (CHILD_COMMAND_LINE_LIMIT units, its zero included) ends the process with
// MESSAGE_COMMAND_LINE_TOO_LONG, exit code 2; a program form whose payload
// holds no file ends it with MESSAGE_NO_MODULE, and one whose command's
// first word names another file than the first with MESSAGE_COMMAND_PROGRAM.
#pragma once
#include "handoff/command_line.h"

void build_child_command_line(wchar_t *line, const wchar_t *directory, wchar_t *first_file_path);
