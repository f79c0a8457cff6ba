// The progress window's tests' eyes on the Windows side, where the window
// list, the bar's position and the foreground window are the system's own.
//   window_probe.exe watch TITLE TIMEOUT_MS
//     waits for a visible top-level window titled TITLE, then prints
//     "window=<left>,<top>,<width>,<height>", "exstyle=0x<hex>",
//     "bar=<position>,<range end>" (its progress bar; "bar=none" without),
//     "foreground=0|1" (whether it is the foreground window); or
//     "window=none" when none came within TIMEOUT_MS
//   window_probe.exe focus SECONDS
//     shows a window of its own ("focus keeper"), makes it the foreground
//     window, prints "ready", and after SECONDS prints "foreground_kept=1",
//     or "foreground_lost=<title of the window that took it>" at the first
//     moment another window was in the foreground
//   window_probe.exe event NAME SECONDS
//     makes the event NAME (manual reset), prints "ready", waits up to
//     SECONDS for it and prints "signaled=1" or "signaled=0"
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void put_utf8(const wchar_t *text)
{
    char buffer[1024];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    fputs(buffer, stdout);
}

struct search {
    const wchar_t *title;
    HWND found;
};

static BOOL CALLBACK look(HWND window, LPARAM context)
{
    search *s = (search *)context;
    wchar_t title[512];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 512) > 0 && wcscmp(title, s->title) == 0) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

static int watch(const wchar_t *title, DWORD timeout)
{
    search s = {title, NULL};
    for (DWORD waited = 0; s.found == NULL && waited <= timeout; waited += 20) {
        EnumWindows(look, (LPARAM)&s);
        if (s.found == NULL) {
            Sleep(20);
        }
    }
    if (s.found == NULL) {
        puts("window=none");
        return 1;
    }
    RECT r;
    GetWindowRect(s.found, &r);
    printf("window=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    printf("exstyle=0x%08lx\n", (unsigned long)GetWindowLongW(s.found, GWL_EXSTYLE));
    HWND bar = FindWindowExW(s.found, NULL, PROGRESS_CLASSW, NULL);
    if (bar != NULL) {
        printf("bar=%ld,%ld\n", (long)SendMessageW(bar, PBM_GETPOS, 0, 0),
               (long)SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    } else {
        puts("bar=none");
    }
    printf("foreground=%d\n", GetForegroundWindow() == s.found ? 1 : 0);
    return 0;
}

static LRESULT CALLBACK keeper_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

static int keep_focus(int seconds)
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = keeper_procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"focus_keeper";
    RegisterClassW(&window_class);
    HWND keeper = CreateWindowExW(0, L"focus_keeper", L"focus keeper", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                  300, 200, NULL, NULL, window_class.hInstance, NULL);
    SetForegroundWindow(keeper);
    SetFocus(keeper);
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    puts(GetForegroundWindow() == keeper ? "ready" : "ready_without_foreground");
    for (ULONGLONG end = GetTickCount64() + (ULONGLONG)seconds * 1000; GetTickCount64() < end;) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        HWND now = GetForegroundWindow();
        if (now != keeper) {
            wchar_t title[512] = L"";
            GetWindowTextW(now, title, 512);
            fputs("foreground_lost=", stdout);
            put_utf8(title);
            puts("");
            return 1;
        }
    }
    puts("foreground_kept=1");
    return 0;
}

static int watch_event(const wchar_t *name, int seconds)
{
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, name);
    puts(event != NULL ? "ready" : "no_event");
    bool signaled = event != NULL && WaitForSingleObject(event, (DWORD)seconds * 1000) == WAIT_OBJECT_0;
    printf("signaled=%d\n", signaled ? 1 : 0);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 4 && wcscmp(argv[1], L"event") == 0) {
        return watch_event(argv[2], _wtoi(argv[3]));
    }
    if (argc == 4 && wcscmp(argv[1], L"watch") == 0) {
        return watch(argv[2], (DWORD)wcstoul(argv[3], NULL, 10));
    }
    if (argc == 3 && wcscmp(argv[1], L"focus") == 0) {
        return keep_focus(_wtoi(argv[2]));
    }
    fputs("usage: window_probe watch TITLE TIMEOUT_MS | focus SECONDS | event NAME SECONDS\n", stderr);
    return 2;
}
