// What an attacker would plant: a module whose run_code only shows that it
// ran ("planted=1" on stdout) and returns 77.
#include <stdio.h>

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    puts("planted=1");
    fflush(stdout);
    return 77;
}
