// The parent role of a cache build; see cache_launch.h.
#include "cache/cache_launch.h"
#include "system/system_calls.h"
#include "handoff/child_launch.h"
#include "handoff/command_line.h"
#include "handoff/cleanup.h"
#include "handoff/end_session.h"
#include "handoff/module_entry.h"
#include "files/directory_chain.h"
#include "files/file_identity.h"
#include "system/nt_calls.h"
#include "files/tree_delete.h"
#include "handoff/leftovers.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/own_resources.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"
#include "paths/launcher_path.h"
#include "paths/path_template.h"
#include "paths/directories.h"
#include "cache/cache_check.h"
#include "cache/cache_list.h"
#include "cache/cache_names.h"
#include "payload/extract.h"
#include "payload/frame_decode.h"
#include "payload/payload_stream.h"
#include "progress/progress_window.h"

#include <windows.h>
#include <wchar.h>

// Names of the application's own forms listed per pass of the sweep (the
// mask leaves other names to the file system): a folder crowded with
// look-alikes costs one start this much and no more.
#define SWEEP_NAMES_LIMIT 65536
#define LISTING_SIZE 16384
// A launcher's packed name, as its version information holds it.
#define LAUNCHER_NAME_CAPACITY 1024

static cache_list_view cache_list;
static wchar_t cache_folder[TARGET_DIR_CAPACITY];
static wchar_t cache_dir[TARGET_DIR_CAPACITY];
static wchar_t cache_name[CACHE_NAME_CAPACITY];
static unsigned char application_key[CACHE_KEY_BYTES];
// The folder and every directory above it, held once the folder is there.
static directory_chain folder_chain;
static bool folder_held = false;
alignas(8) static unsigned char listing[LISTING_SIZE];

static void load_cache_list(void)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    if (find_own_resource(CACHE_LIST_RESOURCE_ID, &data, &size) != IMAGE_RESOURCE_FOUND ||
        !parse_cache_list(data, size, &cache_list)) {
        fatal_error(MESSAGE_NO_SETTINGS);
    }
}

// The first file of the list: the application module.
static cache_entry_view module_entry(void)
{
    size_t at = 0;
    cache_entry_view entry;
    do {
        next_cache_entry(&cache_list, &at, &entry);
    } while (entry.directory);
    return entry;
}

// The application's key from its module and its launcher's packed name
// (the file's own name when it has no version information).
static void make_names(bool elevated)
{
    wchar_t launcher[LAUNCHER_NAME_CAPACITY];
    if (!own_version_string(L"OriginalFilename", launcher, LAUNCHER_NAME_CAPACITY)) {
        const wchar_t *own = get_launcher_path(false);
        const wchar_t *slash = wcsrchr(own, L'\\');
        copy_wide_bounded(launcher, LAUNCHER_NAME_CAPACITY, slash != NULL ? slash + 1 : own);
    }
    cache_application_key(module_entry().name, launcher, build_company_name, build_product_name, application_key);
    make_cache_name(application_key, cache_list.identity, elevated, cache_name);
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
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        abnormal_end("own creation time unknown");
    }
    append_wide_bounded(path, TARGET_DIR_CAPACITY, L"_");
    append_wide_unsigned_decimal(path, TARGET_DIR_CAPACITY, filetime_value(created));
}

// The folder and all above it; links only where the system's folder lies.
static chain_result hold_folder(void)
{
    chain_result held = hold_directory_chain(
        cache_folder, placeholder_folder_units(cache_folder, build_target_template), &folder_chain);
    folder_held = held == chain_held;
    return held;
}

// A point of the clock and the process, mixed: where among the names this
// start's look begins (no secret, only another place each time).
static size_t random_point(size_t count)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long x = (unsigned long long)now.QuadPart ^ ((unsigned long long)GetCurrentProcessId() << 32);
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return (size_t)(x % count);
}

// A private directory's name: the cache's, ".new", ten and twenty digits.
#define FOLDER_NAME_CAPACITY (CACHE_NAME_CAPACITY + 40)

