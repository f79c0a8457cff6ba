// The benchmark's ordinary program: a console program that stamps the
// moment its wmain is entered, records its process's memory and times, and
// ends with 0 at once. Packed as a program module it shows what the
// launcher adds to a program's start; started directly by bench_runner it is
// the floor. Results go to the file named by BENCH_APP_RESULT (nothing
// without it), the same keys as bench_app.dll's run_code writes:
//   entered=<FILETIME>  returned=<FILETIME>  module=<this program's path>
//   child_created=<FILETIME> (this process's creation time)
//   child_* = the process's own figures (see bench_clock.h)
#include "bench_clock.h"

int wmain(int argument_count, wchar_t **arguments)
{
    unsigned long long entered = bench_now();
    static wchar_t result_path[32768];
    if (GetEnvironmentVariableW(L"BENCH_APP_RESULT", result_path, 32768) == 0) {
        return 0;
    }
    static bench_report report;
    bench_add(report, "entered=%llu\n", entered);
    static wchar_t module[32768];
    GetModuleFileNameW(NULL, module, 32768);
    bench_add_started_process(report, module, argument_count);
    bench_add(report, "returned=%llu\n", bench_now());
    bench_write(report, result_path);
    return 0;
}
