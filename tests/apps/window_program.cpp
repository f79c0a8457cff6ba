// A windows-subsystem program for the progress window's tests of the program
// form. Does what its arguments ask, in order:
//   --via-child    start this program again with the arguments after this
//                  one, wait for it and end with its exit code (the window
//                  then comes from a process the program started)
//   --window=MS    show a visible top-level window titled "window_program
//                  window" for MS ms
//   --exit=N       end with N
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

static void show_window(DWORD ms)
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"window_program";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"window_program", L"window_program window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  60, 60, 320, 200, NULL, NULL, window_class.hInstance, NULL);
    for (ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end;) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    DestroyWindow(window);
}

static DWORD run_again(int from)
{
    static wchar_t command[32768];
    GetModuleFileNameW(NULL, command + 1, 32000);
    command[0] = L'"';
    wcscat(command, L"\"");
    for (int i = from; i < __argc; ++i) {
        wcscat(command, L" ");
        wcscat(command, __wargv[i]);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return 99;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 98;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR tail, int show)
{
    int code = 0;
    for (int i = 1; i < __argc; ++i) {
        const wchar_t *a = __wargv[i];
        if (wcscmp(a, L"--via-child") == 0) {
            return (int)run_again(i + 1);
        } else if (wcsncmp(a, L"--window=", 9) == 0) {
            show_window(wcstoul(a + 9, NULL, 10));
        } else if (wcsncmp(a, L"--exit=", 7) == 0) {
            code = _wtoi(a + 7);
        }
    }
    return code;
}
