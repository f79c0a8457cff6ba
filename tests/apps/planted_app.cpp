// What an attacker would plant: a module whose run_code only shows that it
// ran ("planted=1" on stdout) and returns 77. It says so as soon as it is
// loaded, too (a plugin, or an import of a program, that is planted), and
// exports what the tests' program imports, so that it can stand in for the
// program's own DLL.
#include <windows.h>
#include <stdio.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "planted=1\r\n", 11, &written, NULL);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    puts("planted=1");
    fflush(stdout);
    return 77;
}

extern "C" __declspec(dllexport) void program_helper_path(wchar_t *out, DWORD capacity)
{
    lstrcpynW(out, L"planted", (int)capacity);
}
