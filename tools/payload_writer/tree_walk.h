// Lists an application directory for packing, in the order the payload
// carries it: the module first, then every other regular file below the
// directory, depth-first, each directory's entries sorted by name code
// unit by code unit (so the order does not depend on locale or on the
// file system's own order). Empty directories give nothing.
//
// Every name is checked so that the launcher can recreate it below its
// target directory on Windows: at most 1023 UTF-16 units, '\'-separated,
// no empty, "." or ".." component, none of <>:"|?* or control characters,
// no '/' or '\' inside a listed name, no reserved device name (CON, NUL,
// COM1, ...), no component ending in a dot or space, and no two entries
// of one directory whose names differ only in case.
//
// Reparse points below the directory (symbolic links, junctions) are
// refused, not followed. Under Wine a Linux symlink to a directory shows
// as one and is refused too; a symlink to a file shows as the file itself
// and is read through; a dangling symlink is not listed by Wine at all.
//
// On any problem the first one is reported on stderr, naming the path,
// and false is returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct app_file {
    std::wstring name;     // relative to the app directory, '\'-separated
    std::wstring path;     // extended path for opening
    std::wstring display;  // path as shown in messages
    uint64_t listed_size;  // size when listed; the encoder re-reads it
};

// module_arg may use '/' or '\' as separators.
bool list_app_tree(const std::wstring& app_dir_arg, const std::wstring& module_arg, std::vector<app_file>& files);

// Why a relative name (already '\'-separated) cannot be packed, or empty
// when it can.
std::wstring entry_name_problem(const std::wstring& name);

const size_t max_entry_name_units = 1023;
