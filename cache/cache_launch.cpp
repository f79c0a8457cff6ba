// The cache start's steps; see cache_launch.h.
#include "cache/cache_launch.h"
#include "system/system_calls.h"
#include "handoff/cleanup.h"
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

// The listing's buffer: scratch of the sweep, refilled by every read.
alignas(8) static unsigned char listing[LISTING_SIZE];

static void load_cache_list(cache_start *cache)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    if (find_own_resource(CACHE_LIST_RESOURCE_ID, &data, &size) != IMAGE_RESOURCE_FOUND ||
        !parse_cache_list(data, size, &cache->list)) {
        fatal_error(MESSAGE_NO_SETTINGS);
    }
}

// The first file of the list: the application module.
static cache_entry_view module_entry(const cache_start *cache)
{
    size_t at = 0;
    cache_entry_view entry;
    do {
        next_cache_entry(&cache->list, &at, &entry);
    } while (entry.directory);
    return entry;
}

const wchar_t *cached_module_name(const cache_start *cache)
{
    return module_entry(cache).name;
}

// Whether the process runs elevated (TokenElevation): its cache then has
// the administrators' and the system's rights only, and it accepts no
// other.
static bool elevated_token(void)
{
    TOKEN_ELEVATION elevation;
    elevation.TokenIsElevated = 0;
    return NT_SUCCESS(query_own_token(TokenElevation, &elevation, sizeof elevation)) &&
           elevation.TokenIsElevated != 0;
}

// The application's key from its module and its launcher's packed name
// (the file's own name when it has no version information).
static void make_names(cache_start *cache)
{
    wchar_t launcher[LAUNCHER_NAME_CAPACITY];
    if (!own_version_string(L"OriginalFilename", launcher, LAUNCHER_NAME_CAPACITY)) {
        const wchar_t *own = get_launcher_path(false);
        const wchar_t *slash = wcsrchr(own, L'\\');
        copy_wide_bounded(launcher, LAUNCHER_NAME_CAPACITY, slash != NULL ? slash + 1 : own);
    }
    cache_application_key(module_entry(cache).name, launcher, build_company_name, build_product_name, cache->key);
    make_cache_name(cache->key, cache->list.identity, cache->strict, cache->name);
}

// folder + "\" + name + suffix (suffix may be empty) into path.
static void folder_path(const cache_start *cache, wchar_t *path, const wchar_t *name, const wchar_t *suffix,
                        DWORD number)
{
    copy_wide_bounded(path, TARGET_DIR_CAPACITY, cache->folder);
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
static void private_path(const cache_start *cache, wchar_t *path, const wchar_t *name, const wchar_t *suffix)
{
    folder_path(cache, path, name, suffix, GetCurrentProcessId());
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        abnormal_end("own creation time unknown");
    }
    append_wide_bounded(path, TARGET_DIR_CAPACITY, L"_");
    append_wide_unsigned_decimal(path, TARGET_DIR_CAPACITY, filetime_value(created));
}

