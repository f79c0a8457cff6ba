// The child's command line: the launcher's own, split with
// CommandLineToArgvW, its first argument replaced by the module path, each
// argument appended so that the child's standard splitting gives it back
// unchanged. At most 32767 units; a longer one, a failed split, or a failed
// module path lookup ends the process (silently): a partial line is never used.
//   get_module_path          GetModuleFileNameW(NULL), cached
//   append_argument(text)    appends text, quoted and escaped where needed
#pragma once

#define MODULE_PATH_CAPACITY 4096
#define CHILD_COMMAND_LINE_CAPACITY 32768

extern wchar_t module_path[MODULE_PATH_CAPACITY];
extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

const wchar_t *get_module_path(void);
void build_child_command_line(void);
void append_argument(const wchar_t *argument);
