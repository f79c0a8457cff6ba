// Text out of onefile; see messages.h.
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

size_t status_width = 0;
// The first failure to write standard output, for stdout_problem.
std::string stdout_failure;

void write_stream(FILE* stream, const std::string& text)
{
#ifdef _WIN32
    // A console shows UTF-16; pipes and files get the UTF-8 bytes.
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        std::u16string units;
        utf16_from_utf8(text, units);
        DWORD done = 0;
        if (!WriteConsoleW(h, units.data(), (DWORD)units.size(), &done, nullptr) && stream == stdout &&
            stdout_failure.empty())
            stdout_failure = "the console took no text (error " + std::to_string(GetLastError()) + ")";
        return;
    }
#endif
    bool written = fwrite(text.data(), 1, text.size(), stream) == text.size();
    written = fflush(stream) == 0 && written;
    if (!written && stream == stdout && stdout_failure.empty())
        stdout_failure = strerror(errno);
}

bool is_hidden_unit(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

bool is_high(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool is_low(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

bool needs_escaping(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1]))
            ++i;
        else if (is_hidden_unit(u) || is_high(u) || is_low(u))
            return true;
    }
    return false;
}

std::string shown_text(const std::u16string& text)
{
    std::string out;
    size_t plain = 0;  // start of the run not yet converted
    for (size_t i = 0; i <= text.size(); ++i) {
        char16_t u = i < text.size() ? text[i] : 0;
        if (i < text.size() && is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
            ++i;
            continue;
        }
        if (i < text.size() && !is_hidden_unit(u) && !is_high(u) && !is_low(u))
            continue;
        out += utf8_from_utf16(text.substr(plain, i - plain));
        if (i < text.size()) {
            char escape[16];
            snprintf(escape, sizeof escape, "\\u{%X}", (unsigned)u);
            out += escape;
        }
        plain = i + 1;
    }
    return out;
}

std::string shown_path(const native_path& path)
{
    std::u16string units;
    if (utf16_from_native(path, units))
        return shown_text(units);
    std::string out;  // bytes that are not UTF-8: each one escaped
    for (unsigned char c : utf8_from_native(path)) {
        char escape[16];
        snprintf(escape, sizeof escape, "\\x{%X}", c);
        out += c < 0x20 || c >= 0x7F ? std::string(escape) : std::string(1, (char)c);
    }
    return out;
}

void write_stdout(const std::string& text)
{
    write_stream(stdout, text);
}

std::string stdout_problem()
{
    return stdout_failure;
}

void show_status_line(const std::string& text)
{
    std::string line = "\r" + text;
    if (text.size() < status_width)
        line.append(status_width - text.size(), ' ');
    status_width = text.size();
    write_stream(stderr, line);
}

void clear_status_line()
{
    if (status_width == 0)
        return;
    write_stream(stderr, "\r" + std::string(status_width, ' ') + "\r");
    status_width = 0;
}

void report_error(const native_path& path, const std::string& what)
{
    clear_status_line();
    write_stream(stderr, "onefile: " + shown_path(path) + ": " + what + "\n");
}

void report_warning(const native_path& path, const std::string& what)
{
    clear_status_line();
    write_stream(stderr, "onefile: warning: " + shown_path(path) + ": " + what + "\n");
}

void report_problem(const std::string& what)
{
    clear_status_line();
    write_stream(stderr, "onefile: " + what + "\n");
}

std::string hex_text(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

void report_note(const std::string& what)
{
    report_problem(what);
}
