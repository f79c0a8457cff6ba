// Whether this process runs under Wine rather than Windows, told apart by
// the export that Wine's ntdll has and Windows' has not. Reads only the
// already loaded ntdll; cannot fail (no ntdll counts as Windows).
#pragma once

bool running_under_wine(void);
