// Rules for payload entry names, as pure functions (no system calls). A name
// is joined to the target directory unchanged, so a name the file system
// would read differently from how it is written must not be unpacked.
//
// name_stays_inside(name): false when a component (either separator counts)
//   is "..", also with trailing dots or spaces, which Windows drops: the file
//   would land outside the target directory.
// name_is_plain(name): false when a component is a device name (CON, PRN,
//   AUX, NUL, COM1-9, LPT1-9, also with an extension and with spaces before
//   it), holds a colon (a drive or an alternate data stream), or ends in a dot
//   or a space (dropped by the system, so two names could meet in one file).
// A name that fails either is damaged data to the caller.
#pragma once

bool name_stays_inside(const wchar_t *name);
bool name_is_plain(const wchar_t *name);
