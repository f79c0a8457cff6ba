// The launcher's own unpacking, timed inside one process: linked, like a
// launcher, with a payload as resource 27 and with the launcher's library,
// it runs the parent role's unpack_payload (payload/frame_decode.h: the
// framed form on its threads, the single-frame form on the calling thread)
// and nothing else: no process start, no sweep, no child, no clean-up.
//   bench_unpack.exe <processors> <directory> <result file> [discard | window]
// <processors>: how many of the processors the process may run on it keeps
// (SetProcessAffinityMask before the unpacking; the launcher starts no more
// threads than the process may run on); 0 keeps them all. <directory> must
// not exist; the script deletes it. With "discard" every WriteFile and
// NtWriteFile of the unpacking returns success without writing (the
// program's own stand-ins, put into the launcher's system-call table), so
// that what is timed is the decoding and the files' creation without the
// bytes written. With "window"
// (an image linked with the progress window's objects, bench_progress.py)
// the progress window is started with no delay and the unpacking begins
// once it shows, so that it is drawn and updated throughout.
// Result lines: processors (the affinity kept), began and done (stamps
// around open_payload_stream and unpack_payload), and the process's own
// figures with the prefix "unpack_".
#include "bench_clock.h"
#include "payload/entry_sink.h"
#include "payload/frame_decode.h"
#include "payload/payload_stream.h"
#include "launcher/build_settings.h"
#include "progress/progress_window.h"
#include "system/system_calls.h"
#include <winternl.h>
#include <stdlib.h>
#include <wchar.h>

// The unpacking's writes, answered as done without writing: the launcher's
// system-call table (system/system_calls.h) takes these in place of the
// system's while the unpacking runs.
static BOOL WINAPI discard_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                      LPOVERLAPPED overlapped)
{
    if (written != NULL) {
        *written = size;
    }
    return TRUE;
}

static NTSTATUS NTAPI discard_nt_write_file(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                            PIO_STATUS_BLOCK io, PVOID data, ULONG size, PLARGE_INTEGER offset,
                                            PULONG key)
{
    io->Status = 0;
    io->Information = size;
    return 0;
}

static unsigned keep_processors(unsigned wanted)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    DWORD_PTR kept = 0;
    unsigned count = 0;
    for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
        if ((process_mask & bit) != 0 && (wanted == 0 || count < wanted)) {
            kept |= bit;
            ++count;
        }
    }
    if (kept != process_mask && !SetProcessAffinityMask(GetCurrentProcess(), kept)) {
        fwprintf(stderr, L"bench_unpack: SetProcessAffinityMask failed (%lu)\n", GetLastError());
        exit(2);
    }
    return count;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4) {
        fwprintf(stderr, L"usage: bench_unpack <processors> <directory> <result file> [discard]\n");
        return 2;
    }
    unsigned processors = keep_processors((unsigned)wcstoul(argv[1], NULL, 10));
    system_call_table system_own = system_calls;
    if (argc > 4 && wcscmp(argv[4], L"discard") == 0) {
        system_calls.WriteFile = discard_write_file;
        system_calls.NtWriteFile = discard_nt_write_file;
    }
    locate_payload();
    if (argc > 4 && wcscmp(argv[4], L"window") == 0) {
        build_progress = true;
        build_progress_timeout_s = 60;
        show_unpack_progress(NULL);
        // The window's thread has USER32 loaded once the window is there.
        typedef HWND(WINAPI * find_function)(const wchar_t *, const wchar_t *);
        find_function find = NULL;
        for (int waited = 0; waited < 20000; waited += 10) {
            HMODULE user32 = GetModuleHandleW(L"user32.dll");
            find = user32 != NULL ? (find_function)(void *)GetProcAddress(user32, "FindWindowW") : NULL;
            if (find != NULL && find(L"onefile_progress", NULL) != NULL) {
                break;
            }
            Sleep(10);
        }
        if (find == NULL || find(L"onefile_progress", NULL) == NULL) {
            fwprintf(stderr, L"bench_unpack: no progress window\n");
            return 2;
        }
    }
    unsigned long long began = bench_now();
    open_payload_stream();
    // The pieces of a launch's run record that the unpacking fills.
    static target_directory target;
    static wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
    static first_file_hold first_file;
    static entry_sink sink;
    begin_unpacking(&sink, argv[2], &target, first_file_path, &first_file);
    if (!unpack_payload(&sink)) {
        fwprintf(stderr, L"bench_unpack: the disk is full\n");
        return 2;
    }
    release_first_file(&first_file);
    unsigned long long done = bench_now();
    system_calls = system_own;
    bench_report report = {};
    bench_add(report, "processors=%u\nbegan=%llu\ndone=%llu\n", processors, began, done);
    bench_add_own_process(report, "unpack_");
    bench_write(report, argv[3]);
    return 0;
}
