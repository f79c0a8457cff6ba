/* onefile_progress.h: for an application packed with `onefile pack
 * --progress` (or --splash). The launcher's progress window closes by
 * itself when the application shows its first visible top-level window,
 * when it ends, or after the --progress-timeout; an application that is
 * ready earlier, or that shows no window of its own, calls
 * onefile_close_progress_window() to close it now.
 *
 * The launcher names an event in the environment variable
 * QUARLE_ONEFILE_PROGRESS_EVENT; setting that event closes the window. The
 * call reads the variable, opens the event (only one whose name the
 * launcher makes: "Local\onefile_progress_" and more, so a value planted
 * in the environment cannot make the application set another program's
 * event), sets it and closes it again. Without the variable (a launcher
 * without the window, or the application started otherwise) it does
 * nothing. It is safe to call at any time, from any thread, more than once;
 * it never changes the exit code or the streams. An application in another
 * language does the same with the system's calls: GetEnvironmentVariableW,
 * the prefix check, OpenEventW(EVENT_MODIFY_STATE, FALSE, name), SetEvent,
 * CloseHandle. C and C++, Windows only; no library to link. */
#ifndef ONEFILE_PROGRESS_H
#define ONEFILE_PROGRESS_H

#include <windows.h>
#include <wchar.h>

static __inline void onefile_close_progress_window(void)
{
    static const wchar_t prefix[] = L"Local\\onefile_progress_";
    wchar_t name[64];
    DWORD length = GetEnvironmentVariableW(L"QUARLE_ONEFILE_PROGRESS_EVENT", name, 64);
    if (length == 0 || length >= 64 || wcsncmp(name, prefix, sizeof prefix / sizeof prefix[0] - 1) != 0) {
        return;
    }
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event != NULL) {
        SetEvent(event);
        CloseHandle(event);
    }
}

#endif
