// The progress window; see progress_window.h.
#include "progress/progress_window.h"
#include "progress/progress_bytes.h"
#include "formats/splash_image.h"
#include "handoff/end_session.h"
#include "handoff/launch_job.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/own_resources.h"
#include "launcher/wine_host.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"
#include "payload/frame_index.h"
#include "payload/payload_stream.h"

#include <windows.h>
#include <commctrl.h>
#include <string.h>
#include <wchar.h>
#include <zstd.h>

#define PROGRESS_CLASS_NAME L"onefile_progress"
#define PROGRESS_EVENT_PREFIX L"Local\\onefile_progress_"
#define PROGRESS_STACK_SIZE (256 * 1024)
// How often the bar moves and the application's windows are looked for:
// often enough to look immediate, rarely enough to cost nothing.
#define PROGRESS_TICK_MS 100
#define BAR_RANGE 1000
#define BAR_ID 1
#define TEXT_ID 2
// The window's measures at 100 % (96 dots per inch); scaled by the DPI of
// the monitor it is on.
#define BASE_DPI 96
#define TEXT_WIDTH 300
#define MARGIN 16
#define GAP 12
#define ICON_SIZE 32
#define BAR_HEIGHT 14
#define TEXT_POINTS 9
// The first ones every window needs; then what the window itself draws and
// watches with.
#define WM_DPICHANGED_MESSAGE 0x02E0
#define PER_MONITOR_AWARE_V2 ((HANDLE)(LONG_PTR)-4)
#define PER_MONITOR_AWARE ((HANDLE)(LONG_PTR)-3)
#define JOB_IDS_CAPACITY 64

// What the window calls, looked up when it is about to appear: importing
// them would load USER32, GDI32 and COMCTL32 into every launch. The names
// below are in the order of the fields.
static struct {
    decltype(&RegisterClassExW) RegisterClassExW;
    decltype(&CreateWindowExW) CreateWindowExW;
    decltype(&DefWindowProcW) DefWindowProcW;
    decltype(&DestroyWindow) DestroyWindow;
    decltype(&SetWindowPos) SetWindowPos;
    decltype(&PeekMessageW) PeekMessageW;
    decltype(&DispatchMessageW) DispatchMessageW;
    decltype(&MsgWaitForMultipleObjects) MsgWaitForMultipleObjects;
    decltype(&SendMessageW) SendMessageW;
    decltype(&BeginPaint) BeginPaint;
    decltype(&EndPaint) EndPaint;
    decltype(&FrameRect) FrameRect;
    decltype(&GetClientRect) GetClientRect;
    decltype(&GetSysColor) GetSysColor;
    decltype(&GetSysColorBrush) GetSysColorBrush;
    decltype(&DrawIconEx) DrawIconEx;
    decltype(&LoadImageW) LoadImageW;
    decltype(&EnumWindows) EnumWindows;
    decltype(&GetWindowThreadProcessId) GetWindowThreadProcessId;
    decltype(&IsWindowVisible) IsWindowVisible;
    decltype(&GetCursorPos) GetCursorPos;
    decltype(&MonitorFromPoint) MonitorFromPoint;
    decltype(&GetMonitorInfoW) GetMonitorInfoW;
    decltype(&SystemParametersInfoW) SystemParametersInfoW;
    decltype(&GetDC) GetDC;
    decltype(&ReleaseDC) ReleaseDC;
    decltype(&MoveWindow) MoveWindow;
} user32;
static const char user32_names[] =
    "RegisterClassExW\0CreateWindowExW\0DefWindowProcW\0DestroyWindow\0SetWindowPos\0PeekMessageW\0"
    "DispatchMessageW\0MsgWaitForMultipleObjects\0SendMessageW\0BeginPaint\0EndPaint\0FrameRect\0"
    "GetClientRect\0GetSysColor\0GetSysColorBrush\0DrawIconEx\0LoadImageW\0EnumWindows\0"
    "GetWindowThreadProcessId\0IsWindowVisible\0GetCursorPos\0MonitorFromPoint\0GetMonitorInfoW\0"
    "SystemParametersInfoW\0GetDC\0ReleaseDC\0MoveWindow\0";

