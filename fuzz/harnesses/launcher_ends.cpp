// The launcher's endings for its parsing code in a harness; see
// launcher_ends.h.
#include "launcher_ends.h"
#include "launcher/report.h"

jmp_buf launcher_end_point;
const char *launcher_end_text = "";
launcher_ending launcher_last_ending = LAUNCHER_RETURNED;

void fatal_error(const char *message)
{
    launcher_end_text = message;
    launcher_last_ending = LAUNCHER_FATAL_ERROR;
    longjmp(launcher_end_point, 1);
}

void abnormal_end_at(const char *file, int line, const char *reason)
{
    launcher_end_text = reason;
    launcher_last_ending = LAUNCHER_ABNORMAL_END;
    longjmp(launcher_end_point, 1);
}

extern "C" const char *__asan_default_options(void)
{
    return "detect_leaks=0";
}
