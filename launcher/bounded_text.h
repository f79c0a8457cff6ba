// Bounded text operations: the only way the launcher copies or appends text
// into its fixed buffers, wide or narrow. A buffer of capacity N holds at
// most N - 1 units and the terminating zero; an operation that would need
// more ends the process (abnormal_end, no message) before writing past that
// place. Appending needs a zero-terminated destination.
//
// Numbers are written in decimal as the C runtime's printf writes them
// (%lld, %llu): a '-' before a negative value, no leading zeros, "0" for
// zero; a caller that printed a narrower type passes it converted the same
// way ((long)code gives "%ld"). The launcher formats its texts here rather
// than with the printf family, whose mingw-w64 implementation (with its
// floating-point conversion) is a large part of a small image.
#pragma once
#include <stddef.h>

//
// Each operation is called through a macro of its name that passes the
// caller's source place: an end names the buffer's owner on the debugger
// channel (see abnormal_end.h), not this file.
void copy_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                          const wchar_t *source);
void append_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            const wchar_t *source);
void append_wide_unit_at(const char *file, int line, wchar_t *destination, size_t capacity, wchar_t unit);
// Widens one narrow character with mbstowcs; a result other than exactly one
// unit ends the process.
void append_widened_char_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            char character);

void append_wide_signed_decimal_at(const char *file, int line, wchar_t *destination, size_t capacity,
                                   long long value);
void append_wide_unsigned_decimal_at(const char *file, int line, wchar_t *destination, size_t capacity,
                                     unsigned long long value);

void append_narrow_bounded_at(const char *file, int line, char *destination, size_t capacity,
                              const char *source);
void append_signed_decimal_at(const char *file, int line, char *destination, size_t capacity,
                              long long value);
void append_unsigned_decimal_at(const char *file, int line, char *destination, size_t capacity,
                                unsigned long long value);
// Appends a wide text as the runtime's %ls conversion writes it: unit by
// unit through wcrtomb in the runtime's current locale, up to the first unit
// that does not convert, where the text ends (the rest of the line goes on).
// The launcher never sets a locale, so it runs in the C locale, where a unit
// up to 0xFF becomes that byte and any other unit (a surrogate included)
// ends the text.
void append_narrowed_wide_at(const char *file, int line, char *destination, size_t capacity,
                             const wchar_t *source);

#define copy_wide_bounded(...) copy_wide_bounded_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_bounded(...) append_wide_bounded_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_unit(...) append_wide_unit_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_widened_char(...) append_widened_char_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_signed_decimal(...) append_wide_signed_decimal_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_wide_unsigned_decimal(...) append_wide_unsigned_decimal_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_narrow_bounded(...) append_narrow_bounded_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_signed_decimal(...) append_signed_decimal_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_unsigned_decimal(...) append_unsigned_decimal_at(__FILE__, __LINE__, __VA_ARGS__)
#define append_narrowed_wide(...) append_narrowed_wide_at(__FILE__, __LINE__, __VA_ARGS__)
