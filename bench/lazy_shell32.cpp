// SHELL32 on first use: definitions of the import pointers of the two
// SHELL32 functions the launcher calls, pointing at stubs that load
// SHELL32 when one of them is first called. Linked into a launcher in place
// of the SHELL32 import library, so that a process that calls neither (the
// child) never loads SHELL32, nor the USER32 and GDI32 it pulls in.
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>

static FARPROC shell32_function(const char *name)
{
    static HMODULE shell32;
    if (shell32 == NULL) {
        shell32 = LoadLibraryW(L"shell32.dll");
    }
    FARPROC function = shell32 != NULL ? GetProcAddress(shell32, name) : NULL;
    if (function == NULL) {
        abort();
    }
    return function;
}

static LPWSTR *WINAPI lazy_CommandLineToArgvW(LPCWSTR command_line, int *count)
{
    typedef LPWSTR *(WINAPI * function)(LPCWSTR, int *);
    return ((function)(void *)shell32_function("CommandLineToArgvW"))(command_line, count);
}

static HRESULT WINAPI lazy_SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    typedef HRESULT(WINAPI * function)(HWND, int, HANDLE, DWORD, LPWSTR);
    return ((function)(void *)shell32_function("SHGetFolderPathW"))(owner, folder, token, flags, path);
}

extern "C" {
void *__imp_CommandLineToArgvW = (void *)&lazy_CommandLineToArgvW;
void *__imp_SHGetFolderPathW = (void *)&lazy_SHGetFolderPathW;
}
