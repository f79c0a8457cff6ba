// The launcher's own executable path, in two forms computed once and cached:
//   get_launcher_path(true)  resolved: the final path of the open file, the
//                            long-path prefix removed, directory part short
//                            (a canonical text; the role decision compares
//                            files by identity instead, files/file_identity.h)
//   get_launcher_path(false) reported: GetModuleFileNameW's text, unchanged
// The text belongs to this file; callers read or copy it. This is the one
// cache of the own path: a path that cannot be read, or that does not fit
// the capacity, ends the process (silently).
//
// normalise_image_path(path, capacity) rewrites an existing file's path in
// place into the resolved form; the file that cannot be opened, a text not
// terminated within capacity, or a final path that does not fit ends the
// process (silently). A missing or failing final-path function leaves the
// path as it was opened.
// shorten_directory_part(path, capacity) puts everything before the last
// backslash into its short (8.3) form; the last component keeps its long form.
// strip_long_path_prefix(path) rewrites "\\?\C:\..." to "C:\..." and
// "\\?\UNC\srv\share\..." to "\\srv\share\..."; other "\\?\" texts stay.
#pragma once
#include <stddef.h>

#define LAUNCHER_PATH_CAPACITY 4097

const wchar_t *get_launcher_path(bool resolved);
void normalise_image_path(wchar_t *path, size_t capacity);
void shorten_directory_part(wchar_t *path, size_t capacity);
void strip_long_path_prefix(wchar_t *path);

// Name under which the final-path function is looked up in Kernel32.dll;
// tests point it elsewhere to see a system without it.
extern const char *final_path_function_name;
