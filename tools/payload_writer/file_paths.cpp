// Paths as the Win32 file functions take them; see file_paths.h.
#include "file_paths.h"

#include <windows.h>

std::wstring extended_path(const std::wstring& path)
{
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return std::wstring();
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(path.c_str(), (DWORD)full.size(), &full[0], nullptr);
        if (n == 0)
            return std::wstring();
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n + 1);
    }
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        return full;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool path_is_within(const std::wstring& inner, const std::wstring& outer)
{
    if (inner.size() < outer.size())
        return false;
    if (CompareStringOrdinal(inner.data(), (int)outer.size(), outer.data(), (int)outer.size(), TRUE) != CSTR_EQUAL)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == L'\\' || outer.back() == L'\\';
}

static wchar_t separator_style(const std::wstring& base)
{
    return (base.find(L'/') != std::wstring::npos && base.find(L'\\') == std::wstring::npos) ? L'/' : L'\\';
}

std::wstring display_child(const std::wstring& base, const std::wstring& root_style, const std::wstring& name)
{
    std::wstring out = base;
    if (!out.empty() && out.back() != L'/' && out.back() != L'\\')
        out += separator_style(root_style);
    return out + name;
}

std::wstring display_path(const std::wstring& base, const std::wstring& relative)
{
    wchar_t sep = separator_style(base);
    std::wstring out = base;
    if (!out.empty() && out.back() != L'/' && out.back() != L'\\')
        out += sep;
    for (wchar_t c : relative)
        out += (c == L'\\') ? sep : c;
    return out;
}
