// Path template expansion. A template is wide text in which "{NAME}" stands
// for a run-time value (TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME,
// CACHE_DIR, COMPANY, PRODUCT, VERSION, TIME; names match without regard to
// ASCII case). Inserted values are never scanned again.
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
#pragma once
#include <stddef.h>

#define PLACEHOLDER_NAME_CAPACITY 1024

bool expand_path_template(wchar_t *output, const wchar_t *path_template, size_t capacity);
