// Floor of a cached start: what the cache's check does to the application's
// tree, without the check. Opens every directory and file below <tree>
// sharing read only, reads every byte of every file (on as many threads as
// the check uses, each file by one thread), keeps every handle open, then
// loads <module> and calls its run_code with the arguments after it, as
// module_host.exe does.
//   bench_held_load.exe <tree> <module> [arguments...]
// Exit code: run_code's, or 2 when something cannot be opened or read.
#include <windows.h>

#include <string>
#include <vector>

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

// As the check: up to 8 threads, a 256 KiB buffer each.
#define READ_THREADS 8
#define READ_SIZE (256 * 1024)

static std::vector<std::wstring> files;
// Every handle stays open until the process ends, as the check's do.
static std::vector<HANDLE> directories;
static std::vector<HANDLE> file_handles;
static volatile LONG next_file = 0;
static volatile LONG failed = 0;

static bool walk(const std::wstring &directory)
{
    HANDLE handle = CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    directories.push_back(handle);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     NULL, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ok = walk(directory + L"\\" + name) && ok;
        } else {
            files.push_back(directory + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

static DWORD WINAPI read_files(void *)
{
    static thread_local unsigned char buffer[READ_SIZE];
    for (;;) {
        LONG index = InterlockedIncrement(&next_file) - 1;
        if (index >= (LONG)files.size()) {
            return 0;
        }
        HANDLE file = CreateFileW(files[index].c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            InterlockedExchange(&failed, 1);
            continue;
        }
        DWORD got = 0;
        while (ReadFile(file, buffer, READ_SIZE, &got, NULL) && got > 0) {
        }
        file_handles[index] = file;
    }
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3 || !walk(argv[1])) {
        return 2;
    }
    file_handles.assign(files.size(), NULL);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    DWORD threads = system.dwNumberOfProcessors < READ_THREADS ? system.dwNumberOfProcessors : READ_THREADS;
    std::vector<HANDLE> workers;
    for (DWORD t = 1; t < threads; ++t) {
        workers.push_back(CreateThread(NULL, 0, read_files, NULL, 0, NULL));
    }
    read_files(NULL);
    WaitForMultipleObjects((DWORD)workers.size(), workers.data(), TRUE, INFINITE);
    if (failed) {
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[2]);
    run_code_function run_code =
        module == NULL ? NULL : (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        return 2;
    }
    return run_code(argc - 2, argv + 2);
}
