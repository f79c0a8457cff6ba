// Files and directories made below a directory the caller holds open, named
// relative to its handle (NtCreateFile with the handle as the root), never
// through a path: a folder above it that is renamed or replaced meanwhile
// cannot lead what is written elsewhere, and nothing is ever made above it.
//
// name: a relative path of "\"-separated components (no empty, "." or ".."
// component: the caller's rules refuse those), length units, not zero-
// terminated.
// create_file_below(root, name, length, directory_descriptor): a new file at
//   name, opened for writing (GENERIC_WRITE, FILE_READ_ATTRIBUTES, sharing
//   FILE_SHARE_WRITE, synchronous), made new (FILE_CREATE: whatever is at
//   name already, a link included, is the failure); the directories on the
//   way that are missing are made first, each relative to root, each new
//   one with directory_descriptor (NULL: the inherited rights).
// open_file_below(root, name, length, access, share): the existing file at
//   name, a link there opened as the link itself.
// volume_space_below(root, free, cluster): the bytes the caller may still
//   write on root's volume (its quota counted) and the volume's allocation
//   unit, read on the handle.
// Each returns INVALID_HANDLE_VALUE (false) with the Win32 error set on
// failure. Any thread may call them at the same time.
#pragma once
#include <windows.h>
#include <stdint.h>

HANDLE create_file_below(HANDLE root, const wchar_t *name, size_t length, const SECURITY_DESCRIPTOR *directory_descriptor);
HANDLE open_file_below(HANDLE root, const wchar_t *name, size_t length, ACCESS_MASK access, ULONG share);
bool volume_space_below(HANDLE root, uint64_t *free, uint64_t *cluster);
