// Where the unpacked entries go; see entry_sink.h.
#include "payload/entry_sink.h"
#include "system/system_calls.h"
#include "files/create_below.h"
#include "paths/directories.h"
#include "payload/first_entry.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"
#include "progress/progress_bytes.h"

#include <windows.h>
#include <stdint.h>
#include <wchar.h>

void begin_unpacking(entry_sink *sink, const wchar_t *directory, target_directory *target, wchar_t *first_file_path,
                     first_file_hold *first)
{
    sink->directory = directory;
    sink->target = target;
    sink->first_file_path = first_file_path;
    sink->first = first;
    sink->entry_path[0] = 0;
    sink->space_left = 0;
    sink->space_known = false;
    sink->allocation_unit = 1;
}

// The target directory comes into being before any entry, and only as this
// run's own; from then on the clean-up deletes it.
static void make_target_directory(entry_sink *sink)
{
    if (!create_target_directory(sink->target, sink->directory)) {
        fatal_open_error(sink->directory);
    }
    arm_cleanup();
    uint64_t free_bytes = 0, unit = 0;
    HANDLE root = enter_target_directory(sink->target);
    if (root != NULL && volume_space_below(root, &free_bytes, &unit) && unit > 0) {
        sink->allocation_unit = unit;
        sink->space_left = free_bytes > (uint64_t)INT64_MAX ? INT64_MAX : (LONG64)free_bytes;
        sink->space_known = true;
    }
    leave_target_directory(sink->target);
}

static bool reserve_entry_space(entry_sink *sink, uint64_t size)
{
    if (!sink->space_known) {
        return true;
    }
    uint64_t unit = sink->allocation_unit;
    uint64_t units = size / unit + (size % unit != 0);
    if (units > (uint64_t)INT64_MAX / unit) {
        return false;
    }
    return InterlockedAdd64(&sink->space_left, -(LONG64)(units * unit)) >= 0;
}

sink_result open_entry(entry_sink *sink, folder_cursor *cursor, const wchar_t *name, size_t length, uint64_t size,
                       bool first, wchar_t *path, HANDLE *file)
{
    copy_wide_bounded(path, ENTRY_PATH_CAPACITY, sink->directory);
    append_wide_bounded(path, ENTRY_PATH_CAPACITY, L"\\");
    append_wide_bounded(path, ENTRY_PATH_CAPACITY, name);
    *file = INVALID_HANDLE_VALUE;
    if (first) {
        name_first_file(sink->first_file_path, sink->directory, name);
        halt_if_stopping(NULL);
        make_target_directory(sink);
    }
    if (!reserve_entry_space(sink, size)) {
        return sink_no_space;
    }
    HANDLE root = enter_target_directory(sink->target);
    sink_result result = sink_stopped;
    if (root != NULL) {
        *file = create_file_below(root, cursor, name, length, directory_security_descriptor());
        result = *file == INVALID_HANDLE_VALUE ? sink_not_opened : sink_done;
    }
    leave_target_directory(sink->target);
    return result;
}

static sink_result written(DWORD code, DWORD *error)
{
    *error = code;
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? sink_no_space : sink_not_written;
}

sink_result write_entry(HANDLE file, const unsigned char *data, size_t size, DWORD *error)
{
    DWORD done = 0;
    if (!system_calls.WriteFile(file, data, (DWORD)size, &done, NULL)) {
        return written(GetLastError(), error);
    }
    // Done but short: the bytes behind it would be missing from the file,
    // and a file on a disk is written short only when the disk is full.
    if (done != size) {
        return written(ERROR_DISK_FULL, error);
    }
    count_progress_bytes(size);
    return sink_done;
}

sink_result write_entry_at(HANDLE file, uint64_t offset, const unsigned char *data, size_t size, DWORD *error)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    IO_STATUS_BLOCK io;
    NTSTATUS status = system_calls.NtWriteFile(file, NULL, NULL, NULL, &io, (PVOID)data, (ULONG)size, &at, NULL);
    if (!NT_SUCCESS(status)) {
        return written(RtlNtStatusToDosError(status), error);
    }
    if (io.Information != size) {
        return written(ERROR_DISK_FULL, error);
    }
    count_progress_bytes(size);
    return sink_done;
}

// The program's file, from the end of its writing until it has started:
// what is started must be the object written, and nobody may change it in
// between. A handle with write access would keep the system from starting
// it, so the hold is a second open, checked against the first at the launch.
void hold_first_file(entry_sink *sink, HANDLE written)
{
    first_file_hold *first = sink->first;
    first->written_known = file_identity_of_handle(written, &first->written);
    CloseHandle(written);
    const wchar_t *name = sink->first_file_path + wcslen(sink->directory) + 1;
    folder_cursor cursor = {};
    HANDLE root = enter_target_directory(sink->target);
    HANDLE held = root == NULL ? INVALID_HANDLE_VALUE
                               : open_file_below(root, &cursor, name, wcslen(name), GENERIC_READ, FILE_SHARE_READ);
    leave_target_directory(sink->target);
    close_folder_cursor(&cursor);
    first->hold = held == INVALID_HANDLE_VALUE ? NULL : held;
    close_on_halt(&first->hold);
}

void take_first_file_hold(first_file_hold *first, HANDLE held)
{
    first->hold = held;
    first->written_known = held != NULL && file_identity_of_handle(held, &first->written);
}

void close_entry(entry_sink *sink, HANDLE file, bool first)
{
    if (first && build_program_module) {
        hold_first_file(sink, file);
    } else {
        CloseHandle(file);
    }
}

void release_first_file(first_file_hold *first)
{
    if (first->hold != NULL) {
        CloseHandle(first->hold);
        first->hold = NULL;
    }
}

bool report_sink_failure(entry_sink *sink, sink_result result, DWORD error, const wchar_t *path)
{
    switch (result) {
    case sink_done:
        return true;
    case sink_not_opened:
        fatal_open_error(path);
    case sink_not_written:
        fatal_system_error(MESSAGE_UNPACK, error);
    case sink_stopped:
        // The clean-up has let the directory go: only after a stop event.
        halt_if_stopping(NULL);
        fatal_open_error(path);
    case sink_no_space:
        break;
    }
    copy_wide_bounded(sink->entry_path, ENTRY_PATH_CAPACITY, path);
    return false;
}
