// The user's profile directory, as the system records it for the token's
// user: the ProfileImagePath value of the user's key under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList (writable
// by administrators only), with its environment references expanded, as
// GetUserProfileDirectoryW gives it. Read through ntdll (system/nt_calls.h).
//
// get_user_profile_directory(output, capacity): true with the zero-terminated
// path in output; false, with the last error set, when the token, the key
// or the value cannot be read, the value is not a text, or the expanded
// path does not fit in capacity units with its terminator.
#pragma once
#include <windows.h>

bool get_user_profile_directory(wchar_t *output, DWORD capacity);

// Local application data ({CACHE_DIR}) where the shell reads it: the
// "Local AppData" value of the user's User Shell Folders key (HKEY_USERS\
// <sid>\Software\Microsoft\Windows\CurrentVersion\Explorer), its
// leading %USERPROFILE% replaced by the profile directory above. False
// when the value is missing, holds any other reference, or does not fit:
// the caller then asks the shell (which loads SHELL32 and a dozen more
// DLLs: about 30 ms of every start under Wine).
bool get_local_app_data_directory(wchar_t *output, DWORD capacity);
