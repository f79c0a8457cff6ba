// File extraction; see extract.h.
#include "payload/extract.h"
#include "system/system_calls.h"
#include "payload/payload_stream.h"
#include "payload/entry_reader.h"
#include "files/create_below.h"
#include "system/nt_calls.h"
#include "paths/directories.h"
#include "paths/path_template.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"
#include "progress/progress_bytes.h"

#include <windows.h>
#include <stdint.h>
#include <wchar.h>

wchar_t entry_path[ENTRY_PATH_CAPACITY];
wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
HANDLE first_file_hold = INVALID_HANDLE_VALUE;
file_identity first_file_written;
bool first_file_written_known = false;

static unsigned char copy_buffer[COPY_BUFFER_SIZE];
static entry_reader reader;

// What the run may still write on the target's volume, taken by every file
// before it is begun; written by the main thread before any thread writes.
static volatile LONG64 space_left = 0;
static bool space_known = false;
static uint64_t allocation_unit = 1;

// The target directory comes into being before any entry, and only as this
// run's own; from then on the clean-up deletes it.
void make_target_directory(void)
{
    if (!create_target_directory(target_dir)) {
        fatal_open_error(target_dir);
    }
    arm_cleanup();
    uint64_t free_bytes = 0, unit = 0;
    if (volume_space_below(held_target_directory(), &free_bytes, &unit) && unit > 0) {
        allocation_unit = unit;
        space_left = free_bytes > (uint64_t)INT64_MAX ? INT64_MAX : (LONG64)free_bytes;
        space_known = true;
    }
}

bool reserve_entry_space(uint64_t size)
{
    if (!space_known) {
        return true;
    }
    uint64_t units = size / allocation_unit + (size % allocation_unit != 0);
    if (units > (uint64_t)INT64_MAX / allocation_unit) {
        return false;
    }
    return InterlockedAdd64(&space_left, -(LONG64)(units * allocation_unit)) >= 0;
}

HANDLE create_entry_file(const wchar_t *name, size_t length)
{
    return create_file_below(held_target_directory(), name, length, directory_security_descriptor());
}

bool disk_full_code(DWORD code)
{
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

DWORD write_entry_bytes(HANDLE file, const unsigned char *data, size_t size)
{
    DWORD written = 0;
    if (!system_calls.WriteFile(file, data, (DWORD)size, &written, NULL)) {
        return GetLastError();
    }
    // Done but short: the bytes behind it would be missing from the file,
    // and a file on a disk is written short only when the disk is full.
    return written == size ? 0 : ERROR_DISK_FULL;
}

DWORD write_entry_bytes_at(HANDLE file, uint64_t offset, const unsigned char *data, size_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    IO_STATUS_BLOCK io;
    NTSTATUS status = system_calls.NtWriteFile(file, NULL, NULL, NULL, &io, (PVOID)data, (ULONG)size, &at, NULL);
    if (!NT_SUCCESS(status)) {
        return RtlNtStatusToDosError(status);
    }
    return io.Information == size ? 0 : ERROR_DISK_FULL;
}

// The program's file, from the end of its writing until it has started:
// what is started must be the object written, and nobody may change it in
// between. A handle with write access would keep the system from starting
// it, so the hold is a second open, checked against the first at the launch.
void hold_first_file(HANDLE written)
{
    first_file_written_known = file_identity_of_handle(written, &first_file_written);
    CloseHandle(written);
    const wchar_t *name = first_file_path + wcslen(target_dir) + 1;
    first_file_hold = open_file_below(held_target_directory(), name, wcslen(name), GENERIC_READ, FILE_SHARE_READ);
    close_on_halt(&first_file_hold);
}

void end_entry_file(HANDLE file, bool first)
{
    if (first && build_program_module) {
        hold_first_file(file);
    } else {
        CloseHandle(file);
    }
}

void release_first_file(void)
{
    if (first_file_hold != INVALID_HANDLE_VALUE) {
        CloseHandle(first_file_hold);
        first_file_hold = INVALID_HANDLE_VALUE;
    }
}

bool extract_payload(void)
{
    entry_reader_start(&reader);
    const unsigned char *input = NULL, *content = NULL;
    size_t input_size = 0, content_size = 0;
    HANDLE file = NULL;
    bool first = false;  // the entry being written is the first
    for (;;) {
        switch (entry_reader_step(&reader, &input, &input_size, &content, &content_size)) {
        case ENTRY_STEP_MORE: {
            // Just what the next step needs, so nothing is decoded past the
            // end marker before the frame's own end is checked.
            uint64_t wanted = entry_reader_wanted(&reader);
            size_t chunk = wanted > COPY_BUFFER_SIZE ? COPY_BUFFER_SIZE : (size_t)wanted;
            halt_if_stopping(file);
            read_payload_bytes(copy_buffer, chunk);
            input = copy_buffer;
            input_size = chunk;
            break;
        }
        case ENTRY_STEP_NAME:
            copy_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, target_dir);
            append_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, L"\\");
            append_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, reader.name);
            if (first_file_path[0] == 0) {
                copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, entry_path);
            }
            break;
        case ENTRY_STEP_SIZE:
            if (reader.size > payload_bytes_possible()) {
                payload_decode_failed();  // damaged, not too large for the disk
            }
            halt_if_stopping(NULL);
            // The target directory comes with the first entry.
            first = !cleanup_armed();
            if (first) {
                make_target_directory();
            }
            if (!reserve_entry_space(reader.size)) {
                return false;
            }
            file = create_entry_file(reader.name, reader.name_length);
            if (file == INVALID_HANDLE_VALUE) {
                fatal_open_error(entry_path);
            }
            break;
        case ENTRY_STEP_CONTENT: {
            DWORD error = write_entry_bytes(file, content, content_size);
            if (error != 0) {
                CloseHandle(file);  // so that the clean-up can delete it
                if (disk_full_code(error)) {
                    return false;
                }
                unpack_write_failed(error);
            }
            count_progress_bytes(content_size);
            break;
        }
        case ENTRY_STEP_FILE_END:
            end_entry_file(file, first);
            file = NULL;
            break;
        case ENTRY_STEP_END:
            finish_payload_stream();
            return true;
        case ENTRY_STEP_FAULT:
            if (reader.fault == ENTRY_FAULT_NAME_TOO_LONG) {
                entry_name_past_buffer();
            }
            payload_decode_failed();
        }
    }
}

void entry_name_past_buffer(void)
{
    abnormal_end("entry name past its buffer");
}

void unpack_write_failed(DWORD code)
{
    fatal_system_error(MESSAGE_UNPACK, code);
}
