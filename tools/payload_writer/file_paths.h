// Paths as the Win32 file functions take them. Every path the tool opens
// goes through extended_path, so trees deeper than MAX_PATH work; a Unix
// absolute path given under Wine ("/work/x") resolves onto drive Z: here.
#pragma once

#include <string>

// The absolute "\\?\" form of a path given by the user (relative paths
// resolve against the current directory). Empty on failure, with
// GetLastError set.
std::wstring extended_path(const std::wstring& path);

// True when `inner` names `outer` itself or something below it; both are
// extended paths, compared without regard to case.
bool path_is_within(const std::wstring& inner, const std::wstring& outer);

// Path for messages: the user's base path, then `relative` ('\'-separated)
// written with the separator style the user used in the base.
std::wstring display_path(const std::wstring& base, const std::wstring& relative);
// The base path for messages plus one name taken as it is (a name listed
// under Wine may itself hold a '\').
std::wstring display_child(const std::wstring& base, const std::wstring& root_style, const std::wstring& name);
