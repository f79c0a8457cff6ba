// In-process entry of the unpacked module (child role).
//
// enter_unpacked_module reads and removes QUARLE_ONEFILE_TARGET_IDENTITY,
// opens target_dir (not following a link) and keeps it open, without
// sharing delete, until the process ends, so that
// it can be neither renamed nor replaced; a directory that is not the one
// the parent unpacked into is refused. It then restricts the library search
// of the whole process to target_dir and the system directory (never the
// current directory, the launcher's folder or PATH), loads first_file_path,
// gives the application the standard streams as a program of the C runtime
// starts with them, and returns what its exported run_code(__argc, __wargv)
// returns.
// Failures: a missing or unreadable identity or another directory
// (ERROR_FILE_INVALID), a directory that cannot be opened, a failing
// library-directory call, and a failed load: the "Error, load DLL." report
// with the system code on stderr; a missing export ("Error, DLL entry point
// not found." on stdout). Each ends the process with exit code 2.
//

// enter_cached_module (a cache build, in the launcher's only process): the
// same from the library search on, for first_file_path in the held cache
// directory (cache_check.h holds it, so no identity is handed over), with
// the launcher's own path as run_code's first argument, as a child run has
// it. Before run_code the launcher's console handler is removed and the
// clean-up told that the process is the application's
// (leave_launch_to_application), so stop events reach the application as
// they reach a child run.
#pragma once

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

int enter_unpacked_module(void);
int enter_cached_module(void);
