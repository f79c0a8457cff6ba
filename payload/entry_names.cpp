// Rules for payload entry names; see entry_names.h.
#include "payload/entry_names.h"

namespace {

entry_unit upper_ascii(entry_unit unit)
{
    return unit >= 'a' && unit <= 'z' ? (entry_unit)(unit - 'a' + 'A') : unit;
}

bool same_ascii(const entry_unit *text, size_t length, const char *upper)
{
    for (size_t i = 0; i < length; ++i) {
        if (upper[i] == 0 || upper_ascii(text[i]) != (entry_unit)upper[i]) {
            return false;
        }
    }
    return upper[length] == 0;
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
    static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *device : plain) {
        if (same_ascii(component, base, device)) {
            return true;
        }
    }
    if (base == 4 && (same_ascii(component, 3, "COM") || same_ascii(component, 3, "LPT"))) {
        entry_unit digit = component[3];
        // The superscript digits one, two and three name the same ports.
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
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
