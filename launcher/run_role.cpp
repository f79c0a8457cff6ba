// Run roles and main sequence; see run_role.h.
#include "launcher/run_role.h"
#include "launcher/run_record.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/console_streams.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/directories.h"
#include "paths/environment.h"
#include "files/file_identity.h"
#include "paths/launcher_path.h"
#include "handoff/leftovers.h"
#include "paths/path_template.h"
#include "payload/entry_sink.h"
#include "payload/first_entry.h"
#include "payload/frame_decode.h"
#include "payload/payload_stream.h"
#include "cache/cache_launch.h"
#include "handoff/child_command_line.h"
#include "handoff/child_launch.h"
#include "handoff/cleanup.h"
#include "handoff/end_session.h"
#include "handoff/module_entry.h"
#include "handoff/own_image.h"
#include "progress/progress_window.h"

#include <windows.h>
#include <winternl.h>
#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

// A process identifier in decimal: ten digits at most, and the zero.
#define PID_TEXT_CAPACITY 16

// The one run record of the process (run_record.h): its pieces are handed
// to the parts that fill them.
static run_record run;

static run_role forget_parent(void)
{
    set_env_ascii(ENV_PARENT, NULL);
    set_env_ascii(ENV_START, NULL);
    return parent_role;
}

// The identifier of the process that created this one, as the system
// recorded it at creation (not anything the creator could have written).
static DWORD own_parent_id(void)
{
    typedef LONG(NTAPI * query_function)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    query_function query = (query_function)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                                  "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION information;
    ZeroMemory(&information, sizeof information);
    if (query == NULL ||
        query(GetCurrentProcess(), ProcessBasicInformation, &information, sizeof information, NULL) != 0) {
        abnormal_end("own creator unknown");
    }
    return (DWORD)information.InheritedFromUniqueProcessId;
}

static FILETIME creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        abnormal_end("creation time unknown");
    }
    return created;
}

static run_role decide_run_role(void)
{
    wchar_t *value = get_env_ascii(ENV_PARENT);
    if (value == NULL || value[0] == 0) {
        return parent_role;
    }
    wchar_t *end = NULL;
    errno = 0;
    unsigned long pid = wcstoul(value, &end, 10);
    if (errno != 0 || end == NULL || *end != 0) {
        return forget_parent();
    }
    // The environment is anyone's to plant: the variable only confirms what
    // the system says. A run started by anything but the named process
    // (including the application's own relaunch) unpacks for itself.
    if ((DWORD)pid != own_parent_id()) {
        return forget_parent();
    }
    // A cache build runs run_code in its own process, which the variable
    // names to the application: a launch of the launcher from there (a
    // second instance, a restart) would pass every test here. Its only
    // second runs are those of a start that could not use its cache, and
    // they are handed the target directory's identity.
    if (build_cache && get_env_ascii(ENV_TARGET_IDENTITY) == NULL) {
        return forget_parent();
    }
    // From here on the named process did create this one, so a failing call
    // ends the run: taking the parent role would start a child that decides
    // the same way, and so on without end.
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (parent == NULL) {
        abnormal_end("creator cannot be opened");
    }
    // A creator that has ended leaves its identifier free for reuse; a
    // process under it now started after this one.
    FILETIME parent_created = creation_time(parent);
    FILETIME own_created = creation_time(GetCurrentProcess());
    if (CompareFileTime(&parent_created, &own_created) > 0) {
        CloseHandle(parent);
        return forget_parent();
    }
    // The system's record of the image (no read of the parent's memory,
    // which a debugger or tracer can keep from us), compared as a file,
    // not as a text: links, short names and letter case do not matter,
    // another file at the same path does.
    wchar_t image[PARENT_IMAGE_CAPACITY];
    file_identity parent_image;
    if (!file_identity_of_process_image(parent, image, PARENT_IMAGE_CAPACITY, &parent_image)) {
        abnormal_end("creator image unknown");
    }
    CloseHandle(parent);
    file_identity own_image;
    if (!file_identity_of_path(get_launcher_path(false), &own_image)) {
        abnormal_end("image file identity unknown");
    }
    return same_file_identity(parent_image, own_image) ? child_role : forget_parent();
}

// The variables this run hands on, written here and nowhere else (the
// role decision only removes planted ones; QUARLE_ONEFILE_START is made by
// the first {TIME} expansion, the one place that knows whether the template
// needs it, so a template without {TIME} publishes no start time).
// QUARLE_ONEFILE_PARENT names this process to its child. The application's
// two variables say where it was started from; only this run knows, so
// whatever came in from outside is overwritten first of all.
static void publish_parent_variables(void)
{
    wchar_t pid[PID_TEXT_CAPACITY];
    pid[0] = 0;
    append_wide_unsigned_decimal(pid, PID_TEXT_CAPACITY, GetCurrentProcessId());
    set_env_ascii(ENV_PARENT, pid);
    wchar_t directory[LAUNCHER_PATH_CAPACITY];
    copy_wide_bounded(directory, LAUNCHER_PATH_CAPACITY, get_launcher_path(false));
    wchar_t *last_backslash = wcsrchr(directory, L'\\');
    if (last_backslash != NULL) {
        *last_backslash = 0;
    }
    set_env_ascii(ENV_DIRECTORY, directory);
    set_env_ascii(ENV_ARGV0, __wargv[0]);
    // Handed to a second run only once this run has unpacked for it.
    set_env_ascii(ENV_TARGET_IDENTITY, NULL);
}

