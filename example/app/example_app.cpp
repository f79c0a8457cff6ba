// Example application module: the DLL a launcher carries as its first file.
// Its run_code shows what the launcher handed it: the arguments, the four
// variables the launcher sets, and the files unpacked beside it. It returns
// the number given by an argument "--exit-code=N", 0 otherwise.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void print_utf8(const wchar_t *text)
{
    char buffer[4 * 4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (length > 0) {
        fwrite(buffer, 1, (size_t)length - 1, stdout);
    }
}

static void print_variable(const wchar_t *name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    print_utf8(L"  ");
    print_utf8(name);
    print_utf8(L" = ");
    print_utf8(length > 0 && length < 32768 ? value : L"(not set)");
    print_utf8(L"\n");
}

static void list_files(const wchar_t *directory, size_t root_length)
{
    wchar_t pattern[4096];
    swprintf(pattern, 4096, L"%ls\\*", directory);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        wchar_t path[4096];
        swprintf(path, 4096, L"%ls\\%ls", directory, entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(path, root_length);
        } else {
            print_utf8(L"  ");
            print_utf8(path + root_length + 1);
            print_utf8(L"\n");
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    int exit_code = 0;
    printf("Hello from the example application.\narguments (%d):\n", argument_count);
    for (int i = 0; i < argument_count; ++i) {
        printf("  [%d] ", i);
        print_utf8(arguments[i]);
        print_utf8(L"\n");
        if (wcsncmp(arguments[i], L"--exit-code=", 12) == 0) {
            exit_code = (int)wcstol(arguments[i] + 12, NULL, 10);
        }
    }
    printf("environment:\n");
    print_variable(L"QUARLE_ONEFILE_DIRECTORY");
    print_variable(L"QUARLE_ORIGINAL_ARGV0");
    print_variable(L"QUARLE_ONEFILE_PARENT");
    print_variable(L"QUARLE_ONEFILE_START");

    // The module's own directory is the unpacked tree.
    wchar_t module[4096];
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&run_code, &self);
    GetModuleFileNameW(self, module, 4096);
    wchar_t *slash = wcsrchr(module, L'\\');
    if (slash != NULL) {
        *slash = 0;
    }
    printf("unpacked into ");
    print_utf8(module);
    printf(":\n");
    list_files(module, wcslen(module));
    printf("exit code: %d\n", exit_code);
    fflush(stdout);
    return exit_code;
}
