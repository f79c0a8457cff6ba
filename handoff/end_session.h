// End of the user's session seen through a window (parent role only).
//
// A launcher started from the desktop has no console, and once a process has
// loaded USER32 (the parent does when its template needs a shell folder)
// Windows no longer calls its console handler for logoff and shutdown
// even when it has one: the system tells such a process through its
// top-level windows instead.
//
// start_end_session_window: nothing when the process has a console and has
// not loaded USER32 (the console handler is told), nor under Wine when its
// standard error is a pipe (launcher/wine_host.h), nor when it has started
// the window already. Otherwise it starts a thread of its own and returns at
// once. Whatever loads USER32 into the parent later (the progress window)
// calls it again, since from then on the console handler is not told.
// The thread loads USER32 (looked up, not imported: the child run never needs
// it), and on an interactive window station, the only kind that is sent
// end-of-session messages, registers a window class and makes one top-level
// window that is never shown, then runs its message loop. The launcher asks
// to be told after the applications of the session (a low shutdown level),
// so the application gets its own end-of-session messages first.
//
// WM_QUERYENDSESSION is answered yes. WM_ENDSESSION for a session that really
// ends runs console_ctrl_handler with CTRL_LOGOFF_EVENT or
// CTRL_SHUTDOWN_EVENT, which stops the child (5 s, then terminated) and
// deletes the target directory, and then ends the process with
// END_SESSION_EXIT_STATUS. A cancelled end of session does nothing.
// Nothing is reported: without a thread, USER32 or a window the launcher runs
// on as before, its console handler alone.
#pragma once
#include <windows.h>

// The status the system gives a launcher that a console stop event ended, so
// that both ends of a session look alike to whoever reads it.
#define END_SESSION_EXIT_STATUS STATUS_CONTROL_C_EXIT
// After the applications at the default level (0x280); within the range the
// system reserves for applications that are to be shut down last.
#define END_SESSION_SHUTDOWN_LEVEL 0x100
// Reserved, not committed: the window procedures of the system and the
// clean-up's calls run on it.
#define END_SESSION_STACK_SIZE (256 * 1024)

void start_end_session_window(void);
