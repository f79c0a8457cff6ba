// The application as an ordinary console program: loads a module and calls
// its run_code with the rest of the arguments, so that tests can compare a
// packed application with the same code run unpacked.
//   module_host.exe <module> [arguments...]
#include <windows.h>

typedef int(__cdecl *run_code_function)(int argument_count, wchar_t **arguments);

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == NULL) {
        return 2;
    }
    run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        return 2;
    }
    return run_code(argc - 1, argv + 1);
}
