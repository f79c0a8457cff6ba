// The parent role of a cache build; see cache_launch.h.
#include "handoff/cache_launch.h"
#include "handoff/child_launch.h"
#include "handoff/command_line.h"
#include "handoff/cleanup.h"
#include "handoff/end_session.h"
#include "handoff/module_entry.h"
#include "files/file_identity.h"
#include "files/tree_delete.h"
#include "handoff/leftovers.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/own_resources.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"
#include "paths/path_template.h"
#include "paths/directories.h"
#include "payload/cache_check.h"
#include "payload/cache_list.h"
#include "payload/extract.h"
#include "payload/frame_decode.h"
#include "payload/payload_stream.h"
#include "progress/progress_window.h"

#include <windows.h>
#include <wchar.h>

static cache_list_view cache_list;
static wchar_t cache_folder[TARGET_DIR_CAPACITY];
static wchar_t cache_dir[TARGET_DIR_CAPACITY];
static wchar_t cache_name[CACHE_DIRECTORY_NAME_UNITS + 1];

static void load_cache_list(void)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    if (find_own_resource(CACHE_LIST_RESOURCE_ID, &data, &size) != IMAGE_RESOURCE_FOUND ||
        !parse_cache_list(data, size, &cache_list)) {
        fatal_error(MESSAGE_NO_SETTINGS);
    }
}

static void make_cache_name(bool elevated)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    cache_name[0] = 0;
    for (int i = 0; i < CACHE_NAME_IDENTITY_BYTES; ++i) {
        append_wide_unit(cache_name, CACHE_DIRECTORY_NAME_UNITS + 1, digits[cache_list.identity[i] >> 4]);
        append_wide_unit(cache_name, CACHE_DIRECTORY_NAME_UNITS + 1, digits[cache_list.identity[i] & 15]);
    }
    if (elevated) {
        append_wide_bounded(cache_name, CACHE_DIRECTORY_NAME_UNITS + 1, CACHE_ELEVATED_MARK);
    }
}

// folder + "\" + name + suffix (suffix may be empty) into path.
static void folder_path(wchar_t *path, const wchar_t *name, const wchar_t *suffix, DWORD number)
{
    copy_wide_bounded(path, TARGET_DIR_CAPACITY, cache_folder);
    append_wide_bounded(path, TARGET_DIR_CAPACITY, L"\\");
    append_wide_bounded(path, TARGET_DIR_CAPACITY, name);
    if (suffix[0] != 0) {
        append_wide_bounded(path, TARGET_DIR_CAPACITY, suffix);
        append_wide_unsigned_decimal(path, TARGET_DIR_CAPACITY, number);
    }
}

// folder + "\" + name + suffix + this process's identifier and creation
// time: a private name no other launch uses, also when the identifier was
// a killed start's whose directory another launch is sweeping right now.
static void private_path(wchar_t *path, const wchar_t *name, const wchar_t *suffix)
{
    folder_path(path, name, suffix, GetCurrentProcessId());
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        append_wide_bounded(path, TARGET_DIR_CAPACITY, L"_");
        append_wide_unsigned_decimal(path, TARGET_DIR_CAPACITY, filetime_value(created));
    }
}

// A name this launcher could have made in the folder: an identity in hex,
// then anything (a mark, a private directory's suffix).
static bool starts_with_identity(const wchar_t *name)
{
    for (int i = 0; i < 2 * CACHE_NAME_IDENTITY_BYTES; ++i) {
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) {
            return false;
        }
    }
    return true;
}

// A private directory (".new" or ".old", then identifier "_" creation time)
// of a launch that is still running: between making it and holding it, it
// looks like a leftover that nobody holds, and must not be swept then.
static bool made_by_live_launch(const wchar_t *name)
{
    const wchar_t *dot = wcsrchr(name, L'.');
    if (dot == NULL || (wcsncmp(dot, L".new", 4) != 0 && wcsncmp(dot, L".old", 4) != 0)) {
        return false;
    }
    const wchar_t *at = dot + 4;
    unsigned long long numbers[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        if (*at < L'0' || *at > L'9') {
            return false;
        }
        while (*at >= L'0' && *at <= L'9') {
            numbers[n] = numbers[n] * 10 + (unsigned)(*at++ - L'0');
        }
        if (*at != (n == 0 ? L'_' : 0)) {
            return false;
        }
        ++at;
    }
    unsigned long long created = 0;
    return look_up_owner((DWORD)numbers[0], &created) == owner_alive && created == numbers[1];
}

