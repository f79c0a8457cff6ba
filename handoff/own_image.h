// The launcher's own executable, held open from the start of the parent's
// run until its second run has started, so that no other process can
// rename, delete or rewrite the file in between and have the parent start
// something else at its path with the launcher's rights and handles.
//
// hold_own_image: in the DLL form (not build_program_module), opens
// the own path (paths/launcher_path.h) for reading, sharing read only
// (a handle without data access would not take part in share checks). A
// failure reports "Error, couldn't launch child" with the system error and
// ends the process with exit code 2, before anything is unpacked.
// started_from_own_image(process): 0 when the (suspended) process's image is
// the held file (same volume serial number and file index), else the error
// code to report: the system's when the image cannot be looked at,
// ERROR_FILE_INVALID when it is another file.
// started_from_first_file(process, first): the same for the program form,
// against the unpacked program held since its writing (first, see
// payload/entry_sink.h), which must also still be the object written; no
// hold, or a hold on another object, gives ERROR_FILE_INVALID.
// release_own_image: closes the handle (no effect when none is held).
#pragma once
#include "payload/entry_sink.h"

#include <windows.h>

void hold_own_image(void);
DWORD started_from_own_image(HANDLE process);
DWORD started_from_first_file(HANDLE process, const first_file_hold *first);
void release_own_image(void);
