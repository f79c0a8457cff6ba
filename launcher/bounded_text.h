// Bounded text operations: the only way the launcher copies or appends text
// into its fixed buffers. A buffer of capacity N holds at most N - 1 units
// and the terminating zero; an operation that would need more ends the
// process (abnormal_end, no message) before writing past that place.
#pragma once
#include <stddef.h>

//
// Each operation is called through a macro of its name that passes the
// caller's source place: an end names the buffer's owner on the debugger
// channel (see report.h), not this file.
void copy_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                          const wchar_t *source);
void append_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            const wchar_t *source);
void append_wide_unit_at(const char *file, int line, wchar_t *destination, size_t capacity, wchar_t unit);
// Widens one narrow character with mbstowcs; a result other than exactly one
// unit ends the process.
void append_widened_char_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            char character);

#define copy_wide_bounded(...) copy_wide_bounded_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_bounded(...) append_wide_bounded_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_unit(...) append_wide_unit_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_widened_char(...) append_widened_char_at(__FILE__, __LINE__, __VA_ARGS__)