// The folder and all above it; links only where the system's folder lies.
static chain_result hold_folder(cache_start *cache)
{
    chain_result held = hold_directory_chain(
        cache->folder, placeholder_folder_units(cache->folder, build_target_template), &cache->folder_chain);
    cache->folder_held = held == chain_held;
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

// The index-th of the application's other names in the listing.
static void examine(const cache_start *cache, const wchar_t *name, size_t index, cache_sweep *state)
{
    size_t place = (index + state->matching - state->first) % state->matching;
    if (place >= SWEEP_EXAMINE_LIMIT || state->deleted >= SWEEP_DELETE_LIMIT || state->budget.entries == 0) {
        return;
    }
    halt_if_stopping(NULL);
    copy_wide_bounded(state->last, FOLDER_NAME_CAPACITY, name);
    cache_name_match found;
    if (match_cache_name(name, cache->key, &found) == cache_name_private) {
        // A private directory of a launch that is still running: between
        // making it and holding it, it looks like one that nobody holds.
        unsigned long long created = 0;
        if (look_up_owner(found.pid, &created) == owner_alive && created == found.created) {
            return;
        }
    }
    wchar_t path[TARGET_DIR_CAPACITY];
    folder_path(cache, path, name, L"", 0);
    HANDLE leftover = open_own_leftover(path);
    if (leftover != INVALID_HANDLE_VALUE) {
        delete_tree_through(leftover, path, &state->budget);
        CloseHandle(leftover);
        ++state->deleted;
    }
}

// A copy of the note that its writer left (killed between writing it and
// renaming it over the note), as the counting pass found it: kept for
// removal once the listing is done.
static void note_dead_copy(cache_sweep *state, const wchar_t *name, const cache_name_match &found)
{
    // An owner that cannot be looked at (another user's, an elevated one)
    // may still be writing it.
    unsigned long long created = 0;
    owner_state owner = state->dead_copies == SWEEP_DELETE_LIMIT ? owner_unknown : look_up_owner(found.pid, &created);
    if (owner == owner_unknown || (owner == owner_alive && created == found.created)) {
        return;
    }
    copy_wide_bounded(state->dead_copy[state->dead_copies++], FOLDER_NAME_CAPACITY, name);
}

// One pass over the folder's directories of the application's forms but
// its own cache, through the held folder's handle, with a mask of the
// application's key so that the file system leaves out every other name:
// counted (and the cursor looked for, and copies of the note that no live
// start is writing noted), or examined. Their count.
static size_t list_own_names(const cache_start *cache, HANDLE folder, cache_sweep *state, bool examining)
{
    wchar_t mask_text[CACHE_KEY_UNITS + 2];
    wmemcpy(mask_text, cache->name, CACHE_KEY_UNITS);  // "<key>"
    mask_text[CACHE_KEY_UNITS] = L'*';
    mask_text[CACHE_KEY_UNITS + 1] = 0;
    UNICODE_STRING mask = {(USHORT)((CACHE_KEY_UNITS + 1) * sizeof(wchar_t)),
                           (USHORT)((CACHE_KEY_UNITS + 1) * sizeof(wchar_t)), mask_text};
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
            bool directory = (entry->file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (length < FOLDER_NAME_CAPACITY && (entry->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                wmemcpy(name, entry->file_name, length);
                name[length] = 0;
                cache_name_kind kind = match_cache_name(name, cache->key, &found);
                if (directory && wcscmp(name, cache->name) != 0 &&
                    (kind == cache_name_cache || kind == cache_name_private)) {
                    if (examining) {
                        examine(cache, name, matching, state);
                    } else if (wcscmp(name, state->cursor) == 0) {
                        state->cursor_index = matching;
                    }
                    ++matching;
                } else if (!directory && !examining && kind == cache_name_note_copy) {
                    note_dead_copy(state, name, found);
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
static void note_name(const cache_start *cache, wchar_t *name)
{
    wmemcpy(name, cache->name, CACHE_KEY_UNITS);
    wmemcpy(name + CACHE_KEY_UNITS, SWEEP_NOTE_SUFFIX, SWEEP_NOTE_SUFFIX_UNITS + 1);
}

static void note_path(const cache_start *cache, wchar_t *path)
{
    wchar_t name[CACHE_KEY_UNITS + SWEEP_NOTE_SUFFIX_UNITS + 1];
    note_name(cache, name);
    folder_path(cache, path, name, L"", 0);
}

static void read_note(cache_start *cache, wchar_t *text)
{
    wchar_t path[TARGET_DIR_CAPACITY];
    note_path(cache, path);
    text[0] = 0;
    cache->note = note_absent;
    HANDLE file = system_calls.CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD read = 0;
    if (system_calls.ReadFile(file, text, (FOLDER_NAME_CAPACITY - 1) * sizeof(wchar_t), &read, NULL)) {
        text[read / sizeof(wchar_t)] = 0;
        cache->note = read == 0 ? note_nothing_left : note_look;
    }
    CloseHandle(file);
}

static void write_note(cache_start *cache, const wchar_t *text)
{
    wchar_t path[TARGET_DIR_CAPACITY], written_as[TARGET_DIR_CAPACITY];
    note_path(cache, path);
    wchar_t name[CACHE_KEY_UNITS + SWEEP_NOTE_SUFFIX_UNITS + 1];
    note_name(cache, name);
    private_path(cache, written_as, name, L"~");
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
        cache->note = text[0] == 0 ? note_nothing_left : note_look;
    }
    CloseHandle(file);
}

// Other versions' caches and dead starts' private directories of this
// application: counted in one pass, looked at in a second. When there are
// more than one start looks at, the look begins after the name where the
// last start's look ended (or at a point taken at random), so that every
// one is reached after enough starts. With the cache ready and the note
// saying that nothing was left, the folder is not listed at all.
static void sweep_other_caches(cache_start *cache, bool cache_ready)
{
    HANDLE folder = cache->folder_chain.held[cache->folder_chain.count - 1];
    cache_sweep *state = &cache->sweep;
    read_note(cache, state->cursor);
    if (cache_ready && cache->note == note_nothing_left) {
        return;
    }
    state->deleted = 0;
    state->dead_copies = 0;
    state->budget = sweep_budget();
    state->cursor_index = (size_t)-1;
    state->last[0] = 0;
    state->matching = list_own_names(cache, folder, state, false);
    // A copy is a file: deleted relative to the held folder, never through
    // a link; one its writer still has open (sharing nothing) stays.
    for (int i = 0; i < state->dead_copies; ++i) {
        delete_below(folder, cache->folder, state->dead_copy[i], wcslen(state->dead_copy[i]));
    }
    if (state->matching == 0) {
        if (cache->note != note_nothing_left) {
            write_note(cache, L"");
        }
        return;
    }
    bool crowded = state->matching > SWEEP_EXAMINE_LIMIT;
    state->first = 0;
    if (crowded) {
        state->first = state->cursor_index != (size_t)-1 ? (state->cursor_index + 1) % state->matching
                                                         : random_point(state->matching);
    }
    list_own_names(cache, folder, state, true);
    const wchar_t *next = crowded && state->last[0] != 0 ? state->last : L"-";
    if (cache->note != note_look || wcscmp(state->cursor, next) != 0) {
        write_note(cache, next);
    }
}

// A cache directory that failed its check goes aside in one rename (so no
// launch sees it half deleted) and is deleted there, all through the one
// handle that was checked; what stays is swept later. Only a directory of
// the launcher's own that nobody holds: false for anything else (in use, a
// file or a link in its place, other rights).
static bool discard_cache_directory(const cache_start *cache)
{
    wchar_t aside[TARGET_DIR_CAPACITY];
    private_path(cache, aside, cache->name, L".old");
    HANDLE directory = open_own_leftover(cache->directory);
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

// This start goes on per run, for reason.
static cache_state per_run(cache_start *cache, const char *reason)
{
    cache->per_run_reason = reason;
    return cache_failed;
}

// What the path spells must be what was checked and is held; else nothing
// of it stays held while this start runs per run.
static cache_state ready_if_path_holds(cache_start *cache)
{
    if (!chain_leads_to(&cache->folder_chain, cache->name, held_cache_directory())) {
        release_checked_cache();
        return per_run(cache, "cache: its path leads elsewhere");
    }
    return cache_ready;
}

void open_cache(cache_start *cache, const wchar_t *folder)
{
    load_cache_list(cache);
    copy_wide_bounded(cache->folder, TARGET_DIR_CAPACITY, folder);
    cache->strict = elevated_token();
    make_names(cache);
    folder_path(cache, cache->directory, cache->name, L"", 0);
}

// A folder on the way that could not be held (the user may not traverse
// it) could be renamed after the check: the start goes on per run.
static const char *const folder_not_held = "cache: a folder on the way cannot be held";

cache_state check_cache(cache_start *cache)
{
    chain_result folder = hold_folder(cache);
    if (folder == chain_link) {
        return per_run(cache, "cache: a link on the way to its folder");
    }
    if (folder != chain_held && folder != chain_absent) {
        return per_run(cache, "cache: its folder cannot be held");
    }
    if (folder == chain_held && !cache->folder_chain.complete) {
        return per_run(cache, folder_not_held);
    }
    cache_state state = cache_absent;
    if (cache->folder_held) {
        show_cache_check_progress(&cache->list);
        state = check_cache_directory(cache->directory, &cache->list, cache->strict);
        sweep_other_caches(cache, state == cache_ready);
    }
    if (state == cache_failed) {
        const char *reason = check_failure_reason();
        if (!discard_cache_directory(cache)) {
            return per_run(cache, reason);
        }
        state = cache_absent;
    }
    return state == cache_ready ? ready_if_path_holds(cache) : state;
}

void name_private_directory(cache_start *cache)
{
    private_path(cache, cache->private_directory, cache->name, L".new");
}

// The private directory, unpacked and held, into place; a launch that
// finds the place taken leaves its own and uses the one there. Whatever
// goes wrong after the unpacking, the private directory goes.
cache_state place_cache(cache_start *cache, target_directory *target)
{
    if (!cache->folder_held && hold_folder(cache) != chain_held) {
        cleanup_target();
        return per_run(cache, "cache: its folder cannot be held");
    }
    if (!cache->folder_chain.complete) {
        cleanup_target();
        return per_run(cache, folder_not_held);
    }
    DWORD error = move_target_directory(target, cache->directory);
    bool made = error == 0;
    if (made) {
        // A new name of the application's: for the other versions, one to sweep.
        if (cache->note == note_nothing_left) {
            write_note(cache, L"-");
        }
    } else {
        cleanup_target();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return per_run(cache, "cache: cannot be moved into place");
        }
    }
    cache_state state = check_cache_directory(cache->directory, &cache->list, cache->strict);
    if (state != cache_ready && made) {
        // Made now and wrong at once: the launcher's list and payload
        // disagree, and every cache it made would.
        OutputDebugStringA(check_failure_reason());
        discard_cache_directory(cache);
        fatal_cache_refused(cache->directory);
    }
    if (state == cache_failed && !discard_cache_directory(cache)) {
        return per_run(cache, check_failure_reason());
    }
    if (state != cache_ready) {
        return per_run(cache, "cache: the one another start made fails its check");
    }
    return ready_if_path_holds(cache);
}

void leave_cache(cache_start *cache)
{
    release_checked_cache();
    release_directory_chain(&cache->folder_chain);
    cache->folder_held = false;
    note_cache_per_run(cache->directory, cache->per_run_reason);
    disarm_cleanup();
}

void hold_cached_program(first_file_hold *first)
{
    HANDLE held = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), held_cache_file(0), GetCurrentProcess(), &held, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        held = NULL;
    }
    take_first_file_hold(first, held);
}
