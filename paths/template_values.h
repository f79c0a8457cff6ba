// The run-time values that the template expansion (path_template.cpp)
// inserts, and the full path it makes of the target directory, each read from the system when a placeholder asks for it and not
// before ({CACHE_DIR} alone loads SHELL32). Kept apart so that the expansion
// itself makes no system call and builds on other platforms, with values
// given by a test or a fuzzer (and the environment helpers,
// paths/environment.h, which it calls for the start time).
//
//   template_temp_path(output, room)  GetTempPathW into output (room units):
//                        the units written, or the room needed, or 0
//   template_first_argument()  the process's own first argument, or NULL
//   template_is_plain_number(text)  every unit a digit as the C runtime
//                        tells digits (the inherited QUARLE_ONEFILE_PARENT)
//   template_own_process_id()  this process's identifier
//   template_folder(kind, folder, capacity)  the user's profile or local
//                        application data folder; false when not found
//   template_clock_now() the system time in 100 ns intervals
//   template_full_path(path, output, capacity)  GetFullPathNameW: the units
//                        written, or the room needed, or 0
#pragma once
#include <stddef.h>

// Room for a folder path, as the shell's folder lookup fills (MAX_PATH).
#define TEMPLATE_FOLDER_CAPACITY 260

enum template_folder_kind { TEMPLATE_VALUE_PROFILE, TEMPLATE_VALUE_LOCAL_APPDATA };

size_t template_temp_path(wchar_t *output, size_t room);
const wchar_t *template_first_argument(void);
bool template_is_plain_number(const wchar_t *text);
long template_own_process_id(void);
bool template_folder(template_folder_kind kind, wchar_t *folder, size_t capacity);
long long template_clock_now(void);
size_t template_full_path(const wchar_t *path, wchar_t *output, size_t capacity);
