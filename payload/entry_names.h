// Rules for payload entry names, one pure function (no system calls) that
// the launcher, and onefile's pack, list, verify and extract, all apply. A
// name is joined to the target directory unchanged, so a name that the file
// system would read otherwise than it is written, or that could leave the
// target directory, is damaged data.
//
// check_entry_name(name, length, &at, &count): ENTRY_NAME_OK, or the first
// fault found, with the faulty component's start and length in units (the
// whole name for the first three faults). A name is '\'-separated,
// 1..ENTRY_NAME_LIMIT units, relative (no leading '\', no drive); no
// component is empty, "." or "..", holds a zero unit, '/', a control unit
// below 32 or one of <>:"|?* (a colon names a drive or an alternate data
// stream), ends in a dot or a space (dropped by the system, so two names
// could meet in one file), or is a device name in any letter case with any
// extension and with spaces before it: CON PRN AUX NUL CONIN$ CONOUT$
// CLOCK$ COM0-9 LPT0-9, and COM/LPT with a superscript 1, 2 or 3.
#pragma once
#include <stddef.h>

#ifdef _WIN32
typedef wchar_t entry_unit;
#else
typedef char16_t entry_unit;
#endif

// The launcher holds a name with its zero unit in 1024 units.
#define ENTRY_NAME_LIMIT 1023

enum entry_name_fault {
    ENTRY_NAME_OK,
    ENTRY_NAME_EMPTY,
    ENTRY_NAME_TOO_LONG,
    ENTRY_NAME_ABSOLUTE,
    ENTRY_NAME_EMPTY_COMPONENT,
    ENTRY_NAME_DOT_COMPONENT,    // "." or ".."
    ENTRY_NAME_ZERO_UNIT,
    ENTRY_NAME_SLASH,
    ENTRY_NAME_FORBIDDEN_UNIT,   // a control unit or <>:"|?*
    ENTRY_NAME_TRAILING_DOT,     // or space
    ENTRY_NAME_DEVICE,
};

entry_name_fault check_entry_name(const entry_unit *name, size_t length, size_t *at, size_t *count);
// The component rules alone, for one component that holds no '\'.
entry_name_fault check_entry_component(const entry_unit *component, size_t length);
