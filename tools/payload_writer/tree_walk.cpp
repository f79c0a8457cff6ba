// Listing of the application directory and checks of the names in it;
// see tree_walk.h.
#include "tree_walk.h"

#include "file_paths.h"
#include "messages.h"

#include <windows.h>

#include <algorithm>

namespace {

struct dir_entry {
    std::wstring name;
    DWORD attributes;
    uint64_t size;
};

bool is_forbidden_unit(wchar_t c)
{
    return (c >= 1 && c <= 31) || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

bool equal_ignoring_case(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), (int)a.size(), b.data(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

bool is_reserved_device_name(const std::wstring& component)
{
    // Windows treats these as devices whatever the extension.
    size_t end = component.find(L'.');
    std::wstring base = component.substr(0, end);
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    static const wchar_t* const plain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : plain)
        if (equal_ignoring_case(base, name))
            return true;
    if (base.size() == 4) {
        std::wstring stem = base.substr(0, 3);
        wchar_t digit = base[3];
        bool numbered = (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
        if (numbered && (equal_ignoring_case(stem, L"COM") || equal_ignoring_case(stem, L"LPT")))
            return true;
    }
    return false;
}

std::wstring component_problem(const std::wstring& component)
{
    if (component.empty())
        return L"empty path component";
    if (component == L"." || component == L"..")
        return L"'" + component + L"' path component could leave the target directory";
    for (wchar_t c : component) {
        if (c == 0)
            return L"name contains a zero character";
        if (c == L'\\' || c == L'/')
            return L"file name contains a path separator";
        if (is_forbidden_unit(c))
            return L"name contains a character Windows does not allow in file names (<>:\"|?* or a control character)";
    }
    if (component.back() == L'.' || component.back() == L' ')
        return L"name ends in a dot or space, which Windows drops";
    if (is_reserved_device_name(component))
        return L"'" + component + L"' is a reserved device name on Windows";
    return std::wstring();
}

std::wstring length_problem(size_t units)
{
    return L"name is " + std::to_wstring(units) + L" UTF-16 units long; the launcher holds at most " +
           std::to_wstring(max_entry_name_units);
}

bool less_by_units(const dir_entry& a, const dir_entry& b)
{
    // wchar_t is an unsigned 16-bit unit here, so this is unit order.
    return a.name < b.name;
}

bool less_ignoring_case(const dir_entry& a, const dir_entry& b)
{
    return CompareStringOrdinal(a.name.data(), (int)a.name.size(), b.name.data(), (int)b.name.size(), TRUE) ==
           CSTR_LESS_THAN;
}

bool read_directory(const std::wstring& dir_path, const std::wstring& dir_display, std::vector<dir_entry>& entries)
{
    WIN32_FIND_DATAW data;
    std::wstring pattern = dir_path + L"\\*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND)
            return true;
        report_error(dir_display, L"cannot list directory: " + system_message(err));
        return false;
    }
    for (;;) {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back({name, data.dwFileAttributes, ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow});
        if (!FindNextFileW(h, &data)) {
            DWORD err = GetLastError();
            FindClose(h);
            if (err == ERROR_NO_MORE_FILES)
                return true;
            report_error(dir_display, L"cannot list directory: " + system_message(err));
            return false;
        }
    }
}

struct walk {
    std::wstring root_path;
    std::wstring root_display;
    std::vector<app_file>* files;
};

bool walk_directory(walk& w, const std::wstring& relative, const std::wstring& dir_display)
{
    std::wstring dir_path = relative.empty() ? w.root_path : w.root_path + L"\\" + relative;
    std::vector<dir_entry> entries;
    if (!read_directory(dir_path, dir_display, entries))
        return false;

    // Names differing only in case would land on one file on Windows.
    std::vector<dir_entry> by_case = entries;
    std::sort(by_case.begin(), by_case.end(), less_ignoring_case);
    for (size_t i = 1; i < by_case.size(); ++i) {
        if (equal_ignoring_case(by_case[i - 1].name, by_case[i].name)) {
            report_error(display_child(dir_display, w.root_display, by_case[i - 1].name),
                         L"another entry of this directory has the same name but for case ('" + by_case[i].name +
                             L"'); Windows cannot hold both");
            return false;
        }
    }

    std::sort(entries.begin(), entries.end(), less_by_units);
    for (const dir_entry& e : entries) {
        std::wstring name = relative.empty() ? e.name : relative + L"\\" + e.name;
        std::wstring shown = display_child(dir_display, w.root_display, e.name);
        std::wstring problem = component_problem(e.name);
        if (!problem.empty()) {
            report_error(shown, problem);
            return false;
        }
        if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            report_error(shown, L"is a symbolic link, junction or other reparse point; not packed (copy the target in)");
            return false;
        }
        if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!walk_directory(w, name, shown))
                return false;
            continue;
        }
        if (e.attributes & FILE_ATTRIBUTE_DEVICE) {
            report_error(shown, L"is a device, not a regular file");
            return false;
        }
        if (name.size() > max_entry_name_units) {
            report_error(shown, length_problem(name.size()));
            return false;
        }
        w.files->push_back({name, w.root_path + L"\\" + name, shown, e.size});
    }
    return true;
}

}  // namespace

std::wstring entry_name_problem(const std::wstring& name)
{
    if (name.empty())
        return L"empty name";
    if (name[0] == L'\\' || (name.size() >= 2 && name[1] == L':'))
        return L"absolute path or drive letter; the name must be relative to the application directory";
    if (name.size() > max_entry_name_units)
        return length_problem(name.size());
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring problem = component_problem(name.substr(start, end == std::wstring::npos ? end : end - start));
        if (!problem.empty())
            return problem;
        if (end == std::wstring::npos)
            return std::wstring();
        start = end + 1;
    }
}

bool list_app_tree(const std::wstring& app_dir_arg, const std::wstring& module_arg, std::vector<app_file>& files)
{
    std::wstring module = module_arg;
    std::replace(module.begin(), module.end(), L'/', L'\\');
    std::wstring problem = entry_name_problem(module);
    if (!problem.empty()) {
        report_error(module_arg, L"bad module name: " + problem);
        return false;
    }

    walk w;
    w.root_display = app_dir_arg;
    w.root_path = extended_path(app_dir_arg);
    w.files = &files;
    if (w.root_path.empty()) {
        report_error(app_dir_arg, system_message(GetLastError()));
        return false;
    }
    DWORD attributes = GetFileAttributesW(w.root_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        report_error(app_dir_arg, missing ? L"no such application directory" : system_message(err));
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report_error(app_dir_arg, L"is not a directory");
        return false;
    }

    std::wstring module_display = display_path(app_dir_arg, module);
    attributes = GetFileAttributesW((w.root_path + L"\\" + module).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        report_error(module_display, missing ? L"no such module file" : system_message(err));
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        report_error(module_display, L"module is a directory, not a regular file");
        return false;
    }

    if (!walk_directory(w, std::wstring(), app_dir_arg))
        return false;

    // Case-insensitive: a file system that ignores case found the module
    // under the given spelling; the payload keeps the spelling on disk.
    // Each directory holds no two names equal but for case, so at most
    // one entry matches.
    auto module_entry = std::find_if(files.begin(), files.end(),
                                     [&](const app_file& f) { return equal_ignoring_case(f.name, module); });
    if (module_entry == files.end()) {
        report_error(module_display, L"module is not a regular file found by listing the application directory");
        return false;
    }
    std::rotate(files.begin(), module_entry, module_entry + 1);
    return true;
}
