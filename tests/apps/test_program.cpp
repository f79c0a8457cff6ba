// Test program for launchers of a program module: an ordinary console
// program, packed with its own DLL (program_helper.dll) beside it. It does
// what its arguments ask, in order:
//   --print-args     "arg[i]=<utf-8>" for each argument, then "argc=N"
//   --print-env      the launcher's four variables as "NAME=<value>"
//   --print-files    "file=<name>" for each file beside this program
//   --print-helper   "helper=<path of the program_helper.dll it loaded>"
//   --print-dir      "program_dir=<directory of this program>"
//   --ignore-ctrl    ignore console control events from now on
//   --ctrl-exit=N    from now on, Ctrl+C or Ctrl+Break ends it with code N
//   --grandchild=MS  start this program again (no handles inherited) to
//                    sleep MS ms and go on, printing "grandchild=<pid>"
//   --sleep=MS       sleep MS ms
//   --touch=PATH     create the file PATH (absolute): a mark for the test
//   --wait-for=PATH  wait (up to 60 s) until the file PATH exists
//   --read=PATH      print "read=<the file's first line>" ("read=error:<code>")
//   --exit=N         end with N (decimal or 0x hex, all 32 bits)
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

extern "C" __declspec(dllimport) void program_helper_path(wchar_t *out, DWORD capacity);

static void put_utf8(const wchar_t *text)
{
    char buffer[32768];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    fputs(length > 0 ? buffer : "<unconvertible>", stdout);
}

static void print_env(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    put_utf8(name);
    fputs("=", stdout);
    put_utf8(length == 0 ? L"<unset>" : value);
    fputs("\n", stdout);
}

static void own_directory(wchar_t *out, DWORD capacity)
{
    GetModuleFileNameW(NULL, out, capacity);
    wchar_t *slash = wcsrchr(out, L'\\');
    if (slash != NULL) {
        *slash = 0;
    }
}

static void print_files(void)
{
    wchar_t pattern[4096];
    own_directory(pattern, 4096);
    wcscat(pattern, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            fputs("file=", stdout);
            put_utf8(found.cFileName);
            fputs("\n", stdout);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

static BOOL WINAPI ignore_event(DWORD type)
{
    return TRUE;
}

static DWORD ctrl_exit_code = 0;

static BOOL WINAPI exit_on_event(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    ExitProcess(ctrl_exit_code);
}

static void start_grandchild(const wchar_t *ms)
{
    wchar_t self[4096], command[8192];
    GetModuleFileNameW(NULL, self, 4096);
    swprintf(command, 8192, L"\"%ls\" --sleep=%ls", self, ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("grandchild_error=%lu\n", GetLastError());
        return;
    }
    printf("grandchild=%lu\n", process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

static void read_file(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        printf("read=error:%lu\n", GetLastError());
        return;
    }
    char text[256] = {0};
    DWORD count = 0;
    ReadFile(file, text, sizeof text - 1, &count, NULL);
    CloseHandle(file);
    text[strcspn(text, "\r\n")] = 0;
    printf("read=%s\n", text);
}

int wmain(int argc, wchar_t **argv)
{
    DWORD result = 0;
    for (int i = 1; i < argc; ++i) {
        const wchar_t *a = argv[i];
        if (wcscmp(a, L"--print-args") == 0) {
            for (int j = 0; j < argc; ++j) {
                printf("arg[%d]=", j);
                put_utf8(argv[j]);
                fputs("\n", stdout);
            }
            printf("argc=%d\n", argc);
        } else if (wcscmp(a, L"--print-env") == 0) {
            print_env(L"QUARLE_ONEFILE_DIRECTORY");
            print_env(L"QUARLE_ORIGINAL_ARGV0");
            print_env(L"QUARLE_ONEFILE_PARENT");
            print_env(L"QUARLE_ONEFILE_START");
        } else if (wcscmp(a, L"--print-files") == 0) {
            print_files();
        } else if (wcscmp(a, L"--print-helper") == 0) {
            wchar_t path[4096];
            program_helper_path(path, 4096);
            fputs("helper=", stdout);
            put_utf8(path);
            fputs("\n", stdout);
        } else if (wcscmp(a, L"--print-dir") == 0) {
            wchar_t directory[4096];
            own_directory(directory, 4096);
            fputs("program_dir=", stdout);
            put_utf8(directory);
            fputs("\n", stdout);
        } else if (wcscmp(a, L"--ignore-ctrl") == 0) {
            SetConsoleCtrlHandler(ignore_event, TRUE);
            fputs("ignoring_ctrl\n", stdout);
        } else if (wcsncmp(a, L"--ctrl-exit=", 12) == 0) {
            ctrl_exit_code = (DWORD)wcstoul(a + 12, NULL, 0);
            SetConsoleCtrlHandler(exit_on_event, TRUE);
            fputs("ctrl_exit\n", stdout);
        } else if (wcsncmp(a, L"--grandchild=", 13) == 0) {
            start_grandchild(a + 13);
        } else if (wcsncmp(a, L"--sleep=", 8) == 0) {
            Sleep((DWORD)wcstoul(a + 8, NULL, 10));
        } else if (wcsncmp(a, L"--touch=", 8) == 0) {
            HANDLE file = CreateFileW(a + 8, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        } else if (wcsncmp(a, L"--wait-for=", 11) == 0) {
            for (int w = 0; w < 6000 && GetFileAttributesW(a + 11) == INVALID_FILE_ATTRIBUTES; ++w) {
                Sleep(10);
            }
        } else if (wcsncmp(a, L"--read=", 7) == 0) {
            read_file(a + 7);
        } else if (wcsncmp(a, L"--exit=", 7) == 0) {
            result = (DWORD)wcstoul(a + 7, NULL, 0);
        }
        fflush(stdout);
    }
    return (int)result;
}
