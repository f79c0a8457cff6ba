// Bounded text operations; see bounded_text.h.
#include "launcher/bounded_text.h"
#include "launcher/report.h"

#include <stdlib.h>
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
