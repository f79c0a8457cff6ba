// The example application in the program form: the same code as the DLL
// form (app/example_app.cpp), built as an ordinary console program that the
// launcher starts itself. Its own directory, which that code lists, is then
// the program's.
#include <wchar.h>

extern "C" int run_code(int argument_count, wchar_t **arguments);

int wmain(int argc, wchar_t **argv)
{
    return run_code(argc, argv);
}
