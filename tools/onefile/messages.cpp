// Text out of onefile; see messages.h.
#include "messages.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

size_t status_width = 0;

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
        WriteConsoleW(h, units.data(), (DWORD)units.size(), &done, nullptr);
        return;
    }
#endif
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
}

}  // namespace

void write_stdout(const std::string& text)
{
    write_stream(stdout, text);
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
    write_stream(stderr, "onefile: " + utf8_from_native(path) + ": " + what + "\n");
}

void report_problem(const std::string& what)
{
    clear_status_line();
    write_stream(stderr, "onefile: " + what + "\n");
}
