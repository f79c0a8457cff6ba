// Text out of payload_writer; see messages.h.
#include "messages.h"

std::string utf8_from_wide(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

static bool write_all(HANDLE h, const char* data, size_t size)
{
    while (size > 0) {
        DWORD chunk = size > 0x10000000 ? 0x10000000 : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile(h, data, chunk, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

static void write_text(DWORD which, const std::wstring& text)
{
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        DWORD done = 0;
        WriteConsoleW(h, text.data(), (DWORD)text.size(), &done, nullptr);
        return;
    }
    std::string bytes = utf8_from_wide(text);
    write_all(h, bytes.data(), bytes.size());
}

void write_stderr_text(const std::wstring& text) { write_text(STD_ERROR_HANDLE, text); }
void write_stdout_text(const std::wstring& text) { write_text(STD_OUTPUT_HANDLE, text); }

bool write_stdout_utf8(const std::string& text)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return false;
    return write_all(h, text.data(), text.size());
}

static size_t status_width = 0;

void show_status_line(const std::wstring& text)
{
    std::wstring line = L"\r" + text;
    if (text.size() < status_width)
        line.append(status_width - text.size(), L' ');
    status_width = text.size();
    write_stderr_text(line);
}

void clear_status_line()
{
    if (status_width == 0)
        return;
    write_stderr_text(L"\r" + std::wstring(status_width, L' ') + L"\r");
    status_width = 0;
}

void report_error(const std::wstring& path, const std::wstring& what)
{
    clear_status_line();
    write_stderr_text(L"payload_writer: " + path + L": " + what + L"\n");
}

void report_problem(const std::wstring& what)
{
    clear_status_line();
    write_stderr_text(L"payload_writer: " + what + L"\n");
}

std::wstring system_message(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, (wchar_t*)&buffer, 0, nullptr);
    std::wstring text;
    if (n > 0 && buffer) {
        text.assign(buffer, n);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    if (text.empty())
        text = L"system error " + std::to_wstring(code);
    else
        text += L" (error " + std::to_wstring(code) + L")";
    return text;
}

bool stderr_is_terminal()
{
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}
