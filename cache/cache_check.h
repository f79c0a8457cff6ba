// The check of an extract-once cache directory against the launcher's own
// file list (cache/cache_list.h), and the hold that keeps what was checked
// as it was until the process ends.
//
// check_cache_directory(root, list, strict_rights): opens root and every
// listed entry below it without following links, each sharing read only (no
// write, no delete: while the process lives nobody can change, replace,
// rename or delete them), then checks, on those handles:
//   - root is the directory at its path, not what a link there leads to
//     (files/tree_delete.h: handle_is_at_path), before anything below it is
//     opened; with strict_rights (an elevated launch) it also bears the
//     launcher's own access rights (directories.h: directory_has_own_rights),
//     which is what keeps a cache that an unelevated process could have
//     written from being used, as its owner would be the user;
//   - every entry is there, of its kind, no reparse point, and recorded by
//     the system under root's (volume-relative) name plus its own, so no
//     link was followed anywhere on the way;
//   - every file has its listed size and content digest (formats/sha256.h),
//     read whole;
//   - root and every listed directory hold exactly the entries the list
//     names (so nothing else is there: no extra DLL beside a program).
//     Entries the list does not name (what the application left there, a
//     log or compiled scripts, or what someone put there) are deleted, only
//     once everything above has passed, relative to the held directory and
//     never following a link (files/tree_delete.h: delete_below), and the
//     directory fails only when one of them stays (held open by someone).
// cache_ready: all held, until release_checked_cache (a start that goes on
// per run after all) or the process's end. cache_absent: root is not there
// at all, nothing held.
// cache_failed: anything else, nothing held. check_failure_reason() names
// the first failed check (a fixed text, for the debugger channel).
// Directories are checked in the list's order (parents first, each held
// before anything below it is opened); files on up to CACHE_CHECK_THREADS
// threads (one per processor, and one per CACHE_FILES_PER_THREAD files or
// per piece of a big file: the pieces of one file are hashed on several),
// each reading through a buffer of CACHE_READ_SIZE bytes of its own, taken
// once.
#pragma once
#include "cache/cache_list.h"

#include <windows.h>

#define CACHE_READ_SIZE (256 * 1024)
#define CACHE_CHECK_THREADS 8
#define CACHE_FILES_PER_THREAD 16

enum cache_state { cache_absent, cache_ready, cache_failed };

cache_state check_cache_directory(const wchar_t *root, const cache_list_view *list, bool strict_rights);
// After cache_ready: the handle held for the index-th file of the list (0 is
// the application module); it stays the check's, the caller never closes it.
HANDLE held_cache_file(size_t index);
// After cache_ready: the handle held for the cache directory itself.
HANDLE held_cache_directory(void);
const char *check_failure_reason(void);
// Closes every handle the last check holds (no effect when none): the start
// does not use that cache after all, and others may put it aside or sweep it.
void release_checked_cache(void);
