// Run roles and main sequence; see run_role.h.
#include "launcher/run_role.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/console_streams.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"
#include "paths/path_template.h"
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "handoff/child_launch.h"
#include "handoff/cleanup.h"
#include "handoff/module_entry.h"

#include <windows.h>
#include <psapi.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

wchar_t target_dir[TARGET_DIR_CAPACITY];

static run_role forget_parent(void)
{
    set_env_ascii(ENV_PARENT, NULL);
    set_env_ascii(ENV_START, NULL);
    return parent_role;
}

run_role decide_run_role(void)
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
    HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, (DWORD)pid);
    if (parent == NULL) {
        return forget_parent();
    }
    wchar_t image[PARENT_IMAGE_CAPACITY];
    if (K32GetModuleFileNameExW(parent, NULL, image, PARENT_IMAGE_CAPACITY) == 0) {
        // That call reads the parent's memory, which a debugger or tracer
        // can keep from us; the system's own record of the image needs no
        // such read. Without it a child would take the parent role and start
        // a child of its own, and so on without end.
        DWORD length = PARENT_IMAGE_CAPACITY;
        if (!QueryFullProcessImageNameW(parent, 0, image, &length)) {
            CloseHandle(parent);
            return forget_parent();
        }
    }
    normalise_image_path(image, PARENT_IMAGE_CAPACITY);
    bool same_file = wcscmp(image, get_launcher_path(true)) == 0;
    CloseHandle(parent);
    return same_file ? child_role : forget_parent();
}

void publish_own_pid(void)
{
    char text[128];
    snprintf(text, sizeof text, "%ld", (long)GetCurrentProcessId());
    wchar_t value[128];
    value[0] = 0;
    for (const char *c = text; *c != 0; ++c) {
        append_widened_char(value, 128, *c);
    }
    set_env_ascii(ENV_PARENT, value);
}

static int run_parent_role(void)
{
    publish_own_pid();
    bool expanded = expand_target_directory(target_dir, build_target_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(build_target_template);
    }
    if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) {
        fatal_error(MESSAGE_REGISTER_HANDLER);
    }
    open_payload_stream();
    extract_payload(false);
    return (int)launch_child();
}

static int run_child_role(void)
{
    use_parent_first_argument();
    bool expanded = expand_target_directory(target_dir, build_target_template, TARGET_DIR_CAPACITY);
    locate_payload();
    if (!expanded) {
        fatal_template_error(build_target_template);
    }
    open_payload_stream();
    extract_payload(true);
    if (first_file_path[0] == 0) {
        // No entry at all: nothing to load, and no further run to start.
        fatal_error(MESSAGE_NO_MODULE);
    }
    return enter_unpacked_module();
}

int run_main_sequence(void)
{
    setup_console_streams();
    return decide_run_role() == child_role ? run_child_role() : run_parent_role();
}
