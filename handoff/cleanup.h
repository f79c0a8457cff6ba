// Interruption and clean-up (parent role).
//
// cleanup_target: stops the child if one is still known (waits up to 5000 ms,
// then terminates it with exit code 0) and, once the clean-up is armed
// (stop_state.h), deletes the target directory that this run made and holds,
// with everything in it, by handle (delete_target_directory, files/tree_delete.h): links are never
// followed or entered, so nothing outside the target directory is touched. While
// something can still be deleted later (a file still locked, the directory
// itself still held open) it retries every 100 ms, at most 20 times; if
// something is left then and processes the application started are left in
// the launch job, it ends them (end_launch_job) and retries as many times
// again. What stays on purpose (entries reached through links) ends the
// retries with the next round.
// Calls are serialised: a second run (two quick console events, or the
// handler and the main thread) waits for the first and finds little to do.
//
// console_ctrl_handler: Ctrl+C, Ctrl+Break, close, logoff and shutdown stop
// the launch. From the moment it runs no child is started any more. A main
// thread that is still unpacking is let reach its next stop point (up to
// 2000 ms), so that nothing is written after the deletion; a running child
// gets up to 5000 ms to end by itself and is then terminated; what is left
// in the launch job is ended; then the directory is deleted as above. Only then does the handler end: with the
// child's exit code when the child ended by itself (also when the main
// thread had already seen it end), else by returning FALSE, so that the
// system ends the process with its own status. It may also be called from
// another thread of the launcher (an end-of-session window); its return
// means the launch is over: the main thread never goes on, and the caller
// lets the process end.
//
// The main thread's side, all under the lock the handler takes:
//   watch_launch(target): names the run's target directory (the run
//     record's, paths/directories.h) that the clean-up deletes; called
//     once, before the console handler is registered.
//   enter_child_start / leave_child_start(child): the child is started
//     between the two. enter_child_start does not return once a stop event
//     has been seen. leave_child_start publishes the handle of the running
//     child (NULL: none was started; the handle then belongs to the clean-up,
//     which waits on it, terminates and closes it) and releases the lock.
//   note_child_ended(exit_code): the main thread's own wait has seen the
//     child end; it closes the published handle. It does not return when a
//     stop event came first (the handler owns the end).
//   leave_launch_to_application(): a cache build runs its application in
//     this process, with nothing to stop or delete at its end: from now on
//     a stop event (the end-of-session window's) returns at once.
// The stop state itself (a stop event came, the clean-up armed) and the
// lock are stop_state.h's, which the unpacking and the sweep read too.
#pragma once
#include "paths/directories.h"

#include <windows.h>

void watch_launch(target_directory *target);
void cleanup_target(void);
BOOL WINAPI console_ctrl_handler(DWORD control_type);

void enter_child_start(void);
void leave_child_start(HANDLE child);
void note_child_ended(DWORD exit_code);
void leave_launch_to_application(void);
