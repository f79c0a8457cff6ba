// Bounded text operations: the only way the launcher copies or appends text
// into its fixed buffers. A buffer of capacity N holds at most N - 1 units
// and the terminating zero; an operation that would need more ends the
// process (abnormal_end, no message) before writing past that place.
#pragma once
#include <stddef.h>

void copy_wide_bounded(wchar_t *destination, size_t capacity, const wchar_t *source);
void append_wide_bounded(wchar_t *destination, size_t capacity, const wchar_t *source);
void append_wide_unit(wchar_t *destination, size_t capacity, wchar_t unit);
// Widens one narrow character with mbstowcs; a result other than exactly one
// unit ends the process.
void append_widened_char(wchar_t *destination, size_t capacity, char character);
