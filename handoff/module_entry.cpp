// In-process entry; see module_entry.h.
#include "handoff/module_entry.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/run_role.h"
#include "payload/extract.h"

#include <windows.h>
#include <stdlib.h>

int enter_unpacked_module(void)
{
    AddDllDirectory(target_dir);
    HMODULE module = LoadLibraryExW(first_file_path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == NULL) {
        fatal_system_error(MESSAGE_LOAD_DLL, GetLastError());
    }
    run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        fatal_error(MESSAGE_ENTRY_POINT);
    }
    return run_code(__argc, __wargv);
}
