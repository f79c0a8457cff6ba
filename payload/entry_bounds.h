// The entry walk's bounds, which the unpacking (entry_sink.h, extract.h)
// and the child's first-entry read (first_entry.h) both keep. No system
// header, so that the first-entry read builds anywhere.
#pragma once

#define ENTRY_NAME_CAPACITY 1024
#define ENTRY_PATH_CAPACITY 4096
#define FIRST_FILE_PATH_CAPACITY 1024

