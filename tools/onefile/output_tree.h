// The directory that `extract` writes into, opened once and used by handle:
// everything is created relative to it, one component at a time, and no
// link is followed on the way, so a link planted in DIR or given as DIR
// (whatever its spelling: "DIR/", "DIR/.") cannot steer a write elsewhere.
// POSIX: openat/mkdirat with O_NOFOLLOW and O_DIRECTORY. Windows: NtCreateFile
// relative to the open directory's handle, with FILE_OPEN_REPARSE_POINT, and
// a reparse point met on the way refused.
//
//   open_output_tree     creates DIR if it is absent (its parent must be
//                        there), opens it, and refuses a link, a non-directory
//                        and a directory that is not empty
//   create_output_file   creates parent directories of `components`
//                        (a name split at '\') below the tree as needed and
//                        the file itself new; false with `error` when a
//                        component is not a plain directory or the file exists
//   output_free_bytes    what the tree's file system has free for this user
//   discard_output_tree  removes everything below DIR (links as links, never
//                        entered) and DIR itself when open_output_tree made it:
//                        DIR as it was found
//   close_output_tree    closes the handles, keeping what was written
#pragma once

#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct output_tree {
#ifdef _WIN32
    void* directory = nullptr;
#else
    int directory = -1, parent = -1;
#endif
    native_path path, last;  // as given; its last component
    bool created = false;
};

bool open_output_tree(const native_path& path, output_tree& tree, std::string& error);
FILE* create_output_file(output_tree& tree, const std::vector<native_path>& components, std::string& error);
bool output_free_bytes(const output_tree& tree, uint64_t& bytes);
void discard_output_tree(output_tree& tree);
void close_output_tree(output_tree& tree);
