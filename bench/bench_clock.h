// Shared by the benchmark's Windows programs: the wall clock they all stamp
// with (FILETIME ticks of 100 ns since 1601, the Unix clock under Wine, so
// stamps of different processes compare), and writing "key=value" result
// lines to the file that the benchmark script named.
#pragma once
#include <windows.h>
#include <psapi.h>
#include <stdarg.h>
#include <stdio.h>

static inline unsigned long long bench_now(void)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

static inline unsigned long long bench_filetime(const FILETIME &time)
{
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// Result text is collected in memory and written with one call at the end,
// so that the writing does not fall inside a measured span.
struct bench_report {
    char text[8192];
    size_t length;
};

static inline void bench_add(bench_report &report, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(report.text + report.length, sizeof report.text - report.length, format, arguments);
    va_end(arguments);
    if (n > 0) {
        report.length += (size_t)n;
        if (report.length >= sizeof report.text) {
            report.length = sizeof report.text - 1;
        }
    }
}

// The process's own memory and times, as Windows reports them. Committed
// private memory is summed over the address space because the pagefile
// figures under Wine are resident anonymous memory, not commit.
static inline void bench_add_own_process(bench_report &report, const char *prefix)
{
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&memory, sizeof memory)) {
        bench_add(report, "%speak_working_set=%llu\n%sworking_set=%llu\n%spagefile=%llu\n", prefix,
                  (unsigned long long)memory.PeakWorkingSetSize, prefix,
                  (unsigned long long)memory.WorkingSetSize, prefix,
                  (unsigned long long)memory.PagefileUsage);
    }
    unsigned long long private_commit = 0, image_commit = 0, mapped_commit = 0;
    MEMORY_BASIC_INFORMATION region;
    const char *address = NULL;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT) {
            if (region.Type == MEM_PRIVATE) {
                private_commit += region.RegionSize;
            } else if (region.Type == MEM_IMAGE) {
                image_commit += region.RegionSize;
            } else {
                mapped_commit += region.RegionSize;
            }
        }
        const char *next = (const char *)region.BaseAddress + region.RegionSize;
        if (next <= address) {
            break;
        }
        address = next;
    }
    bench_add(report, "%sprivate_commit=%llu\n%simage_commit=%llu\n%smapped_commit=%llu\n", prefix,
              private_commit, prefix, image_commit, prefix, mapped_commit);
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        bench_add(report, "%skernel_time=%llu\n%suser_time=%llu\n", prefix, bench_filetime(kernel), prefix,
                  bench_filetime(user));
    }
}

// The keys both the benchmark's program and its run_code write about the
// process they run in: its module, argument count, own figures and creation
// time (which splits the time to entry into the starter's part, for the
// launcher unpacking, and the process's own start-up).
static inline void bench_add_started_process(bench_report &report, const wchar_t *module,
                                             int argument_count)
{
    static char module_utf8[65536];
    WideCharToMultiByte(CP_UTF8, 0, module, -1, module_utf8, sizeof module_utf8, NULL, NULL);
    bench_add(report, "module=%s\nargc=%d\n", module_utf8, argument_count);
    bench_add_own_process(report, "child_");
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        bench_add(report, "child_created=%llu\n", bench_filetime(created));
    }
}

static inline void bench_write(const bench_report &report, const wchar_t *path)
{
    if (path == NULL || path[0] == 0) {
        return;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written;
    WriteFile(file, report.text, (DWORD)report.length, &written, NULL);
    CloseHandle(file);
}
