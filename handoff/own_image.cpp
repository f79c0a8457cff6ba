// The launcher's own executable, held; see own_image.h.
#include "handoff/own_image.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "files/file_identity.h"
#include "paths/launcher_path.h"
#include "payload/entry_sink.h"

#include <windows.h>
#include <stdlib.h>

// Image names of the system's own record can be as long as any path.
#define IMAGE_NAME_CAPACITY 32768

static HANDLE own_image = INVALID_HANDLE_VALUE;
static wchar_t started_image_name[IMAGE_NAME_CAPACITY];

void hold_own_image(void)
{
    // A program module is started from the unpacked directory, not from here.
    if (build_program_module) {
        return;
    }
    own_image = CreateFileW(get_launcher_path(false), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
    if (own_image == INVALID_HANDLE_VALUE) {
        fatal_system_error(MESSAGE_LAUNCH_CHILD, GetLastError());
    }
}

static DWORD started_from(HANDLE process, const file_identity &held)
{
    // Attributes only: the look must not be refused by the hold itself.
    file_identity image;
    if (!file_identity_of_process_image(process, started_image_name, IMAGE_NAME_CAPACITY, &image)) {
        return GetLastError();
    }
    return same_file_identity(image, held) ? 0 : ERROR_FILE_INVALID;
}

DWORD started_from_own_image(HANDLE process)
{
    file_identity held;
    if (!file_identity_of_handle(own_image, &held)) {
        return GetLastError();
    }
    return started_from(process, held);
}

DWORD started_from_first_file(HANDLE process, const first_file_hold *first)
{
    // No hold (someone else had it open for writing, or it was gone), or
    // one on another file than the one written: replaced after its writing.
    file_identity held;
    if (first->hold == NULL || !first->written_known || !file_identity_of_handle(first->hold, &held) ||
        !same_file_identity(held, first->written)) {
        return ERROR_FILE_INVALID;
    }
    return started_from(process, held);
}

void release_own_image(void)
{
    if (own_image != INVALID_HANDLE_VALUE) {
        CloseHandle(own_image);
        own_image = INVALID_HANDLE_VALUE;
    }
}
