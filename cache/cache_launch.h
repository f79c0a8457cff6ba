// The parent role of a cache build (build_cache): the application is unpacked
// once per payload identity and later starts run it from there, after a full
// check (cache/cache_check.h). The cache is an optimisation, never a
// reason to refuse: a start that cannot use it goes on per run.
//
// The steps below are the cache start's; the main sequence
// (launcher/run_role.cpp) runs them in order, with the unpacking and the
// launch that a per-run start uses too. A cache_start is the run record's
// piece of them, written only here. The template's expansion names the
// application's cache folder; the cache directory is <folder>\<name>, the
// name made of the application's key, the payload's identity and the mark
// of an elevated launch (cache/cache_names.h; an elevated launch's cache
// has the administrators' and the system's rights only, and it accepts no
// other). In order:
//   1. open_cache(cache, folder): the file list (resource 29) is read in
//      place; missing or malformed: MESSAGE_NO_SETTINGS, exit 2; the names
//      are made (the program form's command line is then built and
//      measured for the cache directory, by the main sequence);
//   2. check_cache(cache): the folder and every directory above it are held
//      (files/directory_chain.h: none can be renamed or replaced while the
//      application runs), opened without following links; a link is taken
//      only where the system's folder ({CACHE_DIR}, ...) lies, never in the
//      folders the template adds below it ("onefile-cache", <product>); a
//      way with a folder that cannot be held (the user may not traverse it)
//      makes the start go on per run;
//   3. the cache directory is checked and held (entries the application
//      itself left in it are removed when nobody holds them);
//   4. the folder is listed through its held handle for this application's
//      names alone (cache_names.h: other versions' caches, private
//      directories of killed first starts, caches put aside), and of those
//      SWEEP_EXAMINE_LIMIT are looked at, beginning after the name where the
//      last start's look ended (a note beside the caches, "<key>.sweep"; a
//      point taken at random without one), so every stale one is reached
//      after enough starts; each goes when it bears the launcher's rights
//      and no running launch holds it (nor made it: a private directory
//      whose name's identifier and creation time are a running process's is
//      skipped), by handle and never following links, within the stale
//      sweep's bounds (handoff/leftovers.h: SWEEP_DELETE_LIMIT deleted, its
//      entry and time budget). Copies of the note that a killed start left
//      ("<key>.sweep~<pid>_<creation time>" of no live process) are removed
//      too, SWEEP_DELETE_LIMIT per sweep. When a sweep found nothing else the note says
//      so, and a start whose cache is ready lists nothing; a start that makes
//      a cache clears that. A cache that failed its check is renamed aside
//      and deleted through the handle that checked it, when it bears the
//      launcher's rights and nobody holds it. cache_ready, cache_absent (to
//      be made), or cache_failed (this start goes on per run);
//   5. a missing one is made: name_private_directory(cache) names a private
//      directory <folder>\<cache name>.new<pid>_<creation time>, which the
//      main sequence unpacks into as a target directory (made and held, so
//      a stop event deletes it; held with delete access, so that it can be
//      moved; a file that does not fit ends the start with the free-space
//      message, exit 2, the private directory removed); place_cache(cache,
//      target) moves it into place with one rename through its own handle,
//      which never replaces anything; a launch that finds the place taken
//      deletes its own and uses the one there;
//   6. the cache directory is checked again; one this start made that fails
//      its check (a launcher whose list and payload disagree) is put aside
//      and the start refused (fatal_cache_refused, exit 2);
//   7. what the path spells must be the directory checked and held; then
//      the program form starts the cached program as a child, from the
//      checked file (hold_cached_program: the check's own handle becomes the
//      program's hold, payload/entry_sink.h), and nothing is deleted at its
//      end; the DLL form calls run_code in this process (enter_cached_module,
//      handoff/module_entry.h) with cached_module_name(cache) in the cache
//      directory.
// check_cache and place_cache give cache_failed, with per_run_reason saying
// why, when the cache cannot be used this time (a link or a file where the
// folder or the cache should be, a cache in use or with other rights that
// failed its check, a private directory that cannot be moved into place):
// then nothing of the cache is left held but the folder's chain, no target
// directory is held (a private one was deleted), and leave_cache(cache)
// lets the folder's chain go (the per-run application holds nothing of the
// cache: its folders can be renamed or deleted while it runs), puts the
// line note_cache_per_run on the debugger channel and disarms the clean-up,
// so that the main sequence unpacks this start per run.
#pragma once
#include "cache/cache_check.h"
#include "cache/cache_list.h"
#include "cache/cache_names.h"
#include "files/directory_chain.h"
#include "files/tree_delete.h"
#include "handoff/leftovers.h"
#include "paths/directories.h"
#include "paths/path_template.h"
#include "payload/entry_sink.h"

// A private directory's name: the cache's, ".new", ten and twenty digits.
#define FOLDER_NAME_CAPACITY (CACHE_NAME_CAPACITY + 40)

// What the last sweep found, read from and written to its note.
enum note_kind { note_absent, note_nothing_left, note_look };

// One sweep of the folder's other names.
struct cache_sweep {
    size_t matching;  // names of the application's forms in the folder
    size_t first;     // where the look begins among them
    int deleted;
    walk_budget budget;
    // Where the last start's look ended, and where that is in this listing.
    wchar_t cursor[FOLDER_NAME_CAPACITY];
    size_t cursor_index;
    // The last name this start looks at.
    wchar_t last[FOLDER_NAME_CAPACITY];
    // Copies of the note that no live start is writing, to remove.
    wchar_t dead_copy[SWEEP_DELETE_LIMIT][FOLDER_NAME_CAPACITY];
    int dead_copies;
};

struct cache_start {
    cache_list_view list;
    wchar_t folder[TARGET_DIR_CAPACITY];     // the expansion's, copied
    wchar_t directory[TARGET_DIR_CAPACITY];  // <folder>\<name>
    wchar_t private_directory[TARGET_DIR_CAPACITY];
    wchar_t name[CACHE_NAME_CAPACITY];
    unsigned char key[CACHE_KEY_BYTES];
    bool strict;  // an elevated launch
    // The folder and every directory above it, held once the folder is there.
    directory_chain folder_chain;
    bool folder_held;
    note_kind note;
    cache_sweep sweep;
    const char *per_run_reason;
};

void open_cache(cache_start *cache, const wchar_t *folder);
cache_state check_cache(cache_start *cache);
void name_private_directory(cache_start *cache);
cache_state place_cache(cache_start *cache, target_directory *target);
void leave_cache(cache_start *cache);
const wchar_t *cached_module_name(const cache_start *cache);
void hold_cached_program(first_file_hold *first);
