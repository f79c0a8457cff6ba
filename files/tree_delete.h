// Deletion of a directory tree by handle.
//
// Every entry is opened without following links (FILE_FLAG_OPEN_REPARSE_POINT
// | FILE_FLAG_BACKUP_SEMANTICS), checked on that handle, listed through that
// handle and deleted through it (a delete disposition: with POSIX semantics
// where the system has them, which free the name at once and take a
// read-only file too; else the classic one). Directories on the way
// down are held open without FILE_SHARE_DELETE, so none of them can be renamed
// or replaced while the walk is below it, and each child is opened relative
// to its directory's handle (NtCreateFile with that handle as the root), not
// through a path. A link is removed as a link where the system opens links as
// themselves; an entry whose handle turns out to be another object than the
// one named (a link the system followed, as Wine does) is left alone. So
// nothing outside the tree is reached, whatever is swapped in during the walk.
// An entry is opened as the kind its listing names (a file as a file, so a
// directory swapped in fails to open); a file then costs three calls more
// (its recorded name, the disposition, the close), a directory one more (its
// attributes, so that a link is never entered) and its listing. Nothing per
// entry asks for the volume (Wine answers that through its mount manager
// service, a round trip to another process each time).
//
// delete_tree(path): path is an absolute directory path. True when nothing
//   is left there afterwards (also when nothing was there); false when
//   something could not be deleted (a file held open) or path leads through
//   a link.
// empty_tree_through(directory, path): directory is a handle opened with
//   FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE to the directory
//   at the absolute path. Deletes everything below it. The top level is
//   listed through a handle opened at path that must be the same directory;
//   entries are opened relative to their directory's handle and must prove
//   on their own handle to lie below directory.
//   tree_emptied: nothing is left; tree_held_back: something could not be
//   deleted now (a file held open) and a later call may succeed;
//   tree_foreign_left: only entries left on purpose stay (links the system
//   followed, entries swapped in), which a later call leaves as well.
// delete_emptied_directory(path, emptied): opens path again for deletion and
//   deletes it only if it is still the directory with the identity emptied
//   (volume and file index), which empty_tree_through emptied. The caller's
//   own hold, which shares no deletion, must be closed first. True when it
//   is deleted or gone; false when it cannot be deleted now (someone else
//   holds it), and a later call may succeed.
// delete_tree_through(directory, path, budget): as delete_tree, for the
//   directory behind a handle the caller opened and checked (without
//   following links, with DELETE access, sharing no deletion so that it
//   stays the object checked): what is below goes as through
//   empty_tree_through, and the directory itself is deleted through that
//   handle, never through its path. With a budget (NULL: none) the walk opens
//   no entry once budget->entries are used up, nor, past the first
//   budget->untimed of them, once QueryPerformanceCounter has reached
//   budget->deadline; it then stops, leaving the rest for a later call.
//   Both counts go down with each entry opened. True when it is gone.
// handle_is_at_path(handle, path): true when the object behind handle has
//   path's last component as its own name (letter case aside: a handle the
//   system opened through a link at path names what the link points at), and the object's
//   recorded folder is the one at path's folder part now (opened following
//   links, on the same volume): a handle that Wine opened through a link at
//   path to a folder of the same name elsewhere is told apart by that.
// delete_below(directory, directory_path, name, length): deletes the entry
//   name[0..length) of the directory behind the handle directory (at the
//   absolute directory_path), opened relative to that handle without
//   following links and before its kind is known, sharing read, write and
//   delete: a file or a link as itself, a directory with all below it by
//   the same walk as delete_tree_through's (the entries below relative to
//   handles held without delete sharing), though its own handle, unlike
//   delete_tree_through's caller's, shares deletion. An
//   entry recorded under another name than the one it was opened by (a
//   link the system followed) is left. True when it is gone.
// Calls are serialised (one walk state); a walk needs no memory beyond one
// listing buffer per level, taken from the heap once and kept.
#pragma once
#include "files/file_identity.h"

#include <windows.h>

bool delete_tree(const wchar_t *path);
enum tree_outcome { tree_emptied, tree_held_back, tree_foreign_left };
struct walk_budget {
    unsigned entries;
    unsigned untimed;
    LONGLONG deadline;
};

tree_outcome empty_tree_through(HANDLE directory, const wchar_t *path);
bool delete_emptied_directory(const wchar_t *path, const file_identity &emptied);
bool delete_tree_through(HANDLE directory, const wchar_t *path, walk_budget *budget);
bool handle_is_at_path(HANDLE handle, const wchar_t *path);
bool delete_below(HANDLE directory, const wchar_t *directory_path, const wchar_t *name, size_t length);
