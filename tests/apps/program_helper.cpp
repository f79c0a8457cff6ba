// A DLL of the test program's own, packed beside it: the program imports it,
// so the system must find it beside the program.
#include <windows.h>

// Writes the full path this DLL was loaded from into out.
extern "C" __declspec(dllexport) void program_helper_path(wchar_t *out, DWORD capacity)
{
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&program_helper_path, &self);
    GetModuleFileNameW(self, out, capacity);
}