// The directory that the files went into, as held since its creation: the
// child loads its module only from the directory with this identity.
// An empty payload made no directory; its child ends on that by itself. A
// program module is started directly and never reads the variable, which it
// would otherwise see beside the four of its own.
static void publish_target_identity(void)
{
    if (held_target_directory(&run.target) == NULL || build_program_module) {
        return;
    }
    file_identity identity;
    if (!target_directory_identity(&run.target, &identity)) {
        fatal_system_error(MESSAGE_LAUNCH_CHILD, GetLastError());
    }
    wchar_t text[FILE_IDENTITY_TEXT_CAPACITY];
    format_file_identity(identity, text);
    set_env_ascii(ENV_TARGET_IDENTITY, text);
}

// The unpacking, from the payload stream on, that every start which
// unpacks takes: a per-run start into its target directory (sweeping the
// leftovers of its template's earlier runs first), a cache start into its
// private directory (the cache list's sizes then count for the progress
// window too). A full disk keeps nothing of the run.
static void unpack_into(const wchar_t *directory, const wchar_t *sweep_template, const cache_list_view *checked_after)
{
    open_payload_stream();
    start_end_session_window();
    if (sweep_template != NULL) {
        sweep_leftovers(sweep_template);
    }
    show_unpack_progress(checked_after);
    begin_unpacking(&run.sink, directory, &run.target, run.first_file_path, &run.first_file);
    if (!unpack_payload(&run.sink)) {
        release_first_file(&run.first_file);
        cleanup_target();
        fatal_no_space(run.sink.entry_path);
    }
}

// The child (the second run, or the program), its wait and the clean-up.
static int run_child_to_end(void)
{
    HANDLE child = start_child(run.child_command_line, run.first_file_path, &run.first_file);
    progress_application_started(child);
    DWORD exit_code = wait_for_child(child);
    cleanup_target();
    return (int)exit_code;
}

// A start per run, from the payload stream on: a per-run build's, and a
// cache build's when its cache cannot be used (path_template is then the
// built-in one). target_dir is expanded from path_template and the child's
// command line built and measured.
static int run_per_run(const wchar_t *path_template)
{
    unpack_into(run.target_dir, path_template, NULL);
    publish_target_identity();
    return run_child_to_end();
}

// A cache build's start (cache/cache_launch.h), once target_dir names the
// application's cache folder: true with the application's exit code, or
// false when this start goes on per run.
static bool run_cache_start(int *exit_code)
{
    cache_start *cache = &run.cache;
    open_cache(cache, run.target_dir);
    if (build_program_module) {
        // The program's command line names it in the cache directory; built
        // and measured before anything is written.
        build_child_command_line(run.child_command_line, cache->directory, run.first_file_path);
    }
    cache_state state = check_cache(cache);
    if (state == cache_absent) {
        name_private_directory(cache);
        hold_target_for_move(&run.target);
        unpack_into(cache->private_directory, NULL, &cache->list);
        // Nothing below it may be open while the directory is renamed.
        release_first_file(&run.first_file);
        state = place_cache(cache, &run.target);
    }
    if (state != cache_ready) {
        leave_cache(cache);
        release_first_file(&run.first_file);
        return false;
    }
    name_first_file(run.first_file_path, cache->directory, cached_module_name(cache));
    if (!build_program_module) {
        release_payload_pages();  // read no more, if this start unpacked it
        progress_application_started(NULL);
        *exit_code = enter_cached_module(cache->directory, run.first_file_path);
        return true;
    }
    // The program starts only from the very file checked and held; nothing
    // is deleted at its end (the clean-up holds no target directory).
    release_first_file(&run.first_file);
    hold_cached_program(&run.first_file);
    *exit_code = run_child_to_end();
    return true;
}

static int run_parent_role(void)
{
    // The DLL form's second run must be this very file (a cache build starts
    // one too, when it cannot use its cache).
    hold_own_image();
    publish_parent_variables();
    bool expanded = expand_target_directory(run.target_dir, build_target_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(build_target_template);
    }
    // Measured before anything is written: a line the system would refuse
    // stops the run here, not after the files are unpacked. (A cache build
    // measures its program's line once it knows the cache directory.)
    if (!build_cache) {
        build_child_command_line(run.child_command_line, run.target_dir, run.first_file_path);
    }
    watch_launch(&run.target);
    if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) {
        fatal_error(MESSAGE_REGISTER_HANDLER);
    }
    if (!build_cache) {
        return run_per_run(build_target_template);
    }
    int exit_code = 0;
    if (run_cache_start(&exit_code)) {
        return exit_code;
    }
    if (!expand_target_directory(run.target_dir, BUILT_IN_TARGET_TEMPLATE, TARGET_DIR_CAPACITY)) {
        fatal_template_error(BUILT_IN_TARGET_TEMPLATE);
    }
    build_child_command_line(run.child_command_line, run.target_dir, run.first_file_path);
    return run_per_run(BUILT_IN_TARGET_TEMPLATE);
}

static int run_child_role(void)
{
    use_parent_first_argument();
    // A cache build's second run is that of a start gone on per run.
    const wchar_t *path_template = build_cache ? BUILT_IN_TARGET_TEMPLATE : build_target_template;
    bool expanded = expand_target_directory(run.target_dir, path_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(path_template);
    }
    read_first_entry_name(run.target_dir, run.first_file_path);
    if (run.first_file_path[0] == 0) {
        // No entry at all: nothing to load, and no further run to start.
        fatal_error(MESSAGE_NO_MODULE);
    }
    return enter_unpacked_module(run.target_dir, run.first_file_path, &run.child_ancestors);
}

int run_main_sequence(void)
{
    setup_console_streams();
    load_build_settings();
    run.role = decide_run_role();
    return run.role == child_role ? run_child_role() : run_parent_role();
}
