// The benchmark's application module: run_code stamps the moment it is
// entered, records its process's memory and times, and returns 0 at once.
// Results go to the file named by BENCH_APP_RESULT (nothing without it):
//   entered=<FILETIME>  returned=<FILETIME>  module=<this DLL's path>
//   entered_tick=<GetTickCount64> (the clock of Wine's trace time stamps)
//   child_created=<FILETIME> (this process's creation time)
//   child_* = the process's own figures (see bench_clock.h)
// With BENCH_APP_VERIFY set it also counts the files and bytes below its
// own directory (tree_files=, tree_bytes=), after the stamps that matter
// were taken, so that a run that unpacked less is noticed.
#include "bench_clock.h"
#include <wchar.h>

static void count_tree(const wchar_t *directory, unsigned long long &files, unsigned long long &bytes)
{
    static wchar_t pattern[32768];
    _snwprintf(pattern, 32767, L"%ls\\*", directory);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        size_t length = wcslen(directory) + 1 + wcslen(found.cFileName) + 1;
        wchar_t *path = new wchar_t[length];
        _snwprintf(path, length, L"%ls\\%ls", directory, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            count_tree(path, files, bytes);
        } else {
            ++files;
            bytes += ((unsigned long long)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        }
        delete[] path;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    unsigned long long entered = bench_now();
    unsigned long long entered_tick = GetTickCount64();
    static wchar_t result_path[32768];
    if (GetEnvironmentVariableW(L"BENCH_APP_RESULT", result_path, 32768) == 0) {
        return 0;
    }
    static bench_report report;
    report.length = 0;
    bench_add(report, "entered=%llu\nentered_tick=%llu\n", entered, entered_tick);
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&run_code, &self);
    static wchar_t module[32768];
    GetModuleFileNameW(self, module, 32768);
    bench_add_started_process(report, module, argument_count);
    unsigned long long returned = bench_now();
    if (GetEnvironmentVariableW(L"BENCH_APP_VERIFY", NULL, 0) != 0) {
        wchar_t *slash = wcsrchr(module, L'\\');
        if (slash != NULL) {
            *slash = 0;
        }
        unsigned long long files = 0, bytes = 0;
        count_tree(module, files, bytes);
        bench_add(report, "tree_files=%llu\ntree_bytes=%llu\n", files, bytes);
        returned = bench_now();
    }
    bench_add(report, "returned=%llu\n", returned);
    bench_write(report, result_path);
    return 0;
}
