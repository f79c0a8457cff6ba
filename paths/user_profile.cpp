// The profile directory; see user_profile.h.
#include "paths/user_profile.h"
#include "system/nt_calls.h"
#include "launcher/bounded_text.h"

#include <wchar.h>

#define PROFILE_LIST_KEY L"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
// "S-1-" and an authority of up to 15 digits, then at most 15 sub-authorities
// of up to 10 digits and a dash each.
#define SID_TEXT_CAPACITY 200
#define PROFILE_KEY_CAPACITY (sizeof PROFILE_LIST_KEY / sizeof(wchar_t) + SID_TEXT_CAPACITY)
// The user's folders, below HKEY_USERS\<sid>.
#define USER_FOLDERS_KEY L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
#define USER_FOLDERS_KEY_CAPACITY (16 + SID_TEXT_CAPACITY + sizeof USER_FOLDERS_KEY / sizeof(wchar_t))
#define USER_KEY_CAPACITY \
    (PROFILE_KEY_CAPACITY > USER_FOLDERS_KEY_CAPACITY ? PROFILE_KEY_CAPACITY : USER_FOLDERS_KEY_CAPACITY)
#define PROFILE_REFERENCE L"%USERPROFILE%"
// The value's text, as stored (before expansion).
#define PROFILE_VALUE_UNITS (MAX_PATH * 4)

static bool read_user_sid_text(wchar_t *text, USHORT capacity_bytes)
{
    alignas(TOKEN_USER) BYTE user_info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    if (nt_failed(query_own_token(TokenUser, user_info, sizeof user_info))) {
        return false;
    }
    UNICODE_STRING sid_text = {0, (USHORT)(capacity_bytes - sizeof(wchar_t)), text};
    if (nt_failed(RtlConvertSidToUnicodeString(&sid_text, ((TOKEN_USER *)user_info)->User.Sid, FALSE))) {
        return false;
    }
    text[sid_text.Length / sizeof(wchar_t)] = 0;
    return true;
}

// The text value name of the key at key_path (an NT registry path), as
// stored, zero-terminated into text (PROFILE_VALUE_UNITS + 1 units).
static bool read_registry_text(const wchar_t *key_path, const wchar_t *name, wchar_t *text)
{
    UNICODE_STRING key_name;
    RtlInitUnicodeString(&key_name, key_path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &key_name, OBJ_CASE_INSENSITIVE, NULL, NULL);
    HANDLE key = NULL;
    if (nt_failed(NtOpenKey(&key, KEY_QUERY_VALUE, &attributes))) {
        return false;
    }
    UNICODE_STRING value_name;
    RtlInitUnicodeString(&value_name, name);
    alignas(ULONG) BYTE record[sizeof(nt_key_value_partial) + PROFILE_VALUE_UNITS * sizeof(wchar_t)];
    ULONG returned = 0;
    NTSTATUS status = NtQueryValueKey(key, &value_name, NT_KEY_VALUE_PARTIAL_INFORMATION, record, sizeof record,
                                      &returned);
    NtClose(key);
    if (nt_failed(status)) {
        return false;
    }
    nt_key_value_partial *value = (nt_key_value_partial *)record;
    if ((value->type != REG_SZ && value->type != REG_EXPAND_SZ) || value->data_length % sizeof(wchar_t) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Stored with or without its terminator; the record's padding may hold
    // a unit or two more than the text buffer.
    size_t units = value->data_length / sizeof(wchar_t);
    if (units > PROFILE_VALUE_UNITS) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    wmemcpy(text, (const wchar_t *)value->data, units);
    text[units] = 0;
    return true;
}

// The text value name of the key head + the user's SID + tail.
static bool read_user_key_text(const wchar_t *head, const wchar_t *tail, const wchar_t *name, wchar_t *text)
{
    wchar_t sid[SID_TEXT_CAPACITY];
    if (!read_user_sid_text(sid, sizeof sid)) {
        return false;
    }
    wchar_t key_path[USER_KEY_CAPACITY];
    key_path[0] = 0;
    append_wide_bounded(key_path, USER_KEY_CAPACITY, head);
    append_wide_bounded(key_path, USER_KEY_CAPACITY, sid);
    append_wide_bounded(key_path, USER_KEY_CAPACITY, tail);
    return read_registry_text(key_path, name, text);
}

bool get_user_profile_directory(wchar_t *output, DWORD capacity)
{
    wchar_t text[PROFILE_VALUE_UNITS + 1];
    if (!read_user_key_text(PROFILE_LIST_KEY, L"", L"ProfileImagePath", text)) {
        return false;
    }
    DWORD needed = ExpandEnvironmentStringsW(text, output, capacity);
    if (needed == 0) {
        return false;
    }
    if (needed > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

// The first lookup's result: a start expands its template more than once
// (the target, then each folder it must lie below), and each lookup costs
// a dozen requests of the system.
static wchar_t local_app_data[MAX_PATH * 4];
static bool local_app_data_known;

static bool look_up_local_app_data(wchar_t *output, DWORD capacity)
{
    wchar_t text[PROFILE_VALUE_UNITS + 1];
    if (!read_user_key_text(L"\\Registry\\User\\", USER_FOLDERS_KEY, L"Local AppData", text)) {
        return false;
    }
    // The one reference the system writes there is the profile; any other
    // is left to the shell.
    const size_t reference = sizeof PROFILE_REFERENCE / sizeof(wchar_t) - 1;
    const wchar_t *rest = text;
    output[0] = 0;
    if (CompareStringOrdinal(text, (int)wcsnlen(text, reference), PROFILE_REFERENCE, (int)reference, TRUE) ==
        CSTR_EQUAL) {
        if (!get_user_profile_directory(output, capacity)) {
            return false;
        }
        rest = text + reference;
    }
    if (wcschr(rest, L'%') != NULL || wcslen(output) + wcslen(rest) >= capacity) {
        return false;
    }
    append_wide_bounded(output, capacity, rest);
    return true;
}

bool get_local_app_data_directory(wchar_t *output, DWORD capacity)
{
    if (!local_app_data_known) {
        if (!look_up_local_app_data(local_app_data, sizeof local_app_data / sizeof(wchar_t))) {
            return false;
        }
        local_app_data_known = true;
    }
    if (wcslen(local_app_data) >= capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    copy_wide_bounded(output, capacity, local_app_data);
    return true;
}
