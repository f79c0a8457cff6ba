// Path template expansion. A template is wide text in which "{NAME}" stands
// for a run-time value (TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME,
// CACHE_DIR, COMPANY, PRODUCT, VERSION, TIME; names match without regard to
// ASCII case), read by the grammar of template_grammar.h. Inserted values
// are never scanned again.
//
// expand_path_template writes into output (capacity units, terminator
// included) and keeps it a terminated text throughout. It returns false for
// an unknown or empty name, a "}" outside a placeholder, a name of 1024 units
// or more, a literal unit that does not fit, a failed folder lookup, and an
// inherited start time that is not 1 to 20 decimal digits; output then holds
// what was expanded before. A value unit that does not fit, a missing first
// argument, or a non-digit in QUARLE_ONEFILE_PARENT ends the process.
// {TIME} publishes the start time in QUARLE_ONEFILE_START when it is absent,
// so every later expansion here and in child processes yields the same text.
//
// A placeholder that yields nothing (no temporary directory, an empty text,
// {PROGRAM_DIR} of "\tool.exe") makes the expansion return false. {PROGRAM_DIR}
// of a first argument without separator is the directory of the launcher's
// executable, where that name was found. After use_parent_first_argument()
// (the child role), {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} expand from
// QUARLE_ORIGINAL_ARGV0, the parent's first argument; without it they fail.
//
// expand_target_directory: the expansion, made a full path once in the form
// the system gives (GetFullPathNameW: relative parts resolved against the
// current directory, "/" turned into "\", trailing dots and spaces of
// components dropped), so that creating, loading and deleting all name the
// same directory. False, as for the expansion, when the full path does not
// fit capacity or is not a plain absolute path (is_plain_absolute_path: a
// local drive "X:\..." or a share "\\server\share...", not a device). It also
// fails for a template that the rule of template_rule.h refuses (with the
// build's texts put in), and for a result that is a drive or share root or
// the folder of a placeholder it uses ({TEMP}, {HOME}, {CACHE_DIR},
// {PROGRAM_DIR}, the last also for {PROGRAM} and {PROGRAM_BASE}), expanded
// alone and made a full path, or one above it.
//
// placeholder_folder_units(path, path_template): how much of path (a full
// path that path_template expanded to) is one of those folders: the length
// of the longest of them that is path or lies above it, without its
// trailing backslashes; 0 when there is none. What lies below it is the
// template's own.
#pragma once
#include <stddef.h>

// The run's target directory, terminator included: room for a template
// below a deep {CACHE_DIR} or {PROGRAM_DIR}, while every path built on it
// (entry_path, the clean-up's walk) still fits a fixed buffer. A longer
// expansion ends the run abnormally before anything is written.
#define TARGET_DIR_CAPACITY 4096

bool expand_path_template(wchar_t *output, const wchar_t *path_template, size_t capacity);
bool expand_target_directory(wchar_t *output, const wchar_t *path_template, size_t capacity);
size_t placeholder_folder_units(const wchar_t *path, const wchar_t *path_template);
bool is_plain_absolute_path(const wchar_t *path);
void use_parent_first_argument(void);
