// The child's command line from the launcher's own; see command_line.h.
// Kept apart from the splitting and joining, which make no system call.
#include "handoff/command_line.h"
#include "launcher/report.h"
#include "paths/launcher_path.h"

#include <windows.h>

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

void build_child_command_line(void)
{
    if (!join_child_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, get_launcher_path(false),
                                 GetCommandLineW())) {
        abnormal_end("child command line past its buffer");
    }
}
