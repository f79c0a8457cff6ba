// Files and directories made below a directory the caller holds open, named
// relative to handles (NtCreateFile with a handle as the root), never
// through a path: a folder above the root that is renamed or replaced
// meanwhile cannot lead what is written elsewhere, and nothing is ever made
// above it.
//
// name: a relative path of "\"-separated components (no empty, "." or ".."
// component: the caller's rules refuse those), length units, not zero-
// terminated.
// The folders on the way are walked one at a time, each opened relative to
// the one above it (the first relative to root) without following a link,
// sharing no deletion, so that while a folder is open nobody can rename or
// replace it; a folder found there that is a reparse point, or that the
// system records under another name than root's recorded name and the path
// walked (a link the system followed, as Wine does), is refused
// (ERROR_CANT_ACCESS_FILE). The folders of the last walk, up to
// FOLDER_CURSOR_DEPTH levels (deeper ones are opened for one call at a
// time), stay open in the caller's folder_cursor: a name in the same folder
// (the payload lists a directory's files together) is made relative to it at
// once, one elsewhere is walked from the deepest folder the two ways share.
// Those folders share no deletion, so the caller closes the cursor
// (close_folder_cursor) before anything below root is to be deleted or root
// moved. A cursor is one thread's; it starts zeroed and follows one root
// until closed.
//
// create_file_below(root, cursor, name, length, directory_descriptor): a new
//   file at name, opened for writing (GENERIC_WRITE, FILE_READ_ATTRIBUTES,
//   sharing FILE_SHARE_WRITE, synchronous), made new (FILE_CREATE: whatever
//   is at name already, a link included, is the failure); the folders on
//   the way that are missing are made, each new one with
//   directory_descriptor (NULL: the inherited rights).
// open_file_below(root, cursor, name, length, access, share): the existing
//   file at name, a link there opened as the link itself; no folder made.
// close_folder_cursor(cursor): closes the cursor's folders and frees what it
//   took; the cursor may be used again, for any root.
// volume_space_below(root, free, cluster): the bytes the caller may still
//   write on root's volume (its quota counted) and the volume's allocation
//   unit, read on the handle.
// Each returns INVALID_HANDLE_VALUE (false) with the Win32 error set on
// failure (no memory for a cursor's name record: ERROR_NOT_ENOUGH_MEMORY).
// Any thread may call them at the same time, each with its own cursor.
#pragma once
#include <windows.h>
#include <stdint.h>

// A folder's name below the root: shorter than an entry name (1024 units).
#define FOLDER_CURSOR_NAME_CAPACITY 1024
// Folders a cursor keeps open: deeper trees are rare.
#define FOLDER_CURSOR_DEPTH 16

struct folder_cursor {
    int depth;  // levels open
    HANDLE levels[FOLDER_CURSOR_DEPTH];
    // Where each level's name ends in the way of the last walk.
    size_t ends[FOLDER_CURSOR_DEPTH];
    // Taken on first use: room for a recorded name, and after it expected:
    // the root's recorded name (root_name_length units), a backslash and
    // the way of the last walk (the folders' names below root).
    unsigned char *record;
    size_t record_units;  // the record's room for a name
    wchar_t *expected;
    size_t root_name_length;  // 0: not read yet
};

// The two in one: create, or open an existing one.
HANDLE file_below(HANDLE root, folder_cursor *cursor, const wchar_t *name, size_t length, bool create,
                  ACCESS_MASK access, ULONG share, const SECURITY_DESCRIPTOR *directory_descriptor);

inline HANDLE create_file_below(HANDLE root, folder_cursor *cursor, const wchar_t *name, size_t length,
                                const SECURITY_DESCRIPTOR *directory_descriptor)
{
    return file_below(root, cursor, name, length, true, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE,
                      directory_descriptor);
}

inline HANDLE open_file_below(HANDLE root, folder_cursor *cursor, const wchar_t *name, size_t length,
                              ACCESS_MASK access, ULONG share)
{
    return file_below(root, cursor, name, length, false, access, share, NULL);
}
void close_folder_cursor(folder_cursor *cursor);
bool volume_space_below(HANDLE root, uint64_t *free, uint64_t *cluster);
