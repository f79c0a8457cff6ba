// Environment helpers. Names are narrow ASCII of at most 39 characters,
// widened one character at a time (a longer name, or a character that does
// not widen to one unit, ends the process).
//   get_env_wide / get_env_ascii: a heap copy of the value that the caller
//     keeps (never released), or NULL when the variable is absent, empty, or
//     32768 units long or longer.
//   set_env_ascii: sets the variable, or removes it for a NULL value; a value
//     that cannot be set ends the process (silently); a failed removal is
//     not examined.
#pragma once

#define ENV_NAME_CAPACITY 40
#define ENV_VALUE_CAPACITY 32768

#define ENV_PARENT    "QUARLE_ONEFILE_PARENT"
#define ENV_START     "QUARLE_ONEFILE_START"
#define ENV_DIRECTORY "QUARLE_ONEFILE_DIRECTORY"
#define ENV_ARGV0     "QUARLE_ORIGINAL_ARGV0"
// Parent to child only: the identity of the directory the parent unpacked
// into (files/file_identity.h text); the child removes it before the
// application's code runs.
#define ENV_TARGET_IDENTITY "QUARLE_ONEFILE_TARGET_IDENTITY"
// The name of the event that closes the progress window, for the
// application (progress/progress_window.h), set by a launcher with the
// window; one without it leaves a value from outside as it is.
#define ENV_PROGRESS_EVENT "QUARLE_ONEFILE_PROGRESS_EVENT"

wchar_t *get_env_wide(const wchar_t *name);
wchar_t *get_env_ascii(const char *name);
void set_env_ascii(const char *name, const wchar_t *value);
