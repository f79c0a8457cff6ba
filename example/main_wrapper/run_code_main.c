/* run_code for an ordinary main() program: copy this file into the
 * program's DLL build, unchanged, and the launcher calls the program's
 *
 *     int main(int argc, char **argv)
 *
 * with the launcher's arguments in the ANSI code page, and passes main's
 * result on as the exit code (so does exit() called anywhere in the program).
 *
 * Why the ANSI code page: a program with a main(char **) opens its files
 * with fopen, open or CreateFileA, which read names in that code page; an
 * argument converted to UTF-8 instead names another file as soon as it holds
 * a character outside ASCII. The conversion uses the code page of the
 * process (CP_ACP), the one those calls use, so every name that the code
 * page can hold reaches the program as the same file.
 *
 * A character the code page cannot hold becomes '?', which no file name
 * contains. The system's "best fit" mapping is turned off (where the code
 * page is UTF-8 it has nothing to fit): it would turn,
 * for instance, a full-width quote or backslash into a real one and so change
 * what the program reads as the argument's structure or path.
 *
 * Written in C, where a call of main is allowed; it compiles as C++ too
 * (g++ warns only with -Wpedantic). Fails only when memory runs out: then it
 * says so on stderr and returns 1 without calling main. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv);

#ifdef __cplusplus
extern "C"
#endif
__declspec(dllexport) int run_code(int argc, wchar_t **argv)
{
    /* A system set to UTF-8 as its ANSI code page has no best fit to turn
     * off, and refuses the flag there. */
    DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    /* argv[argc] is a null pointer, as a C runtime's own argv has it. */
    char **narrow = (char **)calloc((size_t)argc + 1, sizeof *narrow);
    if (narrow == NULL) {
        fputs("run_code: out of memory for the arguments\n", stderr);
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        /* The size includes the terminating zero (length -1). */
        int size = WideCharToMultiByte(CP_ACP, flags, argv[i], -1, NULL, 0, NULL, NULL);
        narrow[i] = (char *)malloc(size > 0 ? (size_t)size : 1);
        if (narrow[i] == NULL) {
            fputs("run_code: out of memory for the arguments\n", stderr);
            return 1;
        }
        if (size <= 0 ||
            WideCharToMultiByte(CP_ACP, flags, argv[i], -1, narrow[i], size, NULL, NULL) <= 0) {
            narrow[i][0] = 0;
        }
    }
    /* The texts stay allocated: a program may keep pointers into argv. */
    return main(argc, narrow);
}
