// What the host tests share: a text as a resource holds it, UTF-16LE units
// up to its zero unit, read by bytes, so that a test means the same on any
// machine (wchar_t is 32 bits here, 16 on Windows).
#pragma once
#include <string>

inline std::u16string units_at(const void *text)
{
    const unsigned char *p = (const unsigned char *)text;
    std::u16string units;
    for (; p[0] != 0 || p[1] != 0; p += 2) {
        units += (char16_t)(p[0] | p[1] << 8);
    }
    return units;
}
