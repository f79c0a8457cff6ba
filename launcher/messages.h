// Every text the launcher writes. Fixed ASCII, English, each beginning
// "Error, "; the README's table for users lists the same texts. At the end,
// the one text it shows: the progress window's.
#pragma once

// A message about a path is the text before the path, the path, and the
// text after it (report.h: path_message_line).
#define MESSAGE_TEMPLATE_BEFORE      "Error, couldn't runtime expand spec '"
#define MESSAGE_TEMPLATE_AFTER       "'."
#define MESSAGE_REGISTER_HANDLER     "Error, failed to register signal handler."
#define MESSAGE_NO_HEADER            "Error, couldn't find attached data header."
#define MESSAGE_NO_MEMORY            "Error, couldn't allocate memory."
#define MESSAGE_DECODE               "Error, couldn't decode attached data."
#define MESSAGE_OPEN_BEFORE          "Error, failed to open '"
#define MESSAGE_OPEN_AFTER           "' for writing."
// The next file would not fit in the free space of the target's volume;
// what this run wrote is removed first.
#define MESSAGE_NO_SPACE_BEFORE      "Error, not enough free space to unpack '"
#define MESSAGE_NO_SPACE_AFTER       "'."
#define MESSAGE_UNPACK               "Error, couldn't unpack file to target path."
#define MESSAGE_LAUNCH_CHILD         "Error, couldn't launch child"
#define MESSAGE_LOAD_DLL             "Error, load DLL."
#define MESSAGE_ENTRY_POINT          "Error, DLL entry point not found."
// A child run whose payload ends before its first entry.
#define MESSAGE_NO_MODULE            "Error, attached data holds no application module."
// The protected access rights for the unpacked files could not be prepared.
#define MESSAGE_ACCESS_RIGHTS        "Error, couldn't prepare access rights for target path."
// The target directory is there already and is not a leftover of this
// launcher's own (or a live run holds it): nothing is written or deleted.
#define MESSAGE_TARGET_REFUSED_BEFORE "Error, target directory '"
#define MESSAGE_TARGET_REFUSED_AFTER  "' exists and is not a leftover of this launcher."
// A cache build's cache directory failed its check (or was never right
// after unpacking) and could not be put aside and made again safely; the
// application is not run.
#define MESSAGE_CACHE_REFUSED_BEFORE "Error, cache directory '"
#define MESSAGE_CACHE_REFUSED_AFTER  "' fails its check and cannot be made again."
// The debugger channel's line of a cache start that cannot use its cache
// and goes on per run instead: the path, then the reason (a fixed text).
#define NOTE_CACHE_PER_RUN_BEFORE    "cache directory '"
#define NOTE_CACHE_PER_RUN_MIDDLE    "' not used ("
#define NOTE_CACHE_PER_RUN_AFTER     "): this start runs per run"
// The launcher's own settings resource is missing or malformed, or its
// payload or settings exist twice (two languages, named entries).
#define MESSAGE_NO_SETTINGS          "Error, couldn't read launcher settings."
// The child's command line would pass what CreateProcessW takes; said
// before anything is unpacked.
#define MESSAGE_COMMAND_LINE_TOO_LONG \
    "Error, the command line for the application would be longer than the system's limit of 32767 characters."
// The packed command's program is not the application module (a settings
// resource the packer did not write).
#define MESSAGE_COMMAND_PROGRAM      "Error, the packed command does not name the application module."

// The progress window's title and text: the product (or the launcher's
// name) between these.
#define PROGRESS_TITLE_BEFORE        L"Starting "
#define PROGRESS_TITLE_AFTER         L"\u2026"
