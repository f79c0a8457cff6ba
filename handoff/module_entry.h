// In-process entry of the unpacked module (child role).
//
// enter_unpacked_module(directory, module_path, ancestors) reads and removes
// QUARLE_ONEFILE_TARGET_IDENTITY, opens directory (not following a link) and
// keeps it open, without sharing delete, until the process ends, so that it
// can be neither renamed nor replaced; a directory that is not the one the
// parent unpacked into (another identity) is refused. It then holds every
// folder above it in ancestors, as the parent holds them
// (files/directory_chain.h; the child's, in its run record, never released),
// and the path through those folders must lead to the directory opened
// (chain_leads_to), else it is refused too. It then restricts the library
// search of the whole process to directory and the system directory (never
// the current directory, the launcher's folder or PATH), loads module_path,
// gives the application the standard streams as a program of the C runtime
// starts with them, and returns what its exported run_code(__argc, __wargv)
// returns.
// Failures: a missing or unreadable identity, another directory or a path
// that leads elsewhere (ERROR_FILE_INVALID), a directory that cannot be
// opened, a failing library-directory call, and a failed load: the "Error,
// load DLL." report with the system code on stderr; a missing export
// ("Error, DLL entry point not found." on stdout). Each ends the process
// with exit code 2.
//
// enter_cached_module(directory, module_path) (a cache build, in the
// launcher's only process): the same from the library search on, for
// module_path in the held cache directory (cache_check.h holds it, and the
// cache start has held the folders above and checked the path, so no
// identity is handed over), with the launcher's own path as run_code's
// first argument, as a child run has it. Before run_code the clean-up is
// told that the process is the application's (leave_launch_to_application)
// and the launcher's console handler is removed, so stop events reach the
// application as they reach a child run, and the launcher's own executable
// is let go (release_own_image, own_image.h), which no second run needs.
#pragma once
#include "files/directory_chain.h"

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

int enter_unpacked_module(const wchar_t *directory, const wchar_t *module_path, directory_chain *ancestors);
int enter_cached_module(const wchar_t *directory, const wchar_t *module_path);
