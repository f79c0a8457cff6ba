// The long form of an absolute path, which reaches paths past MAX_PATH:
// "C:\..." becomes "\\?\C:\...", "\\server\share\..." becomes
// "\\?\UNC\server\share\...", and a text already in the "\\?\" form stays
// as it is. Pure (no system call).
//
// long_path_form(path, out, capacity): writes the long form, terminated,
//   into out; false (out left empty when capacity allows) when it would not
//   fit capacity units with its terminating zero.
#pragma once
#include <stddef.h>

bool long_path_form(const wchar_t *path, wchar_t *out, size_t capacity);
