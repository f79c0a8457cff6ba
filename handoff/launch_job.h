// The job that ends the application with the launcher: the parent puts its
// child, created suspended, into a job that the system ends (every process
// in it) when its last handle closes. The only handle is the parent's own,
// never inherited, so the job ends when the parent ends for any reason,
// killed included; what the application starts is in the job too, unless it
// asks to break away (allowed).
//
// put_in_launch_job(process): makes the job on first use and assigns the
// process to it. Nothing when build_keep_children is set. A job that cannot
// be made or joined (a system that does not nest jobs, inside a job of its
// own) leaves the child outside it: the launch goes on.
// launch_job_process_ids: the identifiers of the processes in the job, at
// most capacity of them, into ids; their count (0 without a job).
// end_launch_job: ends every process still in the job with exit code 0 and
// waits until none is left (at most JOB_END_WAIT_MS), so that their files
// are no longer held; false when there is no job or nothing left in it.
#pragma once
#include <windows.h>

void put_in_launch_job(HANDLE process);
size_t launch_job_process_ids(ULONG_PTR *ids, size_t capacity);
bool end_launch_job(void);
