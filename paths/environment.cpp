// Environment helpers; see environment.h.
#include "paths/environment.h"
#include "launcher/bounded_text.h"
#include "launcher/report.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

// Read buffer of get_env_wide: one at a time, main thread only.
static wchar_t env_value_buffer[ENV_VALUE_CAPACITY];

static void widen_env_name(wchar_t (&wide)[ENV_NAME_CAPACITY], const char *name)
{
    wide[0] = 0;
    for (const char *c = name; *c != 0; ++c) {
        append_widened_char(wide, ENV_NAME_CAPACITY, *c);
    }
}

wchar_t *get_env_wide(const wchar_t *name)
{
    DWORD length = GetEnvironmentVariableW(name, env_value_buffer, ENV_VALUE_CAPACITY);
    if (length == 0 || length >= ENV_VALUE_CAPACITY) {
        return NULL;
    }
    wchar_t *copy = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    if (copy == NULL) {
        abnormal_end("no memory for a variable's value");
    }
    wmemcpy(copy, env_value_buffer, length + 1);
    return copy;
}

wchar_t *get_env_ascii(const char *name)
{
    wchar_t wide_name[ENV_NAME_CAPACITY];
    widen_env_name(wide_name, name);
    return get_env_wide(wide_name);
}

void set_env_ascii(const char *name, const wchar_t *value)
{
    wchar_t wide_name[ENV_NAME_CAPACITY];
    widen_env_name(wide_name, name);
    // The roles and the application rely on what is set here: a child that
    // missed its parent's identifier would unpack and start a child again.
    // Removing a variable that is not there is no failure to look at.
    if (!SetEnvironmentVariableW(wide_name, value) && value != NULL) {
        abnormal_end("variable cannot be set");
    }
}
