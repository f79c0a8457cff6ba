// In-process entry; see module_entry.h.
#include "handoff/module_entry.h"
#include "handoff/cleanup.h"
#include "handoff/own_image.h"
#include "files/directory_chain.h"
#include "launcher/build_settings.h"
#include "paths/launcher_path.h"
#include "launcher/console_streams.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/environment.h"
#include "files/file_identity.h"

#include <windows.h>
#include <stdlib.h>

// The system's text names the module where it has a place for a file.
[[noreturn]] static void refuse_load(const wchar_t *module_path, DWORD code)
{
    fatal_system_error_about(MESSAGE_LOAD_DLL, code, module_path);
}

// Every directory above the unpacked one, held as the parent holds them
// (paths/directories.h, which takes an incomplete chain too), so that what
// the application loads by name later comes from the checked tree also when
// the parent is gone; the path must lead to the directory checked.
static void hold_ancestors(const wchar_t *directory_path, const wchar_t *module_path, HANDLE directory,
                           directory_chain *ancestors)
{
    if (!hold_chain_above(directory_path, directory, ancestors)) {
        refuse_load(module_path, ERROR_FILE_INVALID);
    }
}

// Never closed: the handle keeps the directory where it is while the module
// and whatever it loads later are found by path.
static HANDLE open_unpacked_directory(const wchar_t *directory_path, const wchar_t *module_path,
                                      directory_chain *ancestors)
{
    wchar_t *expected_text = get_env_ascii(ENV_TARGET_IDENTITY);
    set_env_ascii(ENV_TARGET_IDENTITY, NULL);
    file_identity expected;
    if (expected_text == NULL || !parse_file_identity(expected_text, &expected)) {
        refuse_load(module_path, ERROR_FILE_INVALID);
    }
    // Sharing no delete: while this handle is open nobody can rename the
    // directory (it lists, since a handle without data access takes no part
    // in share checks). The parent's own hold has no delete access, so this
    // open meets a sharing violation only when someone else holds it for that.
    HANDLE directory = CreateFileW(directory_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (directory == INVALID_HANDLE_VALUE) {
        refuse_load(module_path, GetLastError());
    }
    file_identity found;
    if (!file_identity_of_handle(directory, &found)) {
        refuse_load(module_path, GetLastError());
    }
    if (!same_file_identity(found, expected)) {
        refuse_load(module_path, ERROR_FILE_INVALID);
    }
    hold_ancestors(directory_path, module_path, directory, ancestors);
    return directory;
}

static int load_and_run(const wchar_t *directory, const wchar_t *module_path, int argument_count,
                        wchar_t **arguments, bool in_process)
{
    // For the whole process, so also for what the module and the
    // application load by name later: the unpacked directory, then the
    // system directory.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) {
        refuse_load(module_path, GetLastError());
    }
    if (AddDllDirectory(directory) == NULL) {
        refuse_load(module_path, GetLastError());
    }
    // The module's own directory first for its imports (it is directory or
    // a directory below it), then as above.
    HMODULE module = LoadLibraryExW(module_path, NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                        LOAD_LIBRARY_SEARCH_USER_DIRS);
    if (module == NULL) {
        refuse_load(module_path, GetLastError());
    }
    run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        fatal_error(MESSAGE_ENTRY_POINT);
    }
    if (in_process) {
        // From here on the process is the application's: its own console
        // handlers (or the system's) see the stop events, as in a child run,
        // and its launcher's file is free (to be updated, say).
        leave_launch_to_application();
        SetConsoleCtrlHandler(console_ctrl_handler, FALSE);
        release_own_image();
    }
    hand_streams_to_application();
    return run_code(argument_count, arguments);
}

int enter_unpacked_module(const wchar_t *directory, const wchar_t *module_path, directory_chain *ancestors)
{
    open_unpacked_directory(directory, module_path, ancestors);
    return load_and_run(directory, module_path, __argc, __wargv, false);
}

int enter_cached_module(const wchar_t *directory, const wchar_t *module_path)
{
    // The arguments a child run would get: the launcher's own path, then
    // its arguments as the runtime split them.
    wchar_t **arguments = (wchar_t **)malloc(((size_t)__argc + 1) * sizeof(wchar_t *));
    if (arguments == NULL) {
        fatal_error(MESSAGE_NO_MEMORY);
    }
    arguments[0] = (wchar_t *)get_launcher_path(false);
    for (int i = 1; i <= __argc; ++i) {
        arguments[i] = __wargv[i];
    }
    return load_and_run(directory, module_path, __argc, arguments, true);
}
