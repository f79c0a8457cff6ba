// What the harnesses share: input bytes read as UTF-16LE units, and the
// check of a property, whose failure is a finding (abort: libFuzzer keeps
// the input as a crash, the replay ends non-zero).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

inline std::u16string units_of(const uint8_t *data, size_t size)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units += (char16_t)(data[i] | data[i + 1] << 8);
    }
    return units;
}

// The launcher's wide text is wchar_t (16 bits on Windows, 32 here); the
// units are the same either way.
inline std::wstring wide_of(const std::u16string &units)
{
    return std::wstring(units.begin(), units.end());
}

#define require(condition, what)                                                  \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            abort();                                                              \
        }                                                                         \
    } while (0)
