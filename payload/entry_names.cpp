// Rules for payload entry names; see entry_names.h.
#include "payload/entry_names.h"

#include <stdint.h>

namespace {

entry_unit upper_ascii(entry_unit unit)
{
    return unit >= 'a' && unit <= 'z' ? (entry_unit)(unit - 'a' + 'A') : unit;
}

// Up to eight ASCII units as one number, upper case (0 for any other
// unit): the device names below become constants of the code, not texts.
constexpr uint64_t ascii_word(const char *text)
{
    uint64_t word = 0;
    for (; *text != 0; ++text) {
        word = word << 8 | (unsigned char)*text;
    }
    return word;
}

uint64_t name_word(const entry_unit *text, size_t length)
{
    uint64_t word = 0;
    for (size_t i = 0; i < length; ++i) {
        entry_unit u = upper_ascii(text[i]);
        if (u == 0 || u >= 0x80 || length > 8) {
            return 0;
        }
        word = word << 8 | u;
    }
    return word;
}

// Matched on what comes before the first dot, trailing spaces dropped:
// "nul.txt" and "COM1 .log" open the device.
bool is_device_name(const entry_unit *component, size_t length)
{
    size_t base = 0;
    while (base < length && component[base] != '.') {
        ++base;
    }
    while (base > 0 && component[base - 1] == ' ') {
        --base;
    }
    switch (name_word(component, base)) {
    case ascii_word("CON"):
    case ascii_word("PRN"):
    case ascii_word("AUX"):
    case ascii_word("NUL"):
    case ascii_word("CONIN$"):
    case ascii_word("CONOUT$"):
    case ascii_word("CLOCK$"):
        return true;
    }
    if (base == 4) {
        uint64_t port = name_word(component, 3);
        entry_unit digit = component[3];
        // The superscript digits one, two and three name the same ports.
        return (port == ascii_word("COM") || port == ascii_word("LPT")) &&
               ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
    }
    return false;
}

entry_name_fault component_fault(const entry_unit *c, size_t length)
{
    if (length == 0) {
        return ENTRY_NAME_EMPTY_COMPONENT;
    }
    if ((length == 1 && c[0] == '.') || (length == 2 && c[0] == '.' && c[1] == '.')) {
        return ENTRY_NAME_DOT_COMPONENT;
    }
    for (size_t i = 0; i < length; ++i) {
        entry_unit u = c[i];
        if (u == 0) {
            return ENTRY_NAME_ZERO_UNIT;
        }
        if (u == '/') {
            return ENTRY_NAME_SLASH;
        }
        if (u < 32 || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' || u == '?' || u == '*') {
            return ENTRY_NAME_FORBIDDEN_UNIT;
        }
    }
    if (c[length - 1] == '.' || c[length - 1] == ' ') {
        return ENTRY_NAME_TRAILING_DOT;
    }
    return is_device_name(c, length) ? ENTRY_NAME_DEVICE : ENTRY_NAME_OK;
}

}  // namespace

entry_name_fault check_entry_component(const entry_unit *component, size_t length)
{
    return component_fault(component, length);
}

entry_name_fault check_entry_name(const entry_unit *name, size_t length, size_t *at, size_t *count)
{
    *at = 0;
    *count = length;
    if (length == 0) {
        return ENTRY_NAME_EMPTY;
    }
    if (length > ENTRY_NAME_LIMIT) {
        return ENTRY_NAME_TOO_LONG;
    }
    if (name[0] == '\\' || (length >= 2 && name[1] == ':')) {
        return ENTRY_NAME_ABSOLUTE;
    }
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != '\\') {
            continue;
        }
        entry_name_fault fault = component_fault(name + start, i - start);
        if (fault != ENTRY_NAME_OK) {
            *at = start;
            *count = i - start;
            return fault;
        }
        start = i + 1;
    }
    return ENTRY_NAME_OK;
}