struct sweep_state {
    size_t matching;  // names of the application's forms in the folder
    size_t first;     // where the look begins among them
    int deleted;
    walk_budget budget;
    // Where the last start's look ended, and where that is in this listing.
    wchar_t cursor[FOLDER_NAME_CAPACITY];
    size_t cursor_index;
    // The last name this start looks at.
    wchar_t last[FOLDER_NAME_CAPACITY];
};

// The index-th of the application's other names in the listing.
static void examine(const wchar_t *name, size_t index, sweep_state *state)
{
    size_t place = (index + state->matching - state->first) % state->matching;
    if (place >= SWEEP_EXAMINE_LIMIT || state->deleted >= SWEEP_DELETE_LIMIT || state->budget.entries == 0) {
        return;
    }
    halt_if_stopping(NULL);
    copy_wide_bounded(state->last, FOLDER_NAME_CAPACITY, name);
    cache_name_match found;
    if (match_cache_name(name, application_key, &found) == cache_name_private) {
        // A private directory of a launch that is still running: between
        // making it and holding it, it looks like one that nobody holds.
        unsigned long long created = 0;
        if (look_up_owner(found.pid, &created) == owner_alive && created == found.created) {
            return;
        }
    }
    wchar_t path[TARGET_DIR_CAPACITY];
    folder_path(path, name, L"", 0);
    HANDLE leftover = open_own_leftover(path);
    if (leftover != INVALID_HANDLE_VALUE) {
        delete_tree_through(leftover, path, &state->budget);
        CloseHandle(leftover);
        ++state->deleted;
    }
}

// One pass over the folder's directories of the application's forms but
// its own cache, through the held folder's handle, with a mask of the
// application's key so that the file system leaves out every other name:
// counted (and the cursor looked for), or examined. Their count.
static size_t list_own_names(HANDLE folder, sweep_state *state, bool examining)
{
    wchar_t mask_text[CACHE_KEY_UNITS + 3];
    wmemcpy(mask_text, cache_name, CACHE_KEY_UNITS + 1);  // "<key>-"
    mask_text[CACHE_KEY_UNITS + 1] = L'*';
    mask_text[CACHE_KEY_UNITS + 2] = 0;
    UNICODE_STRING mask = {(USHORT)((CACHE_KEY_UNITS + 2) * sizeof(wchar_t)),
                           (USHORT)((CACHE_KEY_UNITS + 2) * sizeof(wchar_t)), mask_text};
    wchar_t name[FOLDER_NAME_CAPACITY];
    size_t listed = 0, matching = 0;
    for (BOOLEAN restart = TRUE; listed < SWEEP_NAMES_LIMIT; restart = FALSE) {
        IO_STATUS_BLOCK io;
        if (!NT_SUCCESS(system_calls.NtQueryDirectoryFile(folder, NULL, NULL, NULL, &io, listing, sizeof listing,
                                             NT_FILE_DIRECTORY_INFORMATION, FALSE, &mask, restart))) {
            break;  // no (more) such names, or the listing failed: nothing is swept
        }
        for (ULONG offset = 0; listed < SWEEP_NAMES_LIMIT;) {
            const nt_directory_entry *entry = (const nt_directory_entry *)(listing + offset);
            size_t length = entry->file_name_length / sizeof(wchar_t);
            ++listed;
            cache_name_match found;
            if (length < FOLDER_NAME_CAPACITY && (entry->file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                wmemcpy(name, entry->file_name, length);
                name[length] = 0;
                if (wcscmp(name, cache_name) != 0 &&
                    match_cache_name(name, application_key, &found) != cache_name_other) {
                    if (examining) {
                        examine(name, matching, state);
                    } else if (wcscmp(name, state->cursor) == 0) {
                        state->cursor_index = matching;
                    }
                    ++matching;
                }
            }
            if (entry->next_entry_offset == 0) {
                break;
            }
            offset += entry->next_entry_offset;
        }
    }
    return matching;
}

// The note beside the caches, "<folder>\\<key>.sweep", of what the last
// sweep found: empty when nothing of the application's other names was
// left, so that starts whose cache is ready need not list the folder at
// all; else the name where the last look ended ("-": none, look again). It
// is read (no more than a name's room) and replaced whole, never written
// in place: written under a private name and renamed over the note, so
// that a link planted under its name is replaced, not written through.
// Nothing depends on it but whether, and from where, a start looks.
enum note_kind { note_absent, note_nothing_left, note_look };
static note_kind note = note_absent;

static void note_path(wchar_t *path)
{
    wchar_t name[CACHE_KEY_UNITS + 7];
    wmemcpy(name, cache_name, CACHE_KEY_UNITS);
    wmemcpy(name + CACHE_KEY_UNITS, L".sweep", 7);
    folder_path(path, name, L"", 0);
}

static void read_note(wchar_t *text)
{
    wchar_t path[TARGET_DIR_CAPACITY];
    note_path(path);
    text[0] = 0;
    note = note_absent;
    HANDLE file = system_calls.CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD read = 0;
    if (system_calls.ReadFile(file, text, (FOLDER_NAME_CAPACITY - 1) * sizeof(wchar_t), &read, NULL)) {
        text[read / sizeof(wchar_t)] = 0;
        note = read == 0 ? note_nothing_left : note_look;
    }
    CloseHandle(file);
}

static void write_note(const wchar_t *text)
{
    wchar_t path[TARGET_DIR_CAPACITY], written_as[TARGET_DIR_CAPACITY];
    note_path(path);
    wchar_t name[CACHE_KEY_UNITS + 7];
    wmemcpy(name, cache_name, CACHE_KEY_UNITS);
    wmemcpy(name + CACHE_KEY_UNITS, L".sweep", 7);
    private_path(written_as, name, L"~");
    // CREATE_NEW follows no link: a name already taken is left alone.
    HANDLE file =
        system_calls.CreateFileW(written_as, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    size_t length = wcslen(path);
    alignas(FILE_RENAME_INFO) BYTE record[sizeof(FILE_RENAME_INFO) + TARGET_DIR_CAPACITY * sizeof(wchar_t)];
    FILE_RENAME_INFO *rename = (FILE_RENAME_INFO *)record;
    ZeroMemory(rename, sizeof(FILE_RENAME_INFO));
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = (DWORD)(length * sizeof(wchar_t));
    wmemcpy(rename->FileName, path, length + 1);
    if (!system_calls.WriteFile(file, text, (DWORD)(wcslen(text) * sizeof(wchar_t)), &written, NULL) ||
        !system_calls.SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    (DWORD)(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t)))) {
        FILE_DISPOSITION_INFO gone = {TRUE};
        system_calls.SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    } else {
        note = text[0] == 0 ? note_nothing_left : note_look;
    }
    CloseHandle(file);
}