static struct {
    decltype(&CreateFontIndirectW) CreateFontIndirectW;
    decltype(&DeleteObject) DeleteObject;
    decltype(&SelectObject) SelectObject;
    decltype(&SetBkMode) SetBkMode;
    decltype(&SetTextColor) SetTextColor;
    decltype(&GetDeviceCaps) GetDeviceCaps;
    decltype(&CreateDIBSection) CreateDIBSection;
    decltype(&CreateCompatibleDC) CreateCompatibleDC;
    decltype(&GdiAlphaBlend) GdiAlphaBlend;
} gdi32;
static const char gdi32_names[] =
    "CreateFontIndirectW\0DeleteObject\0SelectObject\0SetBkMode\0SetTextColor\0GetDeviceCaps\0"
    "CreateDIBSection\0CreateCompatibleDC\0GdiAlphaBlend\0";

static struct {
    decltype(&InitCommonControlsEx) InitCommonControlsEx;
} comctl32;
static const char comctl32_names[] = "InitCommonControlsEx\0";

// Only in systems that have them (Windows 10 1607 on): the window's DPI.
typedef HANDLE(WINAPI *set_thread_dpi_function)(HANDLE);
typedef UINT(WINAPI *dpi_for_window_function)(HWND);
static dpi_for_window_function dpi_for_window;

// Shared with the main thread: written before the thread starts or before
// phase_event is set, read after.
static HANDLE phase_event;  // set once the start's work is over
static HANDLE close_event;  // the application's signal; NULL when it has none
static HANDLE application;  // the application's process; NULL: this one
static volatile LONG64 bytes_expected;
static volatile LONG expected_unknown;
static bool started;

// The window thread's own.
static HWND window, bar, text;
static HFONT font;
static HICON icon;
static HDC splash_dc;
static splash_image_view splash;
static bool have_splash;
static unsigned dpi = BASE_DPI;
static volatile bool window_closed;
static wchar_t title[LAUNCHER_PATH_CAPACITY + 16];

static bool look_up(const wchar_t *dll, const char *names, void *table)
{
    HMODULE module = LoadLibraryExW(dll, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC *slots = (FARPROC *)table;
    for (; *names != 0; names += strlen(names) + 1, ++slots) {
        if (module == NULL || (*slots = GetProcAddress(module, names)) == NULL) {
            return false;
        }
    }
    return true;
}

static int scaled(int measure)
{
    return MulDiv(measure, (int)dpi, BASE_DPI);
}

// The decoded size of the payload, which its writes come to; 0 when the
// payload does not say (a single frame written without its size).
static uint64_t payload_decoded_size(void)
{
    frame_index index;
    if (read_frame_index(payload_stream.resource_data, payload_stream.resource_size, &index) == frame_index_read) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < index.count; ++i) {
            total += frame_record_at(index, i).content_size;
        }
        return total;
    }
    if (payload_stream.resource_data == NULL || payload_stream.resource_size <= 3) {
        return 0;
    }
    unsigned long long size =
        ZSTD_getFrameContentSize(payload_stream.resource_data + 3, payload_stream.resource_size - 3);
    return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ? 0 : size;
}

static uint64_t listed_file_bytes(const cache_list_view *list)
{
    uint64_t total = 0;
    size_t at = 0;
    cache_entry_view entry;
    while (list != NULL && next_cache_entry(list, &at, &entry)) {
        total += entry.directory ? 0 : entry.size;
    }
    return total;
}

