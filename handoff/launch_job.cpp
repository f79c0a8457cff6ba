// The job that ends the application with the launcher; see launch_job.h.
#include "handoff/launch_job.h"
#include "launcher/build_settings.h"

#include <windows.h>

// Open until the process ends: closing it would end the child.
static HANDLE launch_job = NULL;

void put_in_launch_job(HANDLE process)
{
    if (build_keep_children) {
        return;
    }
    if (launch_job == NULL) {
        HANDLE job = CreateJobObjectW(NULL, NULL);
        if (job == NULL) {
            return;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(job);
            return;
        }
        launch_job = job;
    }
    AssignProcessToJobObject(launch_job, process);
}
