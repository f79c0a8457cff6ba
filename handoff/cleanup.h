// Interruption and clean-up (parent role).
//
// cleanup_target: stops the child if one is still known (waits up to 5000 ms,
// then terminates it with exit code 0) and, once cleanup_armed is set,
// deletes the target directory that this run made and holds, with everything
// in it, by handle (delete_target_directory, tree_delete.h): links are never
// followed or entered, so nothing outside target_dir is touched. While the
// directory is still there (a file still locked) it retries every 100 ms, at
// most 20 times.
// Calls are serialised: a second run (two quick console events, or the
// handler and the main thread) waits for the first and finds little to do.
//
// console_ctrl_handler: Ctrl+C, Ctrl+Break, close, logoff and shutdown run
// cleanup_target; it returns FALSE always, so the system then ends the process.
//
// child_process: the shared handle of the child for cleanup_target, owned by
// whichever thread takes it out first (an interlocked exchange); that thread
// alone waits on it, terminates and closes it. launch_child waits on a handle
// of its own, so no handle is closed while another thread uses it.
#pragma once
#include <windows.h>

extern HANDLE volatile child_process;

void cleanup_target(void);
BOOL WINAPI console_ctrl_handler(DWORD control_type);
// True once a console stop event has been seen: the process is ending.
bool console_stop_requested(void);
