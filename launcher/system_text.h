// System error texts made fit for one message line. A text asked for
// without arguments keeps its insert sequences literally ("Bad EXE format
// for %1.") and ends in a line break of its own ("...\r\n"), which would
// put the message's closing parenthesis on a line of its own.
//
// fit_system_text(out, capacity, text, first) writes text into out as one
// line: each "%1" (with a "!format!" after it) becomes first (the path the
// failed call was given, say), written as the runtime's %ls writes it
// (bounded_text.h: append_narrowed_wide), or is dropped when first is NULL; every other insert "%2" to "%99" is dropped, and with it the space
// before it when what follows is a space, a punctuation mark or the end, so
// "for %2." reads "for." and "file %2 is" reads "file is"; at the start, the
// space after it goes ("%2 is not" reads "is not"). "%%" stays as it is.
// Each run of line breaks (CR, LF) inside the text becomes one space, and
// the spaces and line breaks at its end are left out. Pure: no system
// call; out past capacity ends the process (bounded_text.h).
#pragma once
#include <stddef.h>

void fit_system_text(char *out, size_t capacity, const char *text, const wchar_t *first);