// Other versions' caches and dead starts' private directories of this
// application: counted in one pass, looked at in a second. When there are
// more than one start looks at, the look begins after the name where the
// last start's look ended (or at a point taken at random), so that every
// one is reached after enough starts. With the cache ready and the note
// saying that nothing was left, the folder is not listed at all.
static void sweep_other_caches(bool cache_ready)
{
    HANDLE folder = folder_chain.held[folder_chain.count - 1];
    static sweep_state state;
    read_note(state.cursor);
    if (cache_ready && note == note_nothing_left) {
        return;
    }
    state.deleted = 0;
    state.budget = sweep_budget();
    state.cursor_index = (size_t)-1;
    state.last[0] = 0;
    state.matching = list_own_names(folder, &state, false);
    if (state.matching == 0) {
        if (note != note_nothing_left) {
            write_note(L"");
        }
        return;
    }
    bool crowded = state.matching > SWEEP_EXAMINE_LIMIT;
    state.first = 0;
    if (crowded) {
        state.first = state.cursor_index != (size_t)-1 ? (state.cursor_index + 1) % state.matching
                                                       : random_point(state.matching);
    }
    list_own_names(folder, &state, true);
    const wchar_t *next = crowded && state.last[0] != 0 ? state.last : L"-";
    if (note != note_look || wcscmp(state.cursor, next) != 0) {
        write_note(next);
    }
}

