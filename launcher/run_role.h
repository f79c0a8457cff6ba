// Run roles and the main sequence.
//
// A run takes the child role only when QUARLE_ONEFILE_PARENT names a live
// process whose executable, normalised, is this launcher's own file,
// normalised the same way. decide_run_role removes QUARLE_ONEFILE_PARENT and
// QUARLE_ONEFILE_START when a non-empty value names no such parent run;
// publish_own_pid (parent role) sets QUARLE_ONEFILE_PARENT to this process.
//
// run_main_sequence runs either role in its fixed order and returns the exit
// code: the parent unpacks, starts the child, waits, cleans up and passes the
// child's code on; the child enters the unpacked module and returns what its
// run_code returns. target_dir is written here, once, by the expansion.
#pragma once

// The expanded target directory, terminator included: room for a template
// below a deep {CACHE_DIR} or {PROGRAM_DIR}, while every path built on it
// (entry_path, the clean-up's walk) still fits a fixed buffer. A longer
// expansion ends the run abnormally before anything is written.
#define TARGET_DIR_CAPACITY 4096
// The image path of the process that QUARLE_ONEFILE_PARENT names, read while
// the child compares it with its own. A parent image path of 2048 units or
// more cannot be opened or normalised within it, and the second run ends
// abnormally: launchers stay below that length.
#define PARENT_IMAGE_CAPACITY 2048

enum run_role { parent_role, child_role };

extern wchar_t target_dir[TARGET_DIR_CAPACITY];

run_role decide_run_role(void);
void publish_own_pid(void);
int run_main_sequence(void);
