// Rules for payload entry names; see entry_names.h.
#include "payload/entry_names.h"

#include <stddef.h>

static bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

bool name_stays_inside(const wchar_t *name)
{
    const wchar_t *component = name;
    for (;;) {
        const wchar_t *end = component;
        size_t dots = 0;
        bool only_dots_and_spaces = true;
        for (; *end != 0 && !is_separator(*end); ++end) {
            if (*end == L'.') {
                ++dots;
            } else if (*end != L' ') {
                only_dots_and_spaces = false;
            }
        }
        if (only_dots_and_spaces && dots >= 2) {
            return false;
        }
        if (*end == 0) {
            return true;
        }
        component = end + 1;
    }
}

static wchar_t upper_ascii(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? (wchar_t)(unit - L'a' + L'A') : unit;
}

// The system's superscript digits one, two and three name the same ports.
static bool is_port_digit(wchar_t unit)
{
    return (unit >= L'1' && unit <= L'9') || unit == 0x00B9 || unit == 0x00B2 || unit == 0x00B3;
}

// A device name is matched on what comes before the first dot, with trailing
// spaces dropped: "nul.txt" and "COM1 .log" open the device.
static bool is_device_name(const wchar_t *component, size_t length)
{
    size_t base = 0;
    while (base < length && component[base] != L'.') {
        ++base;
    }
    while (base > 0 && component[base - 1] == L' ') {
        --base;
    }
    static const wchar_t *const three[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    if (base == 3) {
        for (const wchar_t *device : three) {
            if (upper_ascii(component[0]) == device[0] && upper_ascii(component[1]) == device[1] &&
                upper_ascii(component[2]) == device[2]) {
                return true;
            }
        }
        return false;
    }
    if (base == 4 && is_port_digit(component[3])) {
        wchar_t a = upper_ascii(component[0]), b = upper_ascii(component[1]), c = upper_ascii(component[2]);
        return (a == L'C' && b == L'O' && c == L'M') || (a == L'L' && b == L'P' && c == L'T');
    }
    return false;
}

bool name_is_plain(const wchar_t *name)
{
    const wchar_t *component = name;
    for (;;) {
        const wchar_t *end = component;
        for (; *end != 0 && !is_separator(*end); ++end) {
            if (*end == L':') {
                return false;
            }
        }
        size_t length = (size_t)(end - component);
        if (length > 0 && (end[-1] == L'.' || end[-1] == L' ')) {
            return false;
        }
        if (is_device_name(component, length)) {
            return false;
        }
        if (*end == 0) {
            return true;
        }
        component = end + 1;
    }
}
