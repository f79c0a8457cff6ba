// The start's byte count; see progress_bytes.h. Behind calls rather than a
// shared variable: every file that named the variable would carry a
// pointer to it, and the launcher image is counted in pages.
#include "progress/progress_bytes.h"

#include <windows.h>

static volatile LONG64 bytes_done = 0;

void count_progress_bytes(uint64_t count)
{
    InterlockedExchangeAdd64(&bytes_done, (LONG64)count);
}

uint64_t progress_bytes_done(void)
{
    return (uint64_t)bytes_done;
}
