// File identity; see file_identity.h.
#include "files/file_identity.h"
#include "system/system_calls.h"

#include <wchar.h>

// Reduces a file to its volume number and 64-bit index, and turns that pair into text and back.
// The readers build on one another: process image to path, path to handle, and
// file_identity_of_information makes the pair for them and for the comparison of two readings.
// Writing and parsing share the hex_digits table, so a digit's position there is its value both
// ways.
bool file_identity_of_handle(HANDLE file, file_identity *identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!system_calls.GetFileInformationByHandle(file, &information)) {
        return false;
    }
    *identity = file_identity_of_information(information);
    return true;
}

bool file_identity_of_path(const wchar_t *path, file_identity *identity)
{
    HANDLE file =
        system_calls.CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = file_identity_of_handle(file, identity);
    // CloseHandle may change the last error, and the caller is to see that of the reading.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return known;
}

bool file_identity_of_process_image(HANDLE process, wchar_t *name, DWORD capacity, file_identity *identity)
{
    DWORD length = capacity;
    return QueryFullProcessImageNameW(process, 0, name, &length) && file_identity_of_path(name, identity);
}

file_identity file_identity_of_information(const BY_HANDLE_FILE_INFORMATION &information)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined:
    // high 1 and low 2 give 0x100000002.
    return file_identity{information.dwVolumeSerialNumber,
                         ((ULONGLONG)information.nFileIndexHigh << 32) | information.nFileIndexLow};
}

bool same_file_identity(const file_identity &a, const file_identity &b)
{
    return a.volume == b.volume && a.index == b.index;
}

bool same_file_information(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return same_file_identity(file_identity_of_information(a), file_identity_of_information(b));
}

static const wchar_t hex_digits[] = L"0123456789ABCDEF";

// Writes value in hex at text[at...]; returns the position after it.
static size_t put_hex(wchar_t *text, size_t at, ULONGLONG value)
{
    wchar_t reversed[16];
    size_t count = 0;
    // The body runs once even for 0, which gives "0"; get_hex would refuse an empty part.
    do {
        reversed[count++] = hex_digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // Digits were taken lowest first: 0x1A is stored as A, 1 and written as 1A.
    while (count > 0) {
        text[at++] = reversed[--count];
    }
    return at;
}

void format_file_identity(const file_identity &identity, wchar_t (&text)[FILE_IDENTITY_TEXT_CAPACITY])
{
    size_t at = put_hex(text, 0, identity.volume);
    text[at++] = L'-';
    at = put_hex(text, at, identity.index);
    text[at] = 0;
}

// Reads hex digits up to `stop` (a unit that is not a digit) into *value;
// false for no digits, more than max_digits significant digits, or a unit
// other than a digit before `stop`.
static bool get_hex(const wchar_t *&text, wchar_t stop, unsigned max_digits, ULONGLONG *value)
{
    *value = 0;
    unsigned digits = 0;
    const wchar_t *start = text;
    for (; *text != stop; ++text) {
        // wcschr also finds the terminating zero, which would pass as a digit of value 16, so a
        // text ending early is caught first.
        const wchar_t *digit = *text != 0 ? wcschr(hex_digits, *text) : NULL;
        if (digit == NULL) {
            return false;
        }
        // Leading zeros are not counted: "00A" has one significant digit.
        if (digits > 0 || digit != hex_digits) {
            ++digits;
        }
        if (digits > max_digits) {
            return false;
        }
        *value = (*value << 4) | (ULONGLONG)(digit - hex_digits);
    }
    return text != start;
}

bool parse_file_identity(const wchar_t *text, file_identity *identity)
{
    ULONGLONG volume = 0;
    ULONGLONG index = 0;
    if (!get_hex(text, L'-', 8, &volume)) {
        return false;
    }
    // get_hex stopped at the dash; the index begins after it.
    ++text;
    if (!get_hex(text, 0, 16, &index)) {
        return false;
    }
    // Set only once both parts are read, so a refused text leaves identity as it was.
    identity->volume = (DWORD)volume;
    identity->index = index;
    return true;
}
