// The entry walk's bounds, which the unpacking (extract.h) and the child's
// first-entry read (first_entry.h) both keep, and first_file_path, which
// both write (the parent from its first entry, the child from the first
// name). No system header, so that the first-entry read builds anywhere.
#pragma once

#define ENTRY_NAME_CAPACITY 1024
#define ENTRY_PATH_CAPACITY 4096
#define FIRST_FILE_PATH_CAPACITY 1024

extern wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
