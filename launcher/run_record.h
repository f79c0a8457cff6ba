// The run record: what one launch knows and holds, owned by the main
// sequence (run_role.cpp keeps the one record of the process) and handed
// down, piece by piece, to the parts that fill it, so that a reader sees
// from a signature what a part may change. Each field has one writer:
//
//   role                the role decision (run_role.cpp)
//   target_dir          the template's expansion, called by the main
//                       sequence (paths/path_template.h): the per-run target
//                       directory; in a cache build the application's cache
//                       folder, until a start that cannot use its cache
//                       expands the built-in template into it
//   target              the target directory's hold, its ancestors' holds
//                       and the ancestors the run made (paths/directories.h)
//   first_file_path     the payload's first file, the module
//                       (payload/first_entry.h: name_first_file)
//   first_file          the program's hold of its file and the identity
//                       written (payload/entry_sink.h)
//   sink                the unpacking's directory, the free-space count and
//                       the file a full disk stopped (payload/entry_sink.h)
//   child_command_line  handoff/child_command_line.h
//   child_ancestors     the second run's holds of the folders above the
//                       unpacked directory (handoff/module_entry.h)
//   cache               the cache start's names, list, folder holds and
//                       sweep (cache/cache_launch.h)
//
// What stays process-wide instead, because the system calls into it on
// threads of its own with no way to hand it anything: the stop state
// (launcher/stop_state.h), the clean-up's child and the target directory it
// is shown once (handoff/cleanup.h: watch_launch), the launch job
// (handoff/launch_job.h), the end-of-session window (handoff/end_session.h)
// and the progress window's counters (progress/). The settings are read
// once, before anything else, and only read after that
// (launcher/build_settings.h).
#pragma once
#include "cache/cache_launch.h"
#include "files/directory_chain.h"
#include "handoff/command_line.h"
#include "paths/directories.h"
#include "paths/path_template.h"
#include "payload/entry_bounds.h"
#include "payload/entry_sink.h"

enum run_role { parent_role, child_role };

struct run_record {
    run_role role;
    wchar_t target_dir[TARGET_DIR_CAPACITY];
    target_directory target;
    wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
    first_file_hold first_file;
    entry_sink sink;
    wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
    directory_chain child_ancestors;
    cache_start cache;
};