// A cache directory that failed its check goes aside in one rename (so no
// launch sees it half deleted) and is deleted there, all through the one
// handle that was checked; what stays is swept later. Only a directory of
// the launcher's own that nobody holds: false for anything else (in use, a
// file or a link in its place, other rights).
static bool discard_cache_directory(void)
{
    wchar_t aside[TARGET_DIR_CAPACITY];
    private_path(aside, cache_name, L".old");
    HANDLE directory = open_own_leftover(cache_dir);
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (rename_directory_through(directory, aside) != 0) {
        CloseHandle(directory);
        return false;
    }
    delete_tree_through(directory, aside, NULL);
    CloseHandle(directory);
    return true;
}

enum making { cache_made, cache_taken, cache_not_made };

// Unpacks into a private directory and moves it into place; a launch that
// finds the place taken leaves its own and uses the one there. Whatever
// goes wrong after the unpacking, the private directory goes.
static making make_cache_directory(const char **reason)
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
    if (!folder_held && hold_folder() != chain_held) {
        cleanup_target();
        *reason = "cache: its folder cannot be held";
        return cache_not_made;
    }
    DWORD error = move_target_directory(cache_dir);
    if (error == 0) {
        // A new name of the application's: for the other versions, one to sweep.
        if (note == note_nothing_left) {
            write_note(L"-");
        }
        return cache_made;
    }
    cleanup_target();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return cache_taken;
    }
    *reason = "cache: cannot be moved into place";
    return cache_not_made;
}

// This start goes on per run: said on the debugger channel, and the
// unpacking made ready to begin afresh.
static bool use_per_run(const char *reason)
{
    note_cache_per_run(cache_dir, reason);
    disarm_cleanup();
    first_file_path[0] = 0;
    release_first_file();
    return false;
}

bool run_cached_launch(int *exit_code)
{
    load_cache_list();
    copy_wide_bounded(cache_folder, TARGET_DIR_CAPACITY, target_dir);
    bool strict = elevated_token();
    make_names(strict);
    folder_path(cache_dir, cache_name, L"", 0);
    if (build_program_module) {
        // The program's command line names it in the cache directory; built
        // and measured before anything is written.
        copy_wide_bounded(target_dir, TARGET_DIR_CAPACITY, cache_dir);
        build_child_command_line();
    }
    chain_result folder = hold_folder();
    if (folder == chain_link) {
        return use_per_run("cache: a link on the way to its folder");
    }
    if (folder != chain_held && folder != chain_absent) {
        return use_per_run("cache: its folder cannot be held");
    }
    cache_state state = cache_absent;
    if (folder_held) {
        show_cache_check_progress(&cache_list);
        state = check_cache_directory(cache_dir, &cache_list, strict);
        sweep_other_caches(state == cache_ready);
    }
    if (state == cache_failed) {
        const char *reason = check_failure_reason();
        if (!discard_cache_directory()) {
            return use_per_run(reason);
        }
        state = cache_absent;
    }
    if (state == cache_absent) {
        const char *reason = NULL;
        making made = make_cache_directory(&reason);
        if (made == cache_not_made) {
            return use_per_run(reason);
        }
        state = check_cache_directory(cache_dir, &cache_list, strict);
        if (state != cache_ready && made == cache_made) {
            // Made now and wrong at once: the launcher's list and payload
            // disagree, and every cache it made would.
            OutputDebugStringA(check_failure_reason());
            discard_cache_directory();
            fatal_cache_refused(cache_dir);
        }
        if (state == cache_failed && !discard_cache_directory()) {
            return use_per_run(check_failure_reason());
        }
        if (state != cache_ready) {
            return use_per_run("cache: the one another start made fails its check");
        }
    }
    // What the path spells must be what was checked and is held.
    if (!chain_leads_to(&folder_chain, cache_name, held_cache_directory())) {
        return use_per_run("cache: its path leads elsewhere");
    }
    copy_wide_bounded(target_dir, TARGET_DIR_CAPACITY, cache_dir);
    copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, cache_dir);
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, L"\\");
    append_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, module_entry().name);
    if (!build_program_module) {
        release_payload_pages();  // read no more, if this start unpacked it
        progress_application_started(NULL);
        *exit_code = enter_cached_module();
        return true;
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
    DWORD code = wait_for_child(child);
    cleanup_target();
    *exit_code = (int)code;
    return true;
}
