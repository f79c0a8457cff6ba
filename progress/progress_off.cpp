// The progress calls of a launcher packed without --progress: its image
// links these instead of the window's (tools/onefile/CMakeLists.txt), so it
// carries and loads nothing of the window, and they do nothing. (A
// QUARLE_ONEFILE_PROGRESS_EVENT that came in from outside is left alone:
// the application closes only an event of the launcher's own name,
// include/onefile_progress.h, and so at most some launcher's window.)
// See progress_window.h.
#include "progress/progress_window.h"

void show_unpack_progress(const cache_list_view *checked_after)
{
}

void show_cache_check_progress(const cache_list_view *list)
{
}

void progress_application_started(HANDLE application)
{
}
