// Executable path resolution; see launcher_path.h.
#include "paths/launcher_path.h"
#include "launcher/bounded_text.h"
#include "launcher/report.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

static wchar_t resolved_launcher_path[LAUNCHER_PATH_CAPACITY];
static wchar_t reported_launcher_path[LAUNCHER_PATH_CAPACITY];
const char *final_path_function_name = "GetFinalPathNameByHandleW";

typedef DWORD(WINAPI *final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);

// A path that does not fit is cut: the call then returns the capacity and
// (since Vista) sets ERROR_INSUFFICIENT_BUFFER; before Vista it left the
// text without its terminator. Either way a cut path is never used.
static void read_module_path(wchar_t (&buffer)[LAUNCHER_PATH_CAPACITY])
{
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameW(NULL, buffer, LAUNCHER_PATH_CAPACITY);
    if (length == 0) {
        abnormal_end("own path cannot be read");
    }
    if (length >= LAUNCHER_PATH_CAPACITY || GetLastError() == ERROR_INSUFFICIENT_BUFFER ||
        wmemchr(buffer, 0, LAUNCHER_PATH_CAPACITY) == NULL) {
        abnormal_end("own path past its buffer");
    }
}

const wchar_t *get_launcher_path(bool resolved)
{
    if (resolved) {
        if (resolved_launcher_path[0] == 0) {
            read_module_path(resolved_launcher_path);
            normalise_image_path(resolved_launcher_path, LAUNCHER_PATH_CAPACITY);
        }
        return resolved_launcher_path;
    }
    if (reported_launcher_path[0] == 0) {
        read_module_path(reported_launcher_path);
    }
    return reported_launcher_path;
}

void strip_long_path_prefix(wchar_t *path)
{
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != 0 && path[5] == L':') {
        wmemmove(path, path + 4, wcslen(path + 4) + 1);
    } else if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        wmemmove(path, path + 6, wcslen(path + 6) + 1);
        path[0] = L'\\';
    }
}

void normalise_image_path(wchar_t *path, size_t capacity)
{
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        abnormal_end("executable file cannot be opened");
    }
    if (wmemchr(path, 0, capacity) == NULL) {
        abnormal_end("executable path has no terminator");
    }
    final_path_function final_path = (final_path_function)(void *)GetProcAddress(
        GetModuleHandleA("Kernel32.dll"), final_path_function_name);
    if (final_path == NULL) {
        CloseHandle(file);
    } else {
        // On failure (0) the call has not touched the buffer's text.
        DWORD length = final_path(file, path, (DWORD)capacity, 0);
        CloseHandle(file);
        if (length >= capacity) {
            abnormal_end("final path past its buffer");
        }
    }
    strip_long_path_prefix(path);
    shorten_directory_part(path, capacity);
}

void shorten_directory_part(wchar_t *path, size_t capacity)
{
    wchar_t *last_backslash = wcsrchr(path, L'\\');
    wchar_t *component = NULL;
    if (last_backslash != NULL) {
        size_t length = wcslen(last_backslash + 1);
        component = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
        if (component == NULL) {
            abnormal_end("no memory for the last path component");
        }
        wmemcpy(component, last_backslash + 1, length + 1);
        *last_backslash = 0;
    }

    DWORD needed = GetShortPathNameW(path, NULL, 0);
    if (needed != 0) {
        wchar_t *short_form = (wchar_t *)malloc(((size_t)needed + 1) * sizeof(wchar_t));
        if (short_form == NULL) {
            abnormal_end("no memory for the short path");
        }
        DWORD written = GetShortPathNameW(path, short_form, needed);
        if (written > needed) {
            abnormal_end("short path longer than announced");
        }
        if (written != 0) {
            copy_wide_bounded(path, capacity, short_form);
        }
        free(short_form);
    }

    if (component != NULL) {
        append_wide_bounded(path, capacity, L"\\");
        append_wide_bounded(path, capacity, component);
        free(component);
    }
}
