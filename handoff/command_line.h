// The child's command line. In the DLL form: the launcher's own, split as
// CommandLineToArgvW splits it, its first argument replaced by the module
// path, each argument appended so that the child's standard splitting gives
// it back unchanged. In the program form: the program's quoted path, the
// packed command's further words (placeholders expanded, each appended as
// above) and then the launcher's own tail exactly as the system gave it, so
// that the program reads what it would read started plain; a split and
// join would let the program's own parsing (which differs in how it reads
// "" inside quotes) see other arguments than the user wrote.
// The splitting is done here rather than by CommandLineToArgvW, whose
// SHELL32 (with the eleven DLLs it brings) would otherwise be loaded by every
// launch for this alone.
//
// Pure (no system call, nothing global but a scratch buffer):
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
//   program_tail(line)   where the arguments start after the program token,
//                        as the C runtime finds that token: quotes toggle,
//                        an unquoted space or tab ends it (so "l.exe"x is
//                        one token), the blanks after it skipped
//   expand_command_word(out, capacity, word, places)
//                        word with {APP}, {LAUNCHER} and {LAUNCHER_DIR}
//                        (any letter case) replaced by places' texts; false
//                        for another placeholder or when out is too small
//   join_program_command_line(line, capacity, program, words, count, places,
//                        own_line)
//                        the quoted program path, then words[1..count-1]
//                        expanded and appended, then program_tail(own_line)
//                        unchanged; words[0] (the program itself) is not
//                        used: program stands for it
//     These return false, leaving line unusable, when the result (with its
//     terminating zero) would not fit capacity.
//
// The line's system side, from the launcher's own: child_command_line.h.
#pragma once
#include <stddef.h>

#define CHILD_COMMAND_LINE_CAPACITY 32768
// CreateProcessW takes at most this many units, its terminating zero
// included.
#define CHILD_COMMAND_LINE_LIMIT 32767

// The texts of the command's placeholders.
struct command_places {
    const wchar_t *app;           // {APP}: the target directory
    const wchar_t *launcher;      // {LAUNCHER}: the launcher's own path
    const wchar_t *launcher_dir;  // {LAUNCHER_DIR}: its folder
};

const wchar_t *split_program_name(const wchar_t *line, wchar_t *out, size_t capacity);
const wchar_t *split_argument(const wchar_t *line, wchar_t *out, size_t capacity);
bool append_argument(wchar_t *line, size_t capacity, const wchar_t *argument);
bool join_child_command_line(wchar_t *line, size_t capacity, const wchar_t *module, const wchar_t *own_line);
const wchar_t *program_tail(const wchar_t *line);
bool expand_command_word(wchar_t *out, size_t capacity, const wchar_t *word, const command_places *places);
bool join_program_command_line(wchar_t *line, size_t capacity, const wchar_t *program, const wchar_t *const *words,
                               size_t count, const command_places *places, const wchar_t *own_line);

void build_child_command_line(void);
