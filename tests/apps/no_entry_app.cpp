// A valid DLL that exports no run_code: the launcher's child loads it and
// must stop at the entry point lookup.
#include <windows.h>

extern "C" __declspec(dllexport) int not_run_code(int argument_count, wchar_t **arguments)
{
    return argument_count;
}
