// The job that ends the application with the launcher; see launch_job.h.
#include "handoff/launch_job.h"
#include "launcher/build_settings.h"

#include <windows.h>

// Ended processes let go of their files when they are gone; this bounds the
// wait for that.
#define JOB_END_WAIT_MS 2000
#define JOB_END_POLL_MS 10

// Open until the process ends: closing it would end the child. Process-wide,
// not the run record's: the console handler ends what is in it, on a
// thread of the system's.
static HANDLE launch_job_handle = NULL;

HANDLE launch_job(void)
{
    if (build_keep_children || launch_job_handle != NULL) {
        return launch_job_handle;
    }
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job == NULL) {
        return NULL;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return NULL;
    }
    launch_job_handle = job;
    return job;
}

void put_in_launch_job(HANDLE process)
{
    HANDLE job = launch_job();
    if (job != NULL) {
        AssignProcessToJobObject(job, process);
    }
}

static DWORD processes_in_launch_job(void)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    if (!QueryInformationJobObject(launch_job_handle, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   NULL)) {
        return 0;
    }
    return accounting.ActiveProcesses;
}

size_t launch_job_process_ids(ULONG_PTR *ids, size_t capacity)
{
    // The list's header, then the identifiers; one that does not fit is left out.
    ULONG_PTR list[2 + 64];
    JOBOBJECT_BASIC_PROCESS_ID_LIST *found = (JOBOBJECT_BASIC_PROCESS_ID_LIST *)list;
    if (launch_job_handle == NULL ||
        (!QueryInformationJobObject(launch_job_handle, JobObjectBasicProcessIdList, list, sizeof list, NULL) &&
         GetLastError() != ERROR_MORE_DATA)) {
        return 0;
    }
    size_t count = found->NumberOfProcessIdsInList < capacity ? found->NumberOfProcessIdsInList : capacity;
    for (size_t i = 0; i < count; ++i) {
        ids[i] = found->ProcessIdList[i];
    }
    return count;
}

bool end_launch_job(void)
{
    if (launch_job_handle == NULL || processes_in_launch_job() == 0) {
        return false;
    }
    TerminateJobObject(launch_job_handle, 0);
    for (int waited = 0; waited < JOB_END_WAIT_MS && processes_in_launch_job() != 0; waited += JOB_END_POLL_MS) {
        Sleep(JOB_END_POLL_MS);
    }
    return true;
}
