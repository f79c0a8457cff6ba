// The parent role of a cache build (build_cache): the application is unpacked
// once per payload identity and later starts run it from there, after a full
// check (cache/cache_check.h). The cache is an optimisation, never a
// reason to refuse: a start that cannot use it goes on per run.
//
// run_cached_launch(exit_code) is called once the template's expansion is in
// target_dir and the console handler is registered. That expansion names the
// application's cache folder; the cache directory is <folder>\<name>, the
// name made of the application's key, the payload's identity and the mark
// of an elevated launch (cache/cache_names.h; an elevated launch's cache
// has the administrators' and the system's rights only, and it accepts no
// other). In order:
//   1. the file list (resource 29) is read in place; missing or malformed:
//      MESSAGE_NO_SETTINGS, exit 2; the program form's command line is
//      built and measured (build_child_command_line, for the cache
//      directory);
//   2. the folder and every directory above it are held
//      (files/directory_chain.h: none can be renamed or replaced while the
//      application runs), opened without following links; a link is taken
//      only where the system's folder ({CACHE_DIR}, ...) lies, never in the
//      folders the template adds below it ("onefile-cache", <product>);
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
//      entry and time budget). When a sweep found nothing else the note says
//      so, and a start whose cache is ready lists nothing; a start that makes
//      a cache clears that. A cache that failed its check is renamed aside
//      and deleted through the handle that checked it, when it bears the
//      launcher's rights and nobody holds it;
//   5. a missing one is made: the payload is unpacked into a private
//      directory <folder>\<cache name>.new<pid>_<creation time> (made and
//      held as a target directory, so a stop event deletes it), then moved
//      into place with one rename through its own handle, which never
//      replaces anything; a launch that finds the place taken deletes its
//      own and uses the one there. A file that does not fit ends the start
//      with the free-space message (exit 2), the private directory removed;
//   6. the cache directory is checked again; one this start made that fails
//      its check (a launcher whose list and payload disagree) is put aside
//      and the start refused (fatal_cache_refused, exit 2);
//   7. the program form starts the cached program as a child (job, exit code,
//      stop events as always; it must start from the checked file, held
//      through first_file_hold) and nothing is deleted at its end; the DLL form
//      calls run_code in this process (enter_cached_module).
// It returns true with the application's exit code, or false when the cache
// cannot be used this time (a link or a file where the folder or the cache
// should be, a cache in use or with other rights that failed its check, a
// private directory that cannot be moved into place): then the line
// note_cache_per_run is on the debugger channel, nothing of the cache is left
// held but the folder's chain, no target directory is held (a private one
// was deleted), the clean-up is disarmed and first_file_path empty, so the
// caller unpacks this start per run.
// target_dir is the private directory during step 5 and the cache
// directory from step 6 on.
#pragma once

bool run_cached_launch(int *exit_code);
