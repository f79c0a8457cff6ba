// The floor of a self-relaunch: a GUI-subsystem program that starts its own
// executable once as a child (CreateProcessW with inherited standard
// handles, as the launcher starts its child), waits and passes the exit code
// on. The child stamps its entry into BENCH_RELAUNCH_RESULT ("entered=");
// given a DLL path it then loads that DLL and returns what its run_code
// returns, the floor of "relaunch and load the application".
//   bench_relaunch.exe [DLL]
// Built a second time with BENCH_LAUNCHER_IMPORTS (bench_relaunch_imports)
// it imports SHELL32 and ADVAPI32 as the launcher once did, and nothing else
// changes: the difference is what loading those libraries costs a process.
#include "bench_clock.h"
#ifdef BENCH_LAUNCHER_IMPORTS
#include <shlobj.h>
#include <shellapi.h>
#endif
#include <stdlib.h>
#include <wchar.h>

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

// A failed step says which and why on standard error (the runner's pipe, so
// that the benchmark shows it), then the run ends with 2.
static int failed(const char *step)
{
    DWORD error = GetLastError();
    char text[128];
    int length = _snprintf(text, sizeof text, "bench_relaunch: %s failed (%lu)\n", step, error);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length > 0 ? (DWORD)length : 0, &written, NULL);
    return 2;
}

static int run_child(const wchar_t *dll)
{
    unsigned long long entered = bench_now();
    static wchar_t result_path[32768];
    if (GetEnvironmentVariableW(L"BENCH_RELAUNCH_RESULT", result_path, 32768) != 0) {
        static bench_report report;
        bench_add(report, "entered=%llu\n", entered);
        bench_write(report, result_path);
    }
    if (dll == NULL) {
        return 0;
    }
    HMODULE module = LoadLibraryExW(dll, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == NULL) {
        return failed("LoadLibraryExW");
    }
    run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        return failed("GetProcAddress(run_code)");
    }
    return run_code(__argc, __wargv);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
#ifdef BENCH_LAUNCHER_IMPORTS
    // Referenced, never called: the import alone is what is measured.
    static void *volatile imported[] = {(void *)&SHGetFolderPathW, (void *)&SHFileOperationW,
                                        (void *)&OpenProcessToken};
    (void)imported;
#endif
    if (__argc >= 2 && wcscmp(__wargv[1], L"--child") == 0) {
        return run_child(__argc >= 3 ? __wargv[2] : NULL);
    }
    static wchar_t self[32768];
    GetModuleFileNameW(NULL, self, 32768);
    static wchar_t command[32768];
    if (__argc >= 2) {
        _snwprintf(command, 32767, L"\"%ls\" --child \"%ls\"", self, __wargv[1]);
    } else {
        _snwprintf(command, 32767, L"\"%ls\" --child", self);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(self, command, NULL, NULL, TRUE, NORMAL_PRIORITY_CLASS, NULL, NULL, &startup, &process)) {
        return failed("CreateProcessW");
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return (int)code;
}
