// In-process entry of the unpacked module (child role): adds target_dir to
// the library directories, loads first_file_path and returns what its
// exported run_code(__argc, __wargv) returns. A load failure ("Error, load
// DLL." report on stderr) and a missing export ("Error, DLL entry point not
// found." on stdout) end the process with exit code 2.
#pragma once

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

int enter_unpacked_module(void);
