// Run roles and the main sequence.
//
// decide_run_role: a run takes the child role only when QUARLE_ONEFILE_PARENT
// names the process that the system records as this process's creator, that
// process started no later than this one, and its image is the same file
// (volume and file index) as this launcher's. A value naming anything else
// makes both role variables go (QUARLE_ONEFILE_PARENT, QUARLE_ONEFILE_START)
// and the run takes the parent role. Once the named process is known to be
// the creator, a failing system call ends the run (abnormal end): a wrong
// parent role there would start a chain of runs.
//
// run_main_sequence decides the role as above, runs it in its fixed order
// and returns the exit code. The parent first sets QUARLE_ONEFILE_PARENT to
// its own identifier, QUARLE_ONEFILE_DIRECTORY and QUARLE_ORIGINAL_ARGV0
// (never trusting inherited values), unpacks,
// hands the child the target directory's identity (QUARLE_ONEFILE_TARGET_
// IDENTITY; a failure to read it is reported as a failed child launch, exit
// code 2), starts the child, waits, cleans up and passes the child's code on;
// the child enters the unpacked module and returns what its run_code
// returns. The launch's state is the run record (run_record.h), which this
// file keeps and hands down piece by piece. In a cache build
// (build_cache) the expansion names the application's cache folder and the
// cache start's steps (cache/cache_launch.h) run from there, with the same
// unpacking and the same launch of the child as a per-run start's; when it
// cannot use the cache, the start goes on per run here, with the built-in
// template (BUILT_IN_TARGET_TEMPLATE), and a cache build's second run
// expands that template too.
// A cache build's run takes the child role only when it was also handed the
// target directory's identity: the application, which runs in the cache
// launcher's own process and is named by QUARLE_ONEFILE_PARENT, starts a
// launch of its own when it starts the launcher again.
#pragma once

// The image path of the process that QUARLE_ONEFILE_PARENT names, read while
// the child compares it with its own. A parent image path of 2048 units or
// more cannot be opened or normalised within it, and the second run ends
// abnormally: launchers stay below that length.
#define PARENT_IMAGE_CAPACITY 2048

int run_main_sequence(void);
