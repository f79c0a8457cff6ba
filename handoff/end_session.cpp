// End of the user's session seen through a window; see end_session.h.
#include "handoff/end_session.h"
#include "handoff/cleanup.h"
#include "launcher/wine_host.h"

#include <windows.h>

#define END_SESSION_CLASS_NAME L"onefile_end_session"

// USER32's functions, looked up by the window's thread: importing them would
// load USER32 and GDI32 into every child run too, a large part of its start.
static struct {
    decltype(&GetProcessWindowStation) GetProcessWindowStation;
    decltype(&GetUserObjectInformationW) GetUserObjectInformationW;
    decltype(&RegisterClassExW) RegisterClassExW;
    decltype(&CreateWindowExW) CreateWindowExW;
    decltype(&DefWindowProcW) DefWindowProcW;
    decltype(&GetMessageW) GetMessageW;
    decltype(&DispatchMessageW) DispatchMessageW;
} user32;

#define LOOK_UP(module, name) (user32.name = (decltype(user32.name))(void *)GetProcAddress(module, #name)) != NULL

static bool look_up_user32(void)
{
    HMODULE module = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != NULL && LOOK_UP(module, GetProcessWindowStation) &&
           LOOK_UP(module, GetUserObjectInformationW) && LOOK_UP(module, RegisterClassExW) &&
           LOOK_UP(module, CreateWindowExW) && LOOK_UP(module, DefWindowProcW) &&
           LOOK_UP(module, GetMessageW) && LOOK_UP(module, DispatchMessageW);
}

// A service's or a scheduled task's window station gets no end-of-session
// messages: a window there would only cost its start.
static bool on_interactive_window_station(void)
{
    HWINSTA station = user32.GetProcessWindowStation();
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    if (station == NULL ||
        !user32.GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

static LRESULT CALLBACK end_session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_QUERYENDSESSION) {
        // Asked only; the application may still refuse and the session go
        // on, so nothing is stopped yet.
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wparam) {
            console_ctrl_handler((lparam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
            // The run is over. Left alone, the main thread could go on
            // unpacking into the deleted directory, or wait without end for
            // the system to end the process as it does after a console
            // event (a close asked for by the restart manager ends nothing).
            TerminateProcess(GetCurrentProcess(), END_SESSION_EXIT_STATUS);
        }
        return 0;
    }
    return user32.DefWindowProcW(window, message, wparam, lparam);
}

static DWORD WINAPI end_session_thread(void *unused)
{
    if (!look_up_user32() || !on_interactive_window_station()) {
        return 0;
    }
    SetProcessShutdownParameters(END_SESSION_SHUTDOWN_LEVEL, 0);
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSEXW window_class;
    ZeroMemory(&window_class, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = end_session_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = END_SESSION_CLASS_NAME;
    if (user32.RegisterClassExW(&window_class) == 0) {
        return 0;
    }
    // Top-level, because a message-only window is not told of the session's
    // end; without WS_VISIBLE and never passed to ShowWindow, so never seen.
    HWND window = user32.CreateWindowExW(WS_EX_TOOLWINDOW,        // kept off the task switcher
                                         END_SESSION_CLASS_NAME,  // class
                                         L"",                     // no title
                                         WS_POPUP,                // no frame, not visible
                                         0, 0, 0, 0,              // position and size
                                         NULL,                    // no owner: top-level
                                         NULL,                    // no menu
                                         instance, NULL);
    if (window == NULL) {
        return 0;
    }
    MSG message;
    while (user32.GetMessageW(&message, NULL, 0, 0) > 0) {
        user32.DispatchMessageW(&message);
    }
    return 0;
}

// A console handler is called for logoff and shutdown as long as the process
// has not loaded USER32: then the window would only cost the start.
static bool console_handler_suffices(void)
{
    DWORD process = 0;
    return GetConsoleProcessList(&process, 1) != 0 && GetModuleHandleW(L"user32.dll") == NULL;
}

void start_end_session_window(void)
{
    // Called again once the progress window has loaded USER32; one window
    // is enough.
    static volatile LONG started = 0;
    if (console_handler_suffices() || wine_with_piped_error() || InterlockedExchange(&started, 1) != 0) {
        return;
    }
    // The main thread goes on at once: loading USER32 and making the window
    // take longer than a tiny payload's whole unpacking.
    HANDLE thread = CreateThread(NULL, END_SESSION_STACK_SIZE, end_session_thread, NULL,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (thread != NULL) {
        CloseHandle(thread);
    }
}
