// Lists an application directory for packing, in the order the payload
// carries it: the module first, then every other regular file below the
// directory, depth-first, each directory's entries sorted by UTF-16 unit
// (so the order depends neither on locale nor on the file system). Empty
// directories give nothing.
//
// What the exclude patterns match (exclude_patterns.h) is left out before
// anything is checked, as if it were not there. Every other name must pass
// name_rules (entry_name_problem, and directory_clash among the entries of
// each directory, directories included). Links to directories are refused,
// not followed; a link to a regular file inside APP_DIR (once every link
// on its way is resolved) is packed as that file, one that leads outside
// only with follow_links; devices, FIFOs and sockets are refused. The
// module cannot be left out.
//
// On any problem the first one is reported on stderr, naming the path, and
// false is returned.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct app_file {
    std::u16string name;  // relative to the app directory, '\'-separated
    native_path path;     // for opening, and as shown in messages
    uint64_t listed_size;
};

struct tree_options {
    std::vector<std::u16string> exclude;
    bool follow_links = false;
};

// module_arg may use '/' or '\' as separators and any letter case.
bool list_app_tree(const native_path& app_dir, const native_path& module_arg, const tree_options& options,
                   std::vector<app_file>& files);

// The module argument as an entry name ('\'-separated); false when it is
// not valid text.
bool module_entry_name(const native_path& module_arg, std::u16string& name);
