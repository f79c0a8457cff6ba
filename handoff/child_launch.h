// Child launch and wait (parent role, after extraction).
// launch_child sets QUARLE_ONEFILE_DIRECTORY (the reported launcher path cut
// before its last backslash) and QUARLE_ORIGINAL_ARGV0 (__wargv[0]), starts
// the launcher's own executable with the rebuilt command line, inherited
// handles and environment, suspended; it lets it run only once its image is
// known to be the file held since the start (own_image.h), then releases
// that file, waits without limit, runs cleanup_target and returns the
// child's exit code (1 when it cannot be read), all 32 bits.
// A failed start, or a started image that is another file (then terminated
// before it ran): "Error, couldn't launch child" report, exit code 2, the
// unpacked files left in place.
#pragma once
#include <windows.h>

#define LAUNCHER_DIRECTORY_CAPACITY 4097

extern wchar_t launcher_directory[LAUNCHER_DIRECTORY_CAPACITY];

DWORD launch_child(void);
