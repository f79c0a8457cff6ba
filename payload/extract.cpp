// File extraction; see extract.h.
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "payload/entry_names.h"
#include "paths/directories.h"
#include "paths/path_template.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"

#include <windows.h>
#include <stdint.h>
#include <wchar.h>

static wchar_t entry_name[ENTRY_NAME_CAPACITY];
wchar_t entry_path[ENTRY_PATH_CAPACITY];
wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
HANDLE first_file_hold = INVALID_HANDLE_VALUE;
file_identity first_file_written;
bool first_file_written_known = false;

static unsigned char copy_buffer[COPY_BUFFER_SIZE];

static void read_entry_name(void)
{
    size_t length = 0;
    for (;;) {
        unsigned char bytes[2];
        read_payload_bytes(bytes, 2);
        wchar_t unit = (wchar_t)(bytes[0] | (bytes[1] << 8));
        if (length >= ENTRY_NAME_CAPACITY) {
            abnormal_end("entry name past its buffer");
        }
        entry_name[length++] = unit;
        if (unit == 0) {
            return;
        }
    }
}

static uint64_t read_entry_size(void)
{
    unsigned char bytes[8];
    read_payload_bytes(bytes, 8);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
        size = (size << 8) | bytes[i];
    }
    return size;
}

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

void release_first_file(void)
{
    if (first_file_hold != INVALID_HANDLE_VALUE) {
        CloseHandle(first_file_hold);
        first_file_hold = INVALID_HANDLE_VALUE;
    }
}

static void write_entry(uint64_t size, bool first)
{
    // CREATE_NEW: whatever stands at the path already (a planted file or
    // link, or an earlier entry whose name differs only in letter case) is
    // an error, never followed or overwritten.
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fatal_open_error(entry_path);
    }
    while (size > 0) {
        halt_if_stopping(file);
        DWORD chunk = size > COPY_BUFFER_SIZE ? COPY_BUFFER_SIZE : (DWORD)size;
        read_payload_bytes(copy_buffer, chunk);
        DWORD written;
        if (!WriteFile(file, copy_buffer, chunk, &written, NULL)) {
            fatal_system_error(MESSAGE_UNPACK, GetLastError());
        }
        size -= chunk;
    }
    if (first && build_program_module) {
        hold_first_file(file);
    } else {
        CloseHandle(file);
    }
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

void extract_payload(void)
{
    for (;;) {
        read_entry_name();
        if (entry_name[0] == 0) {
            finish_payload_stream();
            return;
        }
        if (!name_stays_inside(entry_name) || !name_is_plain(entry_name)) {
            fatal_error(MESSAGE_DECODE);
        }
        copy_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, target_dir);
        append_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, L"\\");
        append_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, entry_name);
        if (first_file_path[0] == 0) {
            copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, entry_path);
        }
        uint64_t size = read_entry_size();
        halt_if_stopping(NULL);
        // The target directory comes with the first entry.
        bool first = !cleanup_armed();
        if (first) {
            make_target_directory();
        }
        ensure_entry_directory(entry_path);
        write_entry(size, first);
    }
}

void unpack_write_failed(DWORD code)
{
    fatal_system_error(MESSAGE_UNPACK, code);
}