static void sweep_other_caches(void)
{
    wchar_t pattern[TARGET_DIR_CAPACITY];
    folder_path(pattern, L"*", L"", 0);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    // The stale sweep's bounds: a few directories and a few milliseconds.
    walk_budget budget = sweep_budget();
    int examined = 0, deleted = 0;
    do {
        halt_if_stopping(NULL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !starts_with_identity(found.cFileName) ||
            wcscmp(found.cFileName, cache_name) == 0 || made_by_live_launch(found.cFileName)) {
            continue;
        }
        ++examined;
        wchar_t path[TARGET_DIR_CAPACITY];
        folder_path(path, found.cFileName, L"", 0);
        HANDLE leftover = open_own_leftover(path);
        if (leftover != INVALID_HANDLE_VALUE) {
            delete_tree_through(leftover, path, &budget);
            CloseHandle(leftover);
            ++deleted;
        }
    } while (examined < SWEEP_EXAMINE_LIMIT && deleted < SWEEP_DELETE_LIMIT && budget.entries > 0 &&
             FindNextFileW(search, &found));
    FindClose(search);
}

// A cache directory that failed its check goes aside in one rename (so no
// launch sees it half deleted) and is deleted there, all through the one
// handle that was checked; what stays is swept later. Only a directory of
// the launcher's own that nobody holds.
static void discard_cache_directory(void)
{
    wchar_t aside[TARGET_DIR_CAPACITY];
    private_path(aside, cache_name, L".old");
    HANDLE directory = open_own_leftover(cache_dir);
    if (directory == INVALID_HANDLE_VALUE || rename_directory_through(directory, aside) != 0) {
        fatal_cache_refused(cache_dir);
    }
    delete_tree_through(directory, aside, NULL);
    CloseHandle(directory);
}

// Unpacks into a private directory and moves it into place; a launch that
// finds the place taken leaves its own and uses the one there.
static void make_cache_directory(void)
{
    private_path(target_dir, cache_name, L".new");
    start_end_session_window();
    open_payload_stream();
    show_unpack_progress(&cache_list);
    hold_target_for_move();
    if (!unpack_payload()) {
        release_first_file();
        cleanup_target();  // a full disk keeps nothing of the run
        fatal_no_space(entry_path);
    }
    // Nothing below it may be open while the directory is renamed.
    release_first_file();
    DWORD error = move_target_directory(cache_dir);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        cleanup_target();
    } else if (error != 0) {
        fatal_system_error(MESSAGE_UNPACK, error);
    }
}

int run_cached_launch(void)
{
    load_cache_list();
    copy_wide_bounded(cache_folder, TARGET_DIR_CAPACITY, target_dir);
    bool strict = elevated_token();
    make_cache_name(strict);
    folder_path(cache_dir, cache_name, L"", 0);
    if (build_program_module) {
        // The program's command line names it in the cache directory; built
        // and measured before anything is written.
        copy_wide_bounded(target_dir, TARGET_DIR_CAPACITY, cache_dir);
        build_child_command_line();
    }
    sweep_other_caches();
    show_cache_check_progress(&cache_list);
    cache_state state = check_cache_directory(cache_dir, &cache_list, strict);
    if (state == cache_failed) {
        OutputDebugStringA(check_failure_reason());
        discard_cache_directory();
        state = cache_absent;
    }
    if (state == cache_absent) {
        make_cache_directory();
        state = check_cache_directory(cache_dir, &cache_list, strict);
    }
    if (state != cache_ready) {
        OutputDebugStringA(check_failure_reason());
        fatal_cache_refused(cache_dir);
    }
    copy_wide_bounded(target_dir, TARGET_DIR_CAPACITY, cache_dir);
    size_t at = 0;
    cache_entry_view entry;
    do {
        next_cache_entry(&cache_list, &at, &entry);
    } while (entry.directory);
    copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, cache_dir);
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, L"\\");
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, entry.name);
    if (!build_program_module) {
        progress_application_started(NULL);
        return enter_cached_module();
    }
    // The program starts only from the very file checked and held.
    release_first_file();
    if (!DuplicateHandle(GetCurrentProcess(), held_cache_file(0), GetCurrentProcess(), &first_file_hold, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        first_file_hold = INVALID_HANDLE_VALUE;
    }
    first_file_written_known = first_file_hold != INVALID_HANDLE_VALUE &&
                               file_identity_of_handle(first_file_hold, &first_file_written);
    HANDLE child = start_child();
    progress_application_started(child);
    DWORD exit_code = wait_for_child(child);
    cleanup_target();
    return (int)exit_code;
}
