// Program entry: the system's start-up code has parsed the command line into
// __argc and __wargv; everything else is the main sequence. The result is the
// process's exit code, all 32 bits of it.
#include "launcher/run_role.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_tail, int show)
{
    return run_main_sequence();
}
