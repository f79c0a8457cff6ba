// The template's values and the full path, from the system; see
// template_values.h.
#include "paths/template_values.h"
#include "paths/user_profile.h"

#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

size_t template_temp_path(wchar_t *output, size_t room)
{
    return GetTempPathW((DWORD)(room > MAXDWORD ? MAXDWORD : room), output);
}

const wchar_t *template_first_argument(void)
{
    return __wargv == NULL || __argc < 1 ? NULL : __wargv[0];
}

bool template_is_plain_number(const wchar_t *text)
{
    for (const wchar_t *u = text; *u != 0; ++u) {
        if (!iswctype(*u, _DIGIT)) {
            return false;
        }
    }
    return true;
}

long template_own_process_id(void)
{
    return (long)GetCurrentProcessId();
}

bool template_folder(template_folder_kind kind, wchar_t *folder, size_t capacity)
{
    // The profile (which every unpacking run looks up) where the system
    // records it: SHELL32 would load eleven more DLLs into the launcher for
    // it, USERENV three.
    if (kind == TEMPLATE_VALUE_PROFILE) {
        return get_user_profile_directory(folder, (DWORD)capacity);
    }
    // Local application data likewise, the shell being the fallback.
    if (get_local_app_data_directory(folder, (DWORD)capacity)) {
        return true;
    }
    static_assert(TEMPLATE_FOLDER_CAPACITY >= MAX_PATH, "SHGetFolderPathW fills MAX_PATH units");
    return SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, folder) == S_OK;
}

long long template_clock_now(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (long long)(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

size_t template_full_path(const wchar_t *path, wchar_t *output, size_t capacity)
{
    return GetFullPathNameW(path, (DWORD)(capacity > MAXDWORD ? MAXDWORD : capacity), output, NULL);
}
