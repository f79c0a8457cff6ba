// The job that ends the application with the launcher: a job that the
// system ends (every process in it) when its last handle closes. The only
// handle is the parent's own, never inherited, so the job ends when the
// parent ends for any reason, killed included; what the application starts
// is in the job too, unless it asks to break away (allowed).
//
// launch_job(): the job, made on first use; NULL when build_keep_children
// is set or the job cannot be made (the launch then goes on without it).
// The child is created inside it (child_launch.h), so that it is in the
// job from its first instruction, and no kill of the launcher at any
// moment leaves it running outside.
// put_in_launch_job(process): assigns a process created outside the job (a
// system that cannot name a job at creation) to it, before it runs. A job
// that cannot be joined (a system that does not nest jobs, inside a job of
// its own) leaves the child outside it: the launch goes on.
// launch_job_process_ids: the identifiers of the processes in the job, at
// most capacity of them, into ids; their count (0 without a job).
// end_launch_job: ends every process still in the job with exit code 0 and
// waits until none is left (at most JOB_END_WAIT_MS), so that their files
// are no longer held; false when there is no job or nothing left in it.
// The launcher itself is never in the job, so ending it ends only the
// application's processes.
#pragma once
#include <windows.h>

HANDLE launch_job(void);
void put_in_launch_job(HANDLE process);
size_t launch_job_process_ids(ULONG_PTR *ids, size_t capacity);
bool end_launch_job(void);
