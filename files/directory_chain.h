// The way to a directory, held: every directory from its volume's root (or
// its share) down to it, each opened by its path once every one above it is
// held, so that the path resolves through held directories alone and the
// chain of handles is the chain of names the path spells.
//
// hold_directory_chain(path, links_until, chain): path is an absolute
//   directory path ("X:\..." or "\\server\share\..."); whatever chain held
//   before is released first. Each directory is opened without following
//   links, with FILE_TRAVERSE (the last one also FILE_LIST_DIRECTORY, so
//   that it can be listed through its handle), sharing read and write but
//   not delete: while it is held, nobody can rename, move or delete any of
//   them (a rename needs delete access), so the path keeps leading through
//   them and nothing else can take their names. Windows refuses to rename a
//   folder with something open below it anyway; Wine does not.
//   A link on the way (a reparse point, or a directory that the system
//   records under another name than its parent's and its own, which is how
//   a link that Wine follows shows) ending within the first links_until
//   units of path is held as it is, and so is the directory it leads to and,
//   where the system names that directory's path (GetFinalPathNameByHandleW),
//   every folder above it from its own volume's root; the rest of the way
//   is then opened by that path, not through the link. A link further down
//   makes the result chain_link, but for a volume mounted in a folder
//   (followed, the volume's root, or under Wine the same place), which only
//   an administrator can make. Someone holding a directory for deletion (a
//   sharing violation) is waited for, up to CHAIN_BUSY_RETRIES times
//   CHAIN_BUSY_RETRY_MS.
//   A directory the user may not traverse (on Windows, a folder above a
//   profile can be such) is opened for its attributes only: that handle
//   takes part in no share check and holds nothing, so anyone may rename
//   it; the result is chain_held all the same, with chain->complete false,
//   and the caller decides (a cache start goes on per run; a per-run target
//   directory, held itself, keeps such a folder in place on Windows, where
//   a folder with something open below it cannot be renamed). Where a
//   folder above a link's target (or that volume's root) cannot be opened
//   at all, the way is held through the link instead (the link and what it
//   leads to, the rest by the path through it), and the chain is
//   incomplete.
//   Results: chain_held (the handles stay until release_directory_chain);
//   chain_absent (a directory on the way is not there); chain_link;
//   chain_failed (a file in the way, deeper than DIRECTORY_CHAIN_CAPACITY
//   handles, a path that is not absolute, a system failure). For all but
//   chain_held nothing stays held.
// chain_leads_to(chain, name, object): true when name (one component),
//   opened relative to the chain's last directory without following links,
//   is the object behind the handle object (the same file index): the path
//   the chain spells, plus name, is where object is.
// hold_chain_above(path, object, chain): every directory above path's last
//   component held (hold_directory_chain, links anywhere; a drive's root
//   keeps its backslash), and that component checked to lead to object
//   (chain_leads_to); false, with nothing held, for a path without a
//   folder part or of DIRECTORY_CHAIN_PATH_CAPACITY units or more, or when
//   either fails.
// release_directory_chain(chain): closes every handle; nothing held: no
//   effect.
// Calls are serialised (one working buffer).
#pragma once
#include <windows.h>
#include <stddef.h>

// A volume's root and 127 directories below it (links and the folders above
// their targets count too): deeper paths fail.
#define DIRECTORY_CHAIN_CAPACITY 128
// The longest path hold_chain_above takes: a run's directory's.
#define DIRECTORY_CHAIN_PATH_CAPACITY 4096
#define CHAIN_BUSY_RETRIES 100
#define CHAIN_BUSY_RETRY_MS 10

// Room for the last directory's recorded name (volume-relative).
#define DIRECTORY_CHAIN_RECORD_CAPACITY 4096

struct directory_chain {
    HANDLE held[DIRECTORY_CHAIN_CAPACITY];  // the last: the deepest directory
    int count;
    bool complete;  // every directory on the way held (see above)
    // Known when the way had a part where links may not stand (and the name
    // fits): then chain_leads_to compares recorded names, which costs Wine
    // one request instead of an open.
    wchar_t recorded[DIRECTORY_CHAIN_RECORD_CAPACITY];
    size_t recorded_length;
    // The long form of the way's path, when it fits (else empty).
    wchar_t path[DIRECTORY_CHAIN_RECORD_CAPACITY];
};

enum chain_result { chain_held, chain_absent, chain_link, chain_failed };

chain_result hold_directory_chain(const wchar_t *path, size_t links_until, directory_chain *chain);
bool chain_leads_to(const directory_chain *chain, const wchar_t *name, HANDLE object);
bool hold_chain_above(const wchar_t *path, HANDLE object, directory_chain *chain);
void release_directory_chain(directory_chain *chain);
