// Test application module: its run_code does what the arguments ask, in
// order, so that one DLL serves every end-to-end case.
//   --exit=N           return N (decimal, may be negative or above 2^31)
//   --print-args       print each argument as "arg[i]=<utf-8>" on stdout
//   --print-env        print the launcher's four variables as "NAME=<value>"
//   --print-dir        print "module_dir=<directory of this module>"
//   --sleep=MS         sleep MS milliseconds
//   --ignore-ctrl      ignore console control events from now on
//   --hold=NAME,MS     have file_holder.exe keep NAME (beside this module)
//                      open without sharing for MS ms after run_code returns
//   --write-read=NAME  write a file beside this module and read it back
//   --relaunch         start the launcher again (this process's executable)
//                      with "--print-dir", wait, print "relaunch_exit=<code>"
//   --stderr=TEXT      write TEXT and a line break to stderr
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void put_utf8(FILE *stream, const wchar_t *text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *buffer = (char *)malloc(length > 0 ? (size_t)length : 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, length, NULL, NULL);
    fputs(buffer, stream);
    free(buffer);
}

static void module_directory(wchar_t *out, DWORD capacity)
{
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&module_directory, &self);
    GetModuleFileNameW(self, out, capacity);
    wchar_t *slash = wcsrchr(out, L'\\');
    if (slash != NULL) {
        *slash = 0;
    }
}

static BOOL WINAPI ignore_event(DWORD type)
{
    return TRUE;
}

static void print_env(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    put_utf8(stdout, name);
    fputs("=", stdout);
    if (length == 0) {
        fputs("<unset>", stdout);
    } else {
        put_utf8(stdout, value);
    }
    fputs("\n", stdout);
}

static void hold_file(const wchar_t *spec)
{
    wchar_t name[1024];
    wcsncpy(name, spec, 1023);
    name[1023] = 0;
    wchar_t *comma = wcschr(name, L',');
    const wchar_t *ms = L"500";
    if (comma != NULL) {
        *comma = 0;
        ms = comma + 1;
    }
    wchar_t directory[4096], executable[4096], command[8192];
    module_directory(directory, 4096);
    // file_holder.exe travels in the payload beside this module.
    swprintf(executable, 4096, L"%ls\\file_holder.exe", directory);
    swprintf(command, 8192, L"\"%ls\" \"%ls\\%ls\" %ls", executable, directory, name, ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(executable, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "test_app: cannot start file_holder (%lu)\n", GetLastError());
        return;
    }
    // The holder signals by ending its wait on stdin? Simpler: poll until
    // the file can no longer be opened for writing, i.e. it is held.
    wchar_t path[4096];
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    for (int i = 0; i < 200; ++i) {
        HANDLE probe = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (probe == INVALID_HANDLE_VALUE) {
            break;
        }
        CloseHandle(probe);
        Sleep(10);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

static void write_read(const wchar_t *name)
{
    wchar_t directory[4096], path[4096];
    module_directory(directory, 4096);
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    char text[64];
    snprintf(text, sizeof text, "pid %lu", GetCurrentProcessId());
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD count = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, text, (DWORD)strlen(text), &count, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    char back[64] = {0};
    file = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ok = ok && file != INVALID_HANDLE_VALUE && ReadFile(file, back, sizeof back - 1, &count, NULL) &&
         strcmp(back, text) == 0;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    printf("write_read=%s\n", ok ? "ok" : "failed");
}

static DWORD relaunch(void)
{
    wchar_t executable[4096];
    GetModuleFileNameW(NULL, executable, 4096);
    wchar_t command[8192];
    swprintf(command, 8192, L"\"%ls\" --print-dir", executable);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(executable, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    int result = 0;
    for (int i = 0; i < argument_count; ++i) {
        const wchar_t *a = arguments[i];
        if (wcsncmp(a, L"--exit=", 7) == 0) {
            result = (int)(unsigned int)wcstoull(a + 7, NULL, 0);
            if (a[7] == L'-') {
                result = (int)wcstol(a + 7, NULL, 10);
            }
        } else if (wcscmp(a, L"--print-args") == 0) {
            for (int j = 0; j < argument_count; ++j) {
                printf("arg[%d]=", j);
                put_utf8(stdout, arguments[j]);
                fputs("\n", stdout);
            }
            printf("argc=%d\n", argument_count);
        } else if (wcscmp(a, L"--print-env") == 0) {
            print_env(L"QUARLE_ONEFILE_DIRECTORY");
            print_env(L"QUARLE_ORIGINAL_ARGV0");
            print_env(L"QUARLE_ONEFILE_PARENT");
            print_env(L"QUARLE_ONEFILE_START");
        } else if (wcscmp(a, L"--print-dir") == 0) {
            wchar_t directory[4096];
            module_directory(directory, 4096);
            fputs("module_dir=", stdout);
            put_utf8(stdout, directory);
            fputs("\n", stdout);
            printf("pid=%lu\n", GetCurrentProcessId());
        } else if (wcsncmp(a, L"--sleep=", 8) == 0) {
            Sleep((DWORD)wcstoul(a + 8, NULL, 10));
        } else if (wcscmp(a, L"--ignore-ctrl") == 0) {
            SetConsoleCtrlHandler(ignore_event, TRUE);
            fputs("ignoring_ctrl\n", stdout);
        } else if (wcsncmp(a, L"--hold=", 7) == 0) {
            hold_file(a + 7);
        } else if (wcsncmp(a, L"--write-read=", 13) == 0) {
            write_read(a + 13);
        } else if (wcscmp(a, L"--relaunch") == 0) {
            printf("relaunch_exit=%lu\n", relaunch());
        } else if (wcsncmp(a, L"--stderr=", 9) == 0) {
            put_utf8(stderr, a + 9);
            fputs("\n", stderr);
        }
        fflush(stdout);
    }
    return result;
}
