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
#pragma once

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

int enter_unpacked_module(void);
