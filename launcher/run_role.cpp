// Run roles and main sequence; see run_role.h.
#include "launcher/run_role.h"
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
#include "payload/extract.h"
#include "payload/first_entry.h"
#include "payload/frame_decode.h"
#include "payload/payload_stream.h"
#include "cache/cache_launch.h"
#include "handoff/child_launch.h"
#include "handoff/command_line.h"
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
    if (first_file_path[0] == 0 || build_program_module) {
        return;
    }
    file_identity identity;
    if (!target_directory_identity(&identity)) {
        fatal_system_error(MESSAGE_LAUNCH_CHILD, GetLastError());
    }
    wchar_t text[FILE_IDENTITY_TEXT_CAPACITY];
    format_file_identity(identity, text);
    set_env_ascii(ENV_TARGET_IDENTITY, text);
}

// The unpack-and-run sequence of a start per run, from the payload stream
// on: a per-run build's, and a cache build's when its cache cannot be used
// (path_template is then the built-in one). target_dir is expanded from
// path_template and the child's command line built and measured.
static int run_per_run(const wchar_t *path_template)
{
    open_payload_stream();
    start_end_session_window();
    sweep_leftovers(path_template);
    show_unpack_progress(NULL);
    if (!unpack_payload()) {
        release_first_file();
        cleanup_target();  // a full disk keeps nothing of the run
        fatal_no_space(entry_path);
    }
    publish_target_identity();
    HANDLE child = start_child();
    progress_application_started(child);
    DWORD exit_code = wait_for_child(child);
    cleanup_target();
    return (int)exit_code;
}

static int run_parent_role(void)
{
    // The DLL form's second run must be this very file (a cache build starts
    // one too, when it cannot use its cache).
    hold_own_image();
    publish_parent_variables();
    bool expanded = expand_target_directory(target_dir, build_target_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(build_target_template);
    }
    // Measured before anything is written: a line the system would refuse
    // stops the run here, not after the files are unpacked. (A cache build
    // measures its program's line once it knows the cache directory.)
    if (!build_cache) {
        build_child_command_line();
    }
    if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) {
        fatal_error(MESSAGE_REGISTER_HANDLER);
    }
    if (!build_cache) {
        return run_per_run(build_target_template);
    }
    int exit_code = 0;
    if (run_cached_launch(&exit_code)) {
        return exit_code;
    }
    if (!expand_target_directory(target_dir, BUILT_IN_TARGET_TEMPLATE, TARGET_DIR_CAPACITY)) {
        fatal_template_error(BUILT_IN_TARGET_TEMPLATE);
    }
    build_child_command_line();
    return run_per_run(BUILT_IN_TARGET_TEMPLATE);
}

static int run_child_role(void)
{
    use_parent_first_argument();
    // A cache build's second run is that of a start gone on per run.
    const wchar_t *path_template = build_cache ? BUILT_IN_TARGET_TEMPLATE : build_target_template;
    bool expanded = expand_target_directory(target_dir, path_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(path_template);
    }
    read_first_entry_name();
    if (first_file_path[0] == 0) {
        // No entry at all: nothing to load, and no further run to start.
        fatal_error(MESSAGE_NO_MODULE);
    }
    return enter_unpacked_module();
}

int run_main_sequence(void)
{
    setup_console_streams();
    load_build_settings();
    return decide_run_role() == child_role ? run_child_role() : run_parent_role();
}