static bool windows_subsystem(void)
{
    const unsigned char *image = (const unsigned char *)GetModuleHandleW(NULL);
    const IMAGE_NT_HEADERS *headers = (const IMAGE_NT_HEADERS *)(image + ((const IMAGE_DOS_HEADER *)image)->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// "Starting <product>…", the product text or the launcher's file name
// without ".exe".
static void make_title(void)
{
    copy_wide_bounded(title, LAUNCHER_PATH_CAPACITY + 16, PROGRESS_TITLE_BEFORE);
    if (build_product_name[0] != 0) {
        append_wide_bounded(title, LAUNCHER_PATH_CAPACITY + 16, build_product_name);
    } else {
        const wchar_t *path = get_launcher_path(false);
        const wchar_t *slash = wcsrchr(path, L'\\');
        size_t start = wcslen(title);
        append_wide_bounded(title, LAUNCHER_PATH_CAPACITY + 16, slash != NULL ? slash + 1 : path);
        size_t length = wcslen(title);
        if (length >= start + 4 && _wcsicmp(title + length - 4, L".exe") == 0) {
            title[length - 4] = 0;
        }
    }
    append_wide_bounded(title, LAUNCHER_PATH_CAPACITY + 16, PROGRESS_TITLE_AFTER);
}

static unsigned bar_position(void)
{
    if (WaitForSingleObject(phase_event, 0) == WAIT_OBJECT_0) {
        return BAR_RANGE;
    }
    uint64_t expected = (uint64_t)bytes_expected, done = progress_bytes_done();
    if (expected == 0) {
        return 0;
    }
    return done >= expected ? BAR_RANGE : (unsigned)(done * BAR_RANGE / expected);
}

// The font of message boxes, at the window's DPI.
static void make_font(void)
{
    NONCLIENTMETRICSW metrics;
    ZeroMemory(&metrics, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    if (!user32.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        metrics.lfMessageFont.lfWeight = FW_NORMAL;
    }
    metrics.lfMessageFont.lfHeight = -MulDiv(TEXT_POINTS, (int)dpi, 72);
    metrics.lfMessageFont.lfWidth = 0;
    HFONT made = gdi32.CreateFontIndirectW(&metrics.lfMessageFont);
    if (made != NULL) {
        if (font != NULL) {
            gdi32.DeleteObject(font);
        }
        font = made;
    }
}

// Sizes and places the window and its parts for the current DPI; centred
// in the work area of `area` unless `place` names where it goes.
static void lay_out(const RECT *area, const RECT *place)
{
    int margin = scaled(MARGIN), gap = scaled(GAP), bar_height = scaled(BAR_HEIGHT);
    int width, height, bar_top;
    if (have_splash) {
        width = scaled((int)splash.width);
        bar_top = scaled((int)splash.height) + gap;
        height = build_splash_no_bar ? bar_top - gap : bar_top + bar_height + gap;
    } else {
        int icon_size = scaled(ICON_SIZE);
        width = margin + icon_size + gap + scaled(TEXT_WIDTH) + margin;
        bar_top = margin + icon_size + gap;
        height = bar_top + bar_height + margin;
        make_font();
        user32.MoveWindow(text, margin + icon_size + gap, margin, scaled(TEXT_WIDTH), icon_size, TRUE);
        user32.SendMessageW(text, WM_SETFONT, (WPARAM)font, TRUE);
    }
    if (bar != NULL) {
        user32.MoveWindow(bar, margin, bar_top, width - 2 * margin, bar_height, TRUE);
    }
    int x = place != NULL ? place->left : (area->left + area->right - width) / 2;
    int y = place != NULL ? place->top : (area->top + area->bottom - height) / 2;
    user32.SetWindowPos(window, NULL, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

static void paint(HWND painted)
{
    PAINTSTRUCT ps;
    HDC dc = user32.BeginPaint(painted, &ps);
    RECT client;
    user32.GetClientRect(painted, &client);
    if (have_splash) {
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        gdi32.GdiAlphaBlend(dc, 0, 0, scaled((int)splash.width), scaled((int)splash.height), splash_dc, 0, 0,
                            (int)splash.width, (int)splash.height, blend);
    } else if (icon != NULL) {
        user32.DrawIconEx(dc, scaled(MARGIN), scaled(MARGIN), icon, scaled(ICON_SIZE), scaled(ICON_SIZE), 0, NULL,
                          DI_NORMAL);
    }
    user32.FrameRect(dc, &client, user32.GetSysColorBrush(COLOR_BTNSHADOW));
    user32.EndPaint(painted, &ps);
}

static LRESULT CALLBACK progress_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_CTLCOLORSTATIC:
        gdi32.SetBkMode((HDC)wparam, TRANSPARENT);
        gdi32.SetTextColor((HDC)wparam, user32.GetSysColor(COLOR_WINDOWTEXT));
        return (LRESULT)user32.GetSysColorBrush(COLOR_WINDOW);
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_CLOSE:
        // Closing it early is the user's to choose; the launch goes on.
        window_closed = true;
        return 0;
    case WM_DPICHANGED_MESSAGE:
        dpi = HIWORD(wparam);
        lay_out(NULL, (const RECT *)lparam);
        return 0;
    }
    return user32.DefWindowProcW(hwnd, message, wparam, lparam);
}

// The splash image as a bitmap in a memory DC of its own, for the alpha
// blend; false (the icon and text instead) when there is none or it cannot
// be made.
static bool load_splash(void)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    if (find_own_resource(SPLASH_IMAGE_RESOURCE_ID, &data, &size) != IMAGE_RESOURCE_FOUND ||
        !parse_splash_image(data, size, &splash)) {
        return false;
    }
    void *bits = NULL;
    HBITMAP bitmap = gdi32.CreateDIBSection(NULL, (const BITMAPINFO *)splash.header, DIB_RGB_COLORS, &bits, NULL, 0);
    splash_dc = gdi32.CreateCompatibleDC(NULL);
    if (bitmap == NULL || splash_dc == NULL) {
        return false;
    }
    memcpy(bits, splash.header + SPLASH_IMAGE_HEADER_SIZE, (size_t)splash.width * splash.height * 4);
    gdi32.SelectObject(splash_dc, bitmap);
    return true;
}

// The DPI the window is drawn at: its monitor's where the thread is
// per-monitor aware, else the system's.
static unsigned window_dpi(void)
{
    if (dpi_for_window != NULL) {
        UINT found = dpi_for_window(window);
        if (found != 0) {
            return found;
        }
    }
    HDC screen = user32.GetDC(NULL);
    int found = screen != NULL ? gdi32.GetDeviceCaps(screen, LOGPIXELSY) : 0;
    user32.ReleaseDC(NULL, screen);
    return found > 0 ? (unsigned)found : BASE_DPI;
}

// Per-monitor awareness for this thread only where the system has it: the
// DLL form's application runs in a process with the launcher's manifest,
// whose DPI setting would be the application's too. Without it (before
// Windows 10 1607) the process is made DPI aware, but only when the
// application runs elsewhere; in a cache launcher of the DLL form the
// system scales the window instead.
static void become_dpi_aware(HMODULE module)
{
    set_thread_dpi_function set_thread =
        (set_thread_dpi_function)(void *)GetProcAddress(module, "SetThreadDpiAwarenessContext");
    dpi_for_window = (dpi_for_window_function)(void *)GetProcAddress(module, "GetDpiForWindow");
    if (set_thread != NULL) {
        if (set_thread(PER_MONITOR_AWARE_V2) == NULL) {
            set_thread(PER_MONITOR_AWARE);
        }
        return;
    }
    typedef BOOL(WINAPI * process_dpi_function)(void);
    process_dpi_function set_process = (process_dpi_function)(void *)GetProcAddress(module, "SetProcessDPIAware");
    if (set_process != NULL && !(build_cache && !build_program_module)) {
        set_process();
    }
}

static bool make_window(void)
{
    HINSTANCE instance = GetModuleHandleW(NULL);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    comctl32.InitCommonControlsEx(&controls);
    // The icon packed with --icon (group 1), else the system's application icon.
    icon = (HICON)user32.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    if (icon == NULL) {
        icon = (HICON)user32.LoadImageW(NULL, MAKEINTRESOURCEW(32512), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
    }
    WNDCLASSEXW window_class;
    ZeroMemory(&window_class, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = progress_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = icon;
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = PROGRESS_CLASS_NAME;
    if (user32.RegisterClassExW(&window_class) == 0) {
        return false;
    }
    have_splash = load_splash();
    // Not activated, not even by a click, so that it never takes the keys
    // from the window the user types in; a taskbar button of its own, so
    // that a user who looks for the application finds it starting.
    window = user32.CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_APPWINDOW,  // never the active window
                                    PROGRESS_CLASS_NAME,                 // class
                                    title,                               // what screen readers read
                                    WS_POPUP | WS_CLIPCHILDREN,          // no frame of the system's
                                    0, 0, 0, 0,                          // placed below
                                    NULL,                                // no owner: top-level
                                    NULL,                                // no menu
                                    instance, NULL);
    if (window == NULL) {
        return false;
    }
    if (!have_splash) {
        text = user32.CreateWindowExW(0, L"STATIC", title,
                                      WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOPREFIX,
                                      0, 0, 0, 0, window, (HMENU)TEXT_ID, instance, NULL);
    }
    if (!have_splash || !build_splash_no_bar) {
        // Without a total to measure against, the bar only shows that work goes on.
        bool measured = expected_unknown == 0 && bytes_expected != 0;
        bar = user32.CreateWindowExW(0, PROGRESS_CLASSW, NULL, WS_CHILD | WS_VISIBLE | (measured ? 0 : PBS_MARQUEE),
                                     0, 0, 0, 0, window, (HMENU)BAR_ID, instance, NULL);
        user32.SendMessageW(bar, PBM_SETRANGE32, 0, BAR_RANGE);
        if (!measured) {
            user32.SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
        }
    }
    // Where the user is: the monitor under the pointer.
    POINT pointer = {0, 0};
    user32.GetCursorPos(&pointer);
    MONITORINFO monitor;
    monitor.cbSize = sizeof monitor;
    if (!user32.GetMonitorInfoW(user32.MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        monitor.rcWork = {0, 0, 800, 600};
    }
    RECT centre = monitor.rcWork;
    centre.left = centre.right = (monitor.rcWork.left + monitor.rcWork.right) / 2;
    centre.top = centre.bottom = (monitor.rcWork.top + monitor.rcWork.bottom) / 2;
    // Once on that monitor, it knows its DPI.
    user32.SetWindowPos(window, NULL, centre.left, centre.top, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE);
    dpi = window_dpi();
    lay_out(&monitor.rcWork, NULL);
    return true;
}

struct window_search {
    DWORD application_id;
    ULONG_PTR job_ids[JOB_IDS_CAPACITY];
    size_t job_count;
    bool found;
};

static BOOL CALLBACK look_at_window(HWND candidate, LPARAM context)
{
    window_search *search = (window_search *)context;
    if (candidate == window || !user32.IsWindowVisible(candidate)) {
        return TRUE;
    }
    DWORD owner = 0;
    user32.GetWindowThreadProcessId(candidate, &owner);
    search->found = owner == search->application_id;
    for (size_t i = 0; i < search->job_count && !search->found; ++i) {
        search->found = search->job_ids[i] == owner;
    }
    return !search->found;
}

// A visible top-level window of the application's process or of any
// process of the launch job (what the application started).
static bool application_window_shown(void)
{
    window_search search;
    search.application_id = application != NULL ? GetProcessId(application) : GetCurrentProcessId();
    search.job_count = launch_job_process_ids(search.job_ids, JOB_IDS_CAPACITY);
    search.found = false;
    user32.EnumWindows(look_at_window, (LPARAM)&search);
    return search.found;
}

// Shows the window and runs it until one of its ends; returns when it is to
// close.
static void run_window(void)
{
    bool application_started = false;
    ULONGLONG started_at = 0, next_tick = 0;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= next_tick) {
            next_tick = now + PROGRESS_TICK_MS;
            if (bar != NULL) {
                user32.SendMessageW(bar, PBM_SETPOS, bar_position(), 0);
            }
            if (application_started &&
                (now - started_at >= (ULONGLONG)build_progress_timeout_s * 1000 || application_window_shown())) {
                return;
            }
        }
        HANDLE handles[2];
        DWORD count = 0;
        if (close_event != NULL) {
            handles[count++] = close_event;
        }
        HANDLE second = application_started ? application : phase_event;
        if (second != NULL) {
            handles[count++] = second;
        }
        DWORD woken = user32.MsgWaitForMultipleObjects(count, handles, FALSE, (DWORD)(next_tick - now), QS_ALLINPUT);
        if (woken < WAIT_OBJECT_0 + count) {
            if (handles[woken - WAIT_OBJECT_0] != phase_event) {
                return;  // the application's signal, or its end
            }
            application_started = true;
            started_at = GetTickCount64();
            next_tick = 0;
        } else if (woken == WAIT_OBJECT_0 + count) {
            MSG message;
            while (user32.PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
                user32.DispatchMessageW(&message);
            }
            if (window_closed) {
                return;
            }
        } else if (woken != WAIT_TIMEOUT) {
            return;
        }
    }
}

static DWORD WINAPI progress_thread(void *unused)
{
    // A start faster than the delay shows nothing and loads nothing.
    if (WaitForSingleObject(phase_event, build_progress_delay_ms) != WAIT_TIMEOUT || wine_with_piped_error() ||
        !look_up(L"user32.dll", user32_names, &user32) || !look_up(L"gdi32.dll", gdi32_names, &gdi32) ||
        !look_up(L"comctl32.dll", comctl32_names, &comctl32)) {
        return 0;
    }
    // With USER32 in the process the console handler no longer hears of
    // logoff and shutdown (handoff/end_session.h). A cache launcher keeps
    // what it has: its unpacking starts that window itself, and a cache
    // that is there needs no clean-up.
    if (!build_cache) {
        start_end_session_window();
    }
    become_dpi_aware(GetModuleHandleW(L"user32.dll"));
    // Shown even when the start has ended while the window was being made
    // (that can take longer than a fast disk's unpacking): the application
    // has not shown itself yet, and the window closes when it does.
    if (make_window()) {
        user32.SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        run_window();
        user32.DestroyWindow(window);
    }
    return 0;
}

// The event's name: unique to this process (its identifier and creation
// time); one that exists already is someone else's, and is not used.
static void make_close_event(void)
{
    wchar_t name[64];
    copy_wide_bounded(name, 64, PROGRESS_EVENT_PREFIX);
    append_wide_unsigned_decimal(name, 64, GetCurrentProcessId());
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        append_wide_unit(name, 64, L'_');
        append_wide_unsigned_decimal(name, 64, (unsigned long long)created.dwHighDateTime << 32 | created.dwLowDateTime);
    }
    close_event = CreateEventW(NULL, TRUE, FALSE, name);
    if (close_event != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(close_event);
        close_event = NULL;
    }
    set_env_ascii(ENV_PROGRESS_EVENT, close_event != NULL ? name : NULL);
}

static void expect_work(uint64_t bytes, bool known)
{
    InterlockedExchangeAdd64(&bytes_expected, (LONG64)bytes);
    if (!known) {
        InterlockedExchange(&expected_unknown, 1);
    }
    if (started) {
        return;
    }
    started = true;
    set_env_ascii(ENV_PROGRESS_EVENT, NULL);
    if (!build_progress || !windows_subsystem()) {
        return;
    }
    phase_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (phase_event == NULL) {
        return;
    }
    make_title();
    make_close_event();
    HANDLE thread =
        CreateThread(NULL, PROGRESS_STACK_SIZE, progress_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (thread != NULL) {
        CloseHandle(thread);
    }
}

void show_unpack_progress(const cache_list_view *checked_after)
{
    uint64_t payload = payload_decoded_size();
    expect_work(payload + listed_file_bytes(checked_after), payload != 0);
}

void show_cache_check_progress(const cache_list_view *list)
{
    expect_work(listed_file_bytes(list), true);
}

void progress_application_started(HANDLE started_process)
{
    if (phase_event == NULL) {
        return;
    }
    // A handle of the thread's own, which the caller's closing leaves open.
    if (started_process != NULL &&
        !DuplicateHandle(GetCurrentProcess(), started_process, GetCurrentProcess(), &application,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        application = NULL;
    }
    SetEvent(phase_event);
}
