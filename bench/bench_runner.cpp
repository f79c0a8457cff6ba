// Starts one program the way a console user would (inherited handles, this
// console), waits for it and reports on the process it started:
//   bench_runner.exe <result file> <poll ms> <program> [arguments...]
// Result lines: spawn (stamp just before CreateProcessW), created, ended
// (stamp when the wait returned), exit_code, and the largest
// PeakWorkingSetSize and PagefileUsage seen while polling the process every
// <poll ms>. Wine drops a process's figures once it has ended, and its
// PeakPagefileUsage is the current value, so the peaks come from polling.
#include "bench_clock.h"
#include "command_tail.h"
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4) {
        fwprintf(stderr, L"usage: bench_runner <result file> <poll ms> <program> [arguments...]\n");
        return 2;
    }
    DWORD poll_ms = (DWORD)wcstoul(argv[2], NULL, 10);
    static wchar_t command[32768];
    wcsncpy(command, command_tail(3), 32767);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    unsigned long long spawn = bench_now();
    if (!CreateProcessW(argv[3], command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"bench_runner: cannot start %ls (%lu)\n", argv[3], GetLastError());
        return 2;
    }
    unsigned long long created = bench_now();
    CloseHandle(process.hThread);
    unsigned long long peak_working_set = 0, peak_pagefile = 0, polls = 0;
    for (;;) {
        DWORD waited = WaitForSingleObject(process.hProcess, poll_ms);
        if (waited != WAIT_TIMEOUT) {
            break;
        }
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
            if (memory.PeakWorkingSetSize > peak_working_set) {
                peak_working_set = memory.PeakWorkingSetSize;
            }
            if (memory.PagefileUsage > peak_pagefile) {
                peak_pagefile = memory.PagefileUsage;
            }
            ++polls;
        }
    }
    unsigned long long ended = bench_now();
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    static bench_report report;
    bench_add(report, "spawn=%llu\ncreated=%llu\nended=%llu\nexit_code=%lu\npid=%lu\n", spawn, created, ended,
              code, process.dwProcessId);
    bench_add(report, "parent_peak_working_set=%llu\nparent_peak_pagefile=%llu\npolls=%llu\n", peak_working_set,
              peak_pagefile, polls);
    bench_write(report, argv[1]);
    return (int)(code & 0xFF);
}
