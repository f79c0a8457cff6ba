// The floors of the clean-up, timed around the deletion alone:
//   bench_delete.exe <directory> <result file>
//       one SHFileOperationW FO_DELETE with FOF_SILENT | FOF_NOCONFIRMATION |
//       FOF_NOERRORUI and a double-zero pFrom list
//   bench_delete.exe --walk <directory> <result file>
//       the least a tree walk can do: list each directory once
//       (FindFirstFileExW, basic information, large fetch), DeleteFileW
//       each file, RemoveDirectoryW each directory after its contents
// Result lines: began, ended (stamps around the deletion), result (0 when
// it reported success), gone (1 when the directory no longer exists).
#include "bench_clock.h"
#include <shellapi.h>
#include <wchar.h>
#include <string>

static bool walk_delete(const std::wstring &directory)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   NULL, FIND_FIRST_EX_LARGE_FETCH);
    bool ok = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t *name = entry.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) {
                continue;
            }
            std::wstring path = directory + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                ok = walk_delete(path) && ok;
            } else {
                ok = DeleteFileW(path.c_str()) && ok;
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(directory.c_str()) && ok;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && wcscmp(argv[1], L"--walk") == 0) {
        unsigned long long began = bench_now();
        bool ok = walk_delete(argv[2]);
        unsigned long long ended = bench_now();
        DWORD attributes = GetFileAttributesW(argv[2]);
        static bench_report report;
        bench_add(report, "began=%llu\nended=%llu\nresult=%d\ngone=%d\n", began, ended, ok ? 0 : 1,
                  attributes == INVALID_FILE_ATTRIBUTES ? 1 : 0);
        bench_write(report, argv[3]);
        return ok ? 0 : 1;
    }
    if (argc != 3) {
        fwprintf(stderr, L"usage: bench_delete [--walk] <directory> <result file>\n");
        return 2;
    }
    // pFrom is a list: the directory, its zero, and one more zero.
    static wchar_t from[32770];
    size_t length = wcslen(argv[1]);
    if (length > 32767) {
        return 2;
    }
    wmemcpy(from, argv[1], length);
    from[length] = 0;
    from[length + 1] = 0;
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = NULL;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = L"";
    unsigned long long began = bench_now();
    int result = SHFileOperationW(&operation);
    unsigned long long ended = bench_now();
    DWORD attributes = GetFileAttributesW(argv[1]);
    static bench_report report;
    bench_add(report, "began=%llu\nended=%llu\nresult=%d\ngone=%d\n", began, ended, result,
              attributes == INVALID_FILE_ATTRIBUTES ? 1 : 0);
    bench_write(report, argv[2]);
    return result == 0 ? 0 : 1;
}
