// File extraction; see extract.h.
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "payload/entry_reader.h"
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

// One writer at a time: the directory memo is shared by the unpacking threads.
static SRWLOCK directory_lock = SRWLOCK_INIT;

void ensure_entry_directory(const wchar_t *path)
{
    wchar_t directory[ENTRY_PATH_CAPACITY];
    copy_wide_bounded(directory, ENTRY_PATH_CAPACITY, path);
    size_t cut = wcslen(directory);
    while (cut > 1 && directory[cut - 1] != L'\\') {
        --cut;
    }
    if (cut <= 1) {
        return;
    }
    directory[cut - 1] = 0;
    AcquireSRWLockExclusive(&directory_lock);
    if (!ensure_directory(directory)) {
        ensure_parent_directories(directory);
        ensure_directory(directory);  // a failure shows up as the open failure
    }
    ReleaseSRWLockExclusive(&directory_lock);
}

// The program's file, from the end of its writing until it has started:
// what is started must be the object written, and nobody may change it in
// between. A handle with write access would keep the system from starting
// it, so the hold is a second open, checked against the first at the launch.
void hold_first_file(HANDLE written)
{
    first_file_written_known = file_identity_of_handle(written, &first_file_written);
    CloseHandle(written);
    first_file_hold = CreateFileW(entry_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, NULL);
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

// A file that would not fit in what the volume has free is not begun.
bool fits_in_free_space(uint64_t size)
{
    ULARGE_INTEGER available;
    return !GetDiskFreeSpaceExW(target_dir, &available, NULL, NULL) || size <= available.QuadPart;
}

// CREATE_NEW: whatever stands at the path already (a planted file or link,
// or an earlier entry whose name differs only in letter case) is an error,
// never followed or overwritten.
static HANDLE open_entry_file(void)
{
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fatal_open_error(entry_path);
    }
    return file;
}

bool disk_full_code(DWORD code)
{
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

// False when the disk is full.
static bool write_entry_bytes(HANDLE file, const unsigned char *bytes, size_t count)
{
    DWORD written;
    if (!WriteFile(file, bytes, (DWORD)count, &written, NULL) || written != count) {
        DWORD code = GetLastError();
        if (disk_full_code(code)) {
            return false;
        }
        unpack_write_failed(code);
    }
    count_progress_bytes(count);
    return true;
}

// The target directory comes into being with the first entry, and only as
// this run's own; from then on the clean-up deletes it.
void make_target_directory(void)
{
    if (!create_target_directory(target_dir)) {
        fatal_open_error(entry_path);
    }
    arm_cleanup();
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
            ensure_entry_directory(entry_path);
            if (!fits_in_free_space(reader.size)) {
                return false;
            }
            file = open_entry_file();
            break;
        case ENTRY_STEP_CONTENT:
            if (!write_entry_bytes(file, content, content_size)) {
                CloseHandle(file);  // so that the clean-up can delete it
                return false;
            }
            break;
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
