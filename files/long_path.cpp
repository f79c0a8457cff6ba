// Long form of a path; see long_path.h.
#include "files/long_path.h"

#include <wchar.h>

// Chooses a prefix and the part of path to keep, and writes them only when both fit, so out never
// holds a cut path.
bool long_path_form(const wchar_t *path, wchar_t *out, size_t capacity)
{
    const wchar_t *prefix = L"\\\\?\\";
    const wchar_t *rest = path;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        prefix = L"";
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    // Equality fails too, for the zero: "C:\" needs 4 + 3 + 1 = 8 units.
    if (prefix_length + rest_length >= capacity) {
        if (capacity > 0) {
            out[0] = 0;
        }
        return false;
    }
    wmemcpy(out, prefix, prefix_length);
    wmemcpy(out + prefix_length, rest, rest_length + 1);
    return true;
}
