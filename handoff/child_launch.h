// Child launch and wait (parent role, after extraction).
// start_child(line, first_file_path, first) starts the child with inherited handles, environment and
// current directory, suspended: in the DLL form the launcher's own
// executable with the rebuilt command line, let run only once its image is
// known to be the file held since the start (own_image.h), which is then
// released; in the program form (build_program_module) the unpacked program
// (first_file_path), let run only once its image is known to be the file
// this run wrote and holds (first, payload/entry_sink.h; own_image.h), which
// is then released; the command line is line, built before unpacking
// (child_command_line.h). The child is created inside the launch job
// (launch_job.h), so that no kill of the launcher, at any moment of the
// start, leaves it outside (where the system refuses the attribute or the
// job, it is created without it and joins the job before it runs; any other
// failure of that creation is the program's and is reported as it is,
// without a second try). It returns the child's process handle, which the
// caller passes to wait_for_child.
// Once the child runs, the payload's pages are given back
// (release_payload_pages): the parent reads the payload no more.
// wait_for_child waits for that one process without limit (not for what it
// starts), tells the clean-up it has ended (note_child_ended, cleanup.h),
// closes the handle and returns the child's exit code (1 when it cannot be
// read), all 32 bits. The caller then runs cleanup_target.
// A failed start, or a started image that is another file (then terminated
// before it ran): "Error, couldn't launch child" report, exit code 2, the
// unpacked files left in place. A program form with an empty payload:
// "Error, attached data holds no application module.", exit code 2.
#pragma once
#include "payload/entry_sink.h"

#include <windows.h>

HANDLE start_child(wchar_t *line, const wchar_t *first_file_path, first_file_hold *first);
DWORD wait_for_child(HANDLE process);
