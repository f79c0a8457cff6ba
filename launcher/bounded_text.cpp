// Bounded text operations; see bounded_text.h.
#include "launcher/bounded_text.h"
#include "launcher/abnormal_end.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

void copy_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                          const wchar_t *source)
{
    size_t length = wcslen(source);
    if (capacity == 0 || length > capacity - 1) {
        abnormal_end_at(file, line, "copied text past its buffer");
    }
    wmemcpy(destination, source, length);
    destination[length] = 0;
}

void append_wide_bounded_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            const wchar_t *source)
{
    size_t start = wcslen(destination);
    size_t length = wcslen(source);
    if (capacity == 0 || start > capacity - 1 || length > capacity - 1 - start) {
        abnormal_end_at(file, line, "appended text past its buffer");
    }
    wmemcpy(destination + start, source, length);
    destination[start + length] = 0;
}

void append_wide_unit_at(const char *file, int line, wchar_t *destination, size_t capacity, wchar_t unit)
{
    wchar_t text[2] = {unit, 0};
    append_wide_bounded_at(file, line, destination, capacity, text);
}

void append_widened_char_at(const char *file, int line, wchar_t *destination, size_t capacity,
                            char character)
{
    char text[2] = {character, 0};
    wchar_t widened[2] = {0, 0};
    if (mbstowcs(widened, text, 2) != 1) {
        abnormal_end_at(file, line, "narrow character does not widen to one unit");
    }
    append_wide_unit_at(file, line, destination, capacity, widened[0]);
}

// "-9223372036854775808" and the terminating zero.
#define DECIMAL_TEXT_CAPACITY 21

static void decimal_text(char text[DECIMAL_TEXT_CAPACITY], bool negative, unsigned long long magnitude)
{
    char reversed[DECIMAL_TEXT_CAPACITY];
    size_t digits = 0;
    do {
        reversed[digits++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (negative) {
        text[length++] = '-';
    }
    while (digits > 0) {
        text[length++] = reversed[--digits];
    }
    text[length] = 0;
}

// The magnitude is taken in unsigned arithmetic, so the most negative value
// has one too.
static void signed_decimal_text(char text[DECIMAL_TEXT_CAPACITY], long long value)
{
    unsigned long long magnitude = (unsigned long long)value;
    decimal_text(text, value < 0, value < 0 ? 0 - magnitude : magnitude);
}

static void append_wide_ascii(const char *file, int line, wchar_t *destination, size_t capacity,
                              const char *text)
{
    wchar_t widened[DECIMAL_TEXT_CAPACITY];
    size_t length = 0;
    for (; text[length] != 0; ++length) {
        widened[length] = (wchar_t)(unsigned char)text[length];
    }
    widened[length] = 0;
    append_wide_bounded_at(file, line, destination, capacity, widened);
}

void append_wide_signed_decimal_at(const char *file, int line, wchar_t *destination, size_t capacity,
                                   long long value)
{
    char text[DECIMAL_TEXT_CAPACITY];
    signed_decimal_text(text, value);
    append_wide_ascii(file, line, destination, capacity, text);
}

void append_wide_unsigned_decimal_at(const char *file, int line, wchar_t *destination, size_t capacity,
                                     unsigned long long value)
{
    char text[DECIMAL_TEXT_CAPACITY];
    decimal_text(text, false, value);
    append_wide_ascii(file, line, destination, capacity, text);
}

void append_narrow_bounded_at(const char *file, int line, char *destination, size_t capacity,
                              const char *source)
{
    size_t start = strlen(destination);
    size_t length = strlen(source);
    if (capacity == 0 || start > capacity - 1 || length > capacity - 1 - start) {
        abnormal_end_at(file, line, "appended text past its buffer");
    }
    memcpy(destination + start, source, length);
    destination[start + length] = 0;
}

void append_signed_decimal_at(const char *file, int line, char *destination, size_t capacity,
                              long long value)
{
    char text[DECIMAL_TEXT_CAPACITY];
    signed_decimal_text(text, value);
    append_narrow_bounded_at(file, line, destination, capacity, text);
}

void append_unsigned_decimal_at(const char *file, int line, char *destination, size_t capacity,
                                unsigned long long value)
{
    char text[DECIMAL_TEXT_CAPACITY];
    decimal_text(text, false, value);
    append_narrow_bounded_at(file, line, destination, capacity, text);
}

// Room for what wcrtomb writes for one unit (MB_CUR_MAX, at most MB_LEN_MAX).
#define NARROWED_UNIT_CAPACITY 16

void append_narrowed_wide_at(const char *file, int line, char *destination, size_t capacity,
                             const wchar_t *source)
{
    size_t length = strlen(destination);
    if (capacity == 0 || length > capacity - 1) {
        abnormal_end_at(file, line, "appended text past its buffer");
    }
    char bytes[NARROWED_UNIT_CAPACITY];
    mbstate_t state = {};
    // The runtime's conversion writes no text at all in a locale that
    // cannot convert the terminating zero.
    if ((int)wcrtomb(bytes, L'\0', &state) <= 0) {
        return;
    }
    for (; *source != 0; ++source) {
        int count = (int)wcrtomb(bytes, *source, &state);
        if (count <= 0) {
            break;
        }
        if ((size_t)count > capacity - 1 - length) {
            destination[length] = 0;
            abnormal_end_at(file, line, "appended text past its buffer");
        }
        memcpy(destination + length, bytes, (size_t)count);
        length += (size_t)count;
    }
    destination[length] = 0;
}
