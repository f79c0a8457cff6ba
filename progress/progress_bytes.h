// The bytes the start has done so far: written by the unpacking, read by the
// cache check. One add per written or read slice, from any thread; the
// progress window (progress_window.h) reads the sum for its bar. Every
// launcher counts (an add per slice of 32 KiB or more costs nothing to
// speak of), whether or not it shows a window. Cannot fail. Process-wide:
// the unpacking's and the check's threads add to it while the window's
// thread reads it, none of them handed the others' state.
#pragma once
#include <stdint.h>

void count_progress_bytes(uint64_t count);
uint64_t progress_bytes_done(void);
