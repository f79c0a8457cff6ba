// Directory creation for the unpacked files (parent role only).
//
// ensure_directory(path): true when the directory exists afterwards as far as
// the launcher can tell (made now, made or found earlier, a drive "X:"); false
// when CreateDirectoryW refused for another reason than ERROR_ALREADY_EXISTS.
// Directories made or found are remembered in created_directories (at most
// 1024 entries, the first being the profile directory, seeded on the first
// call) and are not passed to the system again; paths compare unit for unit.
//
// Every directory it creates gets a protected security descriptor: full
// control for the token's default owner and for SYSTEM, inherited by files
// and sub-directories, nothing inherited from the parent. The descriptor is
// built once, before the first directory is made; if it cannot be, the run
// ends (MESSAGE_ACCESS_RIGHTS, exit code 2) before anything is written.
//
// ensure_parent_directories(path): makes every missing ancestor of path, top
// down, each with one ensure_directory call after its parent exists. Failures
// are not reported (the file open that follows fails). Bounded memory: one
// working copy, however deep the chain.
//
// The target directory this run made and holds is a target_directory (one
// per run, in the main sequence's run record), written only by the calls
// here: by the main thread until the clean-up is armed, then under the
// clean-up's lock (also from the console handler's thread).
//
// create_target_directory(target, path): the target directory must be this run's own.
// It makes path (and missing ancestors) with the protected descriptor and
// holds it open, without FILE_SHARE_DELETE, until delete_target_directory, so
// it can be neither renamed nor replaced. Every directory above it, up to its
// volume's root, is held as well (files/directory_chain.h: opened without
// following links, relative to the one above, no delete sharing; a link on
// the way held as itself, with what it leads to), so that nothing above can
// be renamed or replaced while the run loads from the path; the path must
// then still lead to the directory held, else the run ends as below. A directory that is there already
// is taken only when open_own_leftover would take it; it is emptied
// first. Anything else at path ends the run on the spot
// (fatal_target_refused: its message on stderr, exit code 2), nothing
// written or deleted. Returns false, with nothing held, when the system
// refuses to make the directory for another reason (the caller reports it).
// delete_target_directory(target): deletes the held directory and all below it by
// handle (tree_delete); true when it is gone or when this run holds none.
// Once it is gone, the directories above it are let go, and the ancestors
// that create_target_directory made itself
// (a template's per-run directory above the target, say) go too, deepest
// first, each only while it is still the directory made and empty; none it
// found there, none someone else filled, nor any above those.
// Once emptied the directory is let go; when someone else still holds it
// open, later calls try its deletion again (by its identity) until it goes.
// Called under the clean-up's lock, also from the console handler's thread.
//
// hold_target_for_move(target): called before create_target_directory, makes its
// hold take DELETE access as well, so that move_target_directory can rename
// the directory through it (the extract-once cache's private directory,
// which no application lists); for that one call only. move_target_directory(target, to): renames the held
// directory to the absolute path to, never replacing anything there; on
// success the hold is closed and nothing is left for the clean-up. Returns 0
// or the system's error (ERROR_ALREADY_EXISTS: something is at to).
// rename_directory_through(directory, to): the same rename through any
// handle with DELETE access (open_own_leftover's); the handle stays open.
//
// directory_has_own_rights(directory, path): is_own_directory on a handle
// the caller holds (opened with READ_CONTROL and FILE_READ_ATTRIBUTES): no
// link, named as path's last component, owner and DACL the launcher's own.
//
// held_target_directory(target): the handle create_target_directory holds, NULL
// while none is held; the unpacking creates everything relative to it
// (files/create_below.h), never through the target's path.
// enter_target_directory(target) / leave_target_directory(target): around
// every use of that handle by the unpacking's threads (a file made or opened
// below it, its volume's free space): the handle, or NULL once the clean-up
// has let it go (a stop event came, and the directory is deleted), which
// ends the unpacking as stopped. delete_target_directory and
// move_target_directory take the same lock exclusively before they use or
// close the handle, so no thread is inside a call with a handle value that
// has been closed, and perhaps given to another object since (a folder
// above that the run made, which would take files outside the directory).
// A thread between the two calls must not wait for the clean-up's lock.
//
// target_directory_identity(target, identity): the held target directory's identity,
// read on the handle held since its creation (never by its path, which may
// lead elsewhere by now: a folder above can be renamed). False, with the
// system's error for GetLastError, when none is held or the read fails.
//
// open_own_leftover(path): a handle to path when it is a real directory (not a
// link) that an earlier run of this launcher made for the same owner and
// that no live run holds open (a live run holds its directory open without
// sharing deletion), else INVALID_HANDLE_VALUE. The directory is opened once,
// without following links, with DELETE access and sharing no deletion, and
// checked on that handle, so the caller can delete the very directory checked
// (delete_tree_through); the caller closes it.
// "Made by this launcher" is read from its rights: owned
// by the token's default owner, a protected DACL that grants only that owner
// and SYSTEM, nothing inherited. Where the system keeps no descriptor given at
// creation (Wine, which maps it to Unix mode bits and reports every file as
// the token user's), the token user stands in for the owner and the mode
// bits' DACL (owner and SYSTEM only, no other user) for the protected one.
//
// directory_security_descriptor(): that protected descriptor, built on first
// use (absolute form, owner and group left unset).
#pragma once
#include "files/directory_chain.h"
#include "files/file_identity.h"

#include <windows.h>

#define CREATED_DIRECTORIES_CAPACITY 1024
#define DIRECTORY_PATH_CAPACITY 4096
// Ancestors of the target that the run made and removes again once the
// target is gone; deeper chains than this are left as they are beyond the
// first ones.
#define MADE_ANCESTORS_CAPACITY 64

struct target_directory {
    HANDLE volatile handle;  // the hold; NULL while none is held
    // Shared while the unpacking uses handle, exclusive to close it.
    SRWLOCK rundown;
    wchar_t path[DIRECTORY_PATH_CAPACITY];
    // The hold of the next creation takes DELETE access too.
    bool movable;
    // Every directory on the way to the target, held while the target is.
    directory_chain ancestors;
    // The ancestors this run made itself (not found), top down, each as the
    // length of its prefix of path and the identity it had when made: a
    // template with {PID} or {TIME} above its last component would
    // otherwise leave a directory behind per run.
    size_t made_ancestor_lengths[MADE_ANCESTORS_CAPACITY];
    file_identity made_ancestor_identities[MADE_ANCESTORS_CAPACITY];
    int made_ancestor_count;
    // Emptied and let go, but not yet deleted (someone else held it open):
    // the identity that a later round deletes it by.
    bool emptied_pending;
    file_identity emptied_identity;
};

extern wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
extern int created_directories_count;

bool ensure_directory(const wchar_t *path);
void ensure_parent_directories(const wchar_t *path);
bool create_target_directory(target_directory *target, const wchar_t *path);
bool delete_target_directory(target_directory *target);
HANDLE held_target_directory(const target_directory *target);
HANDLE enter_target_directory(target_directory *target);
void leave_target_directory(target_directory *target);
bool target_directory_identity(target_directory *target, file_identity *identity);
HANDLE open_own_leftover(const wchar_t *path);
void hold_target_for_move(target_directory *target);
DWORD move_target_directory(target_directory *target, const wchar_t *to);
DWORD rename_directory_through(HANDLE directory, const wchar_t *to);
bool directory_has_own_rights(HANDLE directory, const wchar_t *path);
const SECURITY_DESCRIPTOR *directory_security_descriptor(void);
