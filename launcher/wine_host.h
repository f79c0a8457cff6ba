// Whether this process runs under Wine rather than Windows, told apart by
// the export that Wine's ntdll has and Windows' has not. Reads only the
// already loaded ntdll; cannot fail (no ntdll counts as Windows).
#pragma once

bool running_under_wine(void);

// Whether a window made now would hold the caller's pipe: Wine starts its
// desktop process for the first window of a session with the standard
// error handle of the process that asked, and keeps it, so a launcher whose
// standard error is a pipe would hold its caller's pipe open long after the
// launch (a caller reading to its end waits without end), and making the
// window can wait for that desktop's start. Windows has neither. The
// launcher's windows are left out then.
bool wine_with_piped_error(void);
