// The parent role of a cache build (build_cache): the application is unpacked
// once per payload identity and later starts run it from there, after a full
// check (payload/cache_check.h).
//
// run_cached_launch is called once the template's expansion is in target_dir
// and the console handler is registered. That expansion names the
// application's cache folder; the cache directory is
// <folder>\<identity>[-admin] (cache_list.h: the identity's first 16 bytes in
// hex, the mark for an elevated launch, whose cache has the administrators'
// and the system's rights only, and which accepts no other). In order:
//   1. the file list (resource 29) is read in place; missing or malformed:
//      MESSAGE_NO_SETTINGS, exit 2; the program form's command line is
//      built and measured (build_child_command_line, for the cache
//      directory);
//   2. other entries of the folder whose names start with an identity (other
//      payloads of the application, and private directories that killed first
//      starts left) are deleted when they bear the launcher's rights and no
//      live launch holds them (open_own_leftover), by handle, within the
//      stale sweep's bounds (handoff/leftovers.h: SWEEP_DELETE_LIMIT of
//      SWEEP_EXAMINE_LIMIT looked at, and its entry and time budget);
//   3. the cache directory is checked and held; one that fails is renamed
//      aside and deleted through the handle that checked it, when it bears
//      the launcher's rights and nobody holds it, else the start is refused
//      (fatal_cache_refused, exit 2);
//   4. a missing one is made: the payload is unpacked into a private
//      directory <folder>\<cache name>.new<pid> (made and held as a target
//      directory, so a stop event deletes it), then moved into place with
//      one rename through its own handle, which never replaces anything; a
//      launch that finds the place taken deletes its own and uses the one
//      there. Unpacking failures end as in a per-run build (exit 2), with the
//      private directory left for a later start's sweep, never used;
//   5. the cache directory is checked again and must pass (else refused);
//   6. the program form starts the cached program as a child (job, exit code,
//      stop events as always; it must start from the checked file, held
//      through first_file_hold) and nothing is deleted at its end; the DLL form
//      calls run_code in this process (enter_cached_module).
// target_dir is the private directory during step 4 and the cache
// directory from step 5 on.
#pragma once

int run_cached_launch(void);
