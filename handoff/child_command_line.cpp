// The child's command line from the launcher's own; see child_command_line.h.
// Kept apart from the splitting and joining, which make no system call.
#include "handoff/child_command_line.h"
#include "handoff/command_line.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"
#include "payload/first_entry.h"

#include <windows.h>
#include <wchar.h>

void build_child_command_line(wchar_t *line, const wchar_t *directory, wchar_t *first_file_path)
{
    bool joined = false;
    if (build_program_module) {
        // The program's path is known before anything is written: the
        // payload's first name under directory.
        read_first_entry_name(directory, first_file_path);
        if (first_file_path[0] == 0) {
            fatal_error(MESSAGE_NO_MODULE);
        }
        // {LAUNCHER_DIR} is the folder the application finds in
        // QUARLE_ONEFILE_DIRECTORY, published by the parent role first.
        const wchar_t *launcher_folder = get_env_ascii(ENV_DIRECTORY);
        if (launcher_folder == NULL) {
            abnormal_end("launcher folder not published");
        }
        command_places places = {directory, get_launcher_path(false), launcher_folder};
        // The packer made the first word name the module; a settings
        // resource made by hand that names another file is refused (by the
        // rule onefile's readers apply too).
        const wchar_t *module_name = first_file_path + wcslen(directory) + 1;
        if (build_command_word_count > 0 &&
            !command_names_module((const unsigned char *)build_command_words[0], (const uint16_t *)module_name,
                                  wcslen(module_name))) {
            fatal_error(MESSAGE_COMMAND_PROGRAM);
        }
        joined = join_program_command_line(line, CHILD_COMMAND_LINE_CAPACITY, first_file_path,
                                           build_command_words, build_command_word_count, &places,
                                           GetCommandLineW());
    } else {
        joined = join_child_command_line(line, CHILD_COMMAND_LINE_CAPACITY, get_launcher_path(false),
                                         GetCommandLineW());
    }
    if (!joined || wcslen(line) + 1 > CHILD_COMMAND_LINE_LIMIT) {
        fatal_error(MESSAGE_COMMAND_LINE_TOO_LONG);
    }
}
