/* A windows-subsystem program whose manifest (manifest_program.manifest)
 * asks for highestAvailable: what onefile pack takes as the launcher's
 * subsystem and execution level when given neither. It ends with exit
 * code 7. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    (void)instance;
    (void)previous;
    (void)line;
    (void)show;
    return 7;
}
