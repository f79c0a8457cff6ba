// Test-only: a launcher whose token reads as not elevated, to show the
// cache of an unelevated start under Wine, whose token counts as elevated
// for every process: its cache is named without the elevated mark, and its
// rights are not what guards it (cache/cache_check.h). Linked with
// --wrap=NtQueryInformationToken; every other answer is the system's.
#include "system/nt_calls.h"

extern "C" NTSTATUS NTAPI __real_NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                                         PVOID information, ULONG length, PULONG returned);

extern "C" NTSTATUS NTAPI __wrap_NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                                         PVOID information, ULONG length, PULONG returned)
{
    NTSTATUS status = __real_NtQueryInformationToken(token, information_class, information, length, returned);
    if (NT_SUCCESS(status) && information_class == TokenElevation) {
        ((TOKEN_ELEVATION *)information)->TokenIsElevated = 0;
    }
    return status;
}
