// Framed payload on several threads; see frame_decode.h.
#include "payload/frame_decode.h"
#include "payload/entry_reader.h"
#include "payload/extract.h"
#include "payload/frame_reader.h"
#include "payload/payload_stream.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/report.h"
#include "paths/path_template.h"
#include "launcher/stop_state.h"
#include "progress/progress_bytes.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

// What the threads' buffers may take together; the rest of the parent's
// 32 MiB is its image, heap and the system's own.
#define DECODE_MEMORY_BUDGET (24u << 20)
// A decoder's own state (tables, literal buffer), with room to spare.
#define DECODER_STATE_SIZE (256u << 10)
#define THREAD_LIMIT 64
// Writes of at most this; a piece goes to its file in slices of about this
// size (a few blocks) as they are decoded.
#define WRITE_CHUNK (1u << 20)
#define HALT_POLL_MS 50

enum unpack_failure {
    failure_none,
    failure_decode,
    failure_name_too_long,
    failure_memory,
    failure_open,
    failure_write,
    failure_no_space,
};

struct frame_work {
    const unsigned char *source;
    frame_record record;
    uint32_t owner;          // piece: the entries frame whose open file it fills
    uint64_t file_offset;    // piece: its place in that file
    uint64_t pieces_total;   // entries frame followed by pieces: their bytes
};

// The open file at the end of an entries frame, shared by its pieces.
struct open_file_slot {
    HANDLE file;
    wchar_t *path;  // for the free-space message
    volatile LONG pieces_left;
    volatile LONG ready;  // 1 once the file is there
    bool first_file;      // the program's file: the main thread closes it and holds it
};

static frame_work *frames;
static open_file_slot *slots;
static uint32_t frame_count;
static uint32_t largest_frame;  // content of the largest frame
static volatile LONG next_frame = 1;

// Under state_lock: the failure of the earliest frame so far.
static SRWLOCK state_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE slot_ready = CONDITION_VARIABLE_INIT;
static volatile LONG any_failure = 0;
static uint32_t failed_frame = UINT32_MAX;
static unpack_failure failure = failure_none;
static DWORD failure_code = 0;
static wchar_t failure_path[ENTRY_PATH_CAPACITY];

struct decoder {
    ZSTD_DCtx *context;
    unsigned char *buffer;  // largest_frame bytes
    entries_frame_walk walk;
};

static void fail(uint32_t frame, unpack_failure kind, DWORD code, const wchar_t *path)
{
    AcquireSRWLockExclusive(&state_lock);
    if (frame < failed_frame) {
        failed_frame = frame;
        failure = kind;
        failure_code = code;
        failure_path[0] = 0;
        if (path != NULL) {
            copy_wide_bounded(failure_path, ENTRY_PATH_CAPACITY, path);
        }
    }
    InterlockedExchange(&any_failure, 1);
    ReleaseSRWLockExclusive(&state_lock);
    WakeAllConditionVariable(&slot_ready);
}

// A full disk is the free-space failure, any other the write failure with
// the error of that write.
static void fail_write(uint32_t frame, DWORD code, const wchar_t *path)
{
    if (disk_full_code(code)) {
        fail(frame, failure_no_space, 0, path);
    } else {
        fail(frame, failure_write, code, NULL);
    }
}

static bool must_stop(void)
{
    return any_failure != 0 || stop_seen();
}

static DWORD write_all(HANDLE file, const unsigned char *data, uint64_t size)
{
    while (size > 0) {
        if (stop_seen()) {
            return 0;  // the file is closed and deleted with the rest
        }
        DWORD chunk = size > WRITE_CHUNK ? WRITE_CHUNK : (DWORD)size;
        DWORD error = write_entry_bytes(file, data, chunk);
        if (error != 0) {
            return error;
        }
        count_progress_bytes(chunk);
        data += chunk;
        size -= chunk;
    }
    return 0;
}

// The open file, which its pieces are written into at their offsets.
static void open_for_pieces(uint32_t i, HANDLE file, const wchar_t *path, bool first)
{
    size_t length = wcslen(path) + 1;
    wchar_t *kept = (wchar_t *)malloc(length * sizeof *kept);
    if (kept == NULL) {
        CloseHandle(file);
        fail(i, failure_memory, 0, NULL);
        return;
    }
    memcpy(kept, path, length * sizeof *kept);
    open_file_slot *slot = &slots[i];
    slot->path = kept;
    slot->first_file = first && build_program_module;
    slot->file = file;
    slot->pieces_left = 0;
    for (uint32_t j = i + 1; j < frame_count && frames[j].record.kind == FRAME_KIND_PIECE; ++j) {
        ++slot->pieces_left;
    }
    AcquireSRWLockExclusive(&state_lock);
    slot->ready = 1;
    ReleaseSRWLockExclusive(&state_lock);
    WakeAllConditionVariable(&slot_ready);
}

// The whole frame into the decoder's buffer, by the readers' common steps.
static bool decode_whole(uint32_t i, decoder *d)
{
    const frame_work *work = &frames[i];
    frame_decoding decoding;
    if (!frame_decoding_begin_in_memory(&decoding, d->context, work->source, work->record, d->buffer, largest_frame)) {
        fail(i, failure_decode, 0, NULL);
        return false;
    }
    const unsigned char *source = work->source;
    frame_step step;
    while ((step = frame_decoding_step(&decoding, &source)) == FRAME_STEP_MORE) {
    }
    if (step != FRAME_STEP_DONE) {
        fail(i, failure_decode, 0, NULL);
        return false;
    }
    return true;
}

// The frame's entries through the walk every reader of the payload uses
// (frame_reader.h), so all of them take the same names and the same frame
// ends, and refuse the same ones. Files are made below the held target
// directory, which the main thread made before any thread came here.
static void decode_entries(uint32_t i, decoder *d)
{
    if (!decode_whole(i, d)) {
        return;
    }
    const frame_work *work = &frames[i];
    entries_frame_walk *walk = &d->walk;
    entries_frame_begin(walk, d->buffer, work->record.content_size, work->pieces_total, i + 1 == frame_count);
    const unsigned char *data = NULL;
    size_t data_size = 0;
    wchar_t path[ENTRY_PATH_CAPACITY];
    HANDLE file = NULL;
    bool first = false;
    for (;;) {
        entries_event event = entries_frame_step(walk, &data, &data_size);
        switch (event) {
        case ENTRIES_NAME:
            if (must_stop()) {
                return;
            }
            copy_wide_bounded(path, ENTRY_PATH_CAPACITY, target_dir);
            append_wide_bounded(path, ENTRY_PATH_CAPACITY, L"\\");
            append_wide_bounded(path, ENTRY_PATH_CAPACITY, walk->reader.name);
            // The first entry: frame 0's first, on the main thread (the
            // program form has set first_file_path from it already).
            first = i == 0 && !cleanup_armed();
            if (first_file_path[0] == 0 && first) {
                copy_wide_bounded(first_file_path, FIRST_FILE_PATH_CAPACITY, path);
            }
            break;
        case ENTRIES_FILE:
        case ENTRIES_OPEN_FILE: {
            if (first) {
                // The main thread, at the first entry: the directory comes
                // into being, as this run's own, before any thread writes.
                copy_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, path);
                halt_if_stopping(NULL);
                make_target_directory();
            }
            if (!reserve_entry_space(walk->reader.size)) {
                fail(i, failure_no_space, 0, path);
                return;
            }
            file = create_entry_file(walk->reader.name, walk->reader.name_length);
            if (file == INVALID_HANDLE_VALUE) {
                fail(i, failure_open, 0, path);
                return;
            }
            if (event == ENTRIES_OPEN_FILE) {
                open_for_pieces(i, file, path, first);
                return;
            }
            break;
        }
        case ENTRIES_CONTENT: {
            // The whole content at once: the frame is in the buffer.
            DWORD error = write_all(file, data, data_size);
            if (error != 0) {
                CloseHandle(file);  // so that the clean-up can delete it
                fail_write(i, error, path);
                return;
            }
            break;
        }
        case ENTRIES_FILE_END:
            end_entry_file(file, first);
            file = NULL;
            break;
        case ENTRIES_DONE:
        case ENTRIES_END:
            return;
        case ENTRIES_DAMAGED:
            fail(i, failure_decode, 0, NULL);
            return;
        case ENTRIES_NAME_TOO_LONG:
            fail(i, failure_name_too_long, 0, NULL);
            return;
        }
    }
}

// At its own offset: the pieces of one file are written by any thread in
// any order.
static bool write_piece_bytes(uint32_t i, open_file_slot *slot, uint64_t offset, const unsigned char *data,
                              size_t size)
{
    DWORD error = write_entry_bytes_at(slot->file, offset, data, size);
    if (error != 0) {
        fail_write(i, error, slot->path);
        return false;
    }
    count_progress_bytes(size);
    return true;
}

// Block by block into the buffer, written in slices as they come: a slice
// is written while the processor's cache still holds it, where a piece
// written whole after its decoding is read back from memory. The frame is
// decoded to its end (its checksum included) and must fill exactly the
// piece's size.
static void decode_piece(uint32_t i, decoder *d)
{
    const frame_work *work = &frames[i];
    open_file_slot *slot = &slots[work->owner];
    AcquireSRWLockExclusive(&state_lock);
    while (slot->ready == 0 && !must_stop()) {
        SleepConditionVariableSRW(&slot_ready, &state_lock, HALT_POLL_MS, 0);
    }
    bool ready = slot->ready != 0;
    ReleaseSRWLockExclusive(&state_lock);
    if (!ready || must_stop()) {
        return;
    }
    frame_decoding decoding;
    if (!frame_decoding_begin_in_memory(&decoding, d->context, work->source, work->record, d->buffer, largest_frame)) {
        fail(i, failure_decode, 0, NULL);
        return;
    }
    const unsigned char *source = work->source;
    size_t written = 0;
    frame_step step;
    while ((step = frame_decoding_step(&decoding, &source)) == FRAME_STEP_MORE) {
        if (decoding.produced - written >= WRITE_CHUNK) {
            if (must_stop() || !write_piece_bytes(i, slot, work->file_offset + written, d->buffer + written,
                                                  decoding.produced - written)) {
                return;
            }
            written = decoding.produced;
        }
    }
    if (step != FRAME_STEP_DONE) {
        fail(i, failure_decode, 0, NULL);
        return;
    }
    if (decoding.produced > written &&
        !write_piece_bytes(i, slot, work->file_offset + written, d->buffer + written, decoding.produced - written)) {
        return;
    }
    if (InterlockedDecrement(&slot->pieces_left) == 0) {
        free(slot->path);
        slot->path = NULL;
        if (!slot->first_file) {
            CloseHandle(slot->file);
            slot->ready = 0;
        }
    }
}

static void decode_frame(uint32_t i, decoder *d)
{
    if (frames[i].record.kind == FRAME_KIND_ENTRIES) {
        decode_entries(i, d);
    } else {
        decode_piece(i, d);
    }
}

static bool make_decoder(decoder *d)
{
    d->context = ZSTD_createDCtx();
    d->buffer = (unsigned char *)malloc(largest_frame);
    return d->context != NULL && d->buffer != NULL;
}

static void free_decoder(decoder *d)
{
    ZSTD_freeDCtx(d->context);
    free(d->buffer);
}

static void take_frames(decoder *d)
{
    while (!must_stop()) {
        LONG i = InterlockedIncrement(&next_frame) - 1;
        if (i >= (LONG)frame_count) {
            return;
        }
        decode_frame((uint32_t)i, d);
    }
}

static DWORD WINAPI unpacking_thread(void *unused)
{
    decoder d;
    if (make_decoder(&d)) {
        take_frames(&d);  // without memory for one, the others do its share
    }
    free_decoder(&d);
    return 0;
}

static unsigned processors_to_use(void)
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        return 1;
    }
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) {
        ++count;
    }
    return count == 0 ? 1 : count;
}

// The frames in stream order, as the index lays them out (frame_index.h
// has checked it): where each piece goes, and how much its file holds.
static void lay_out_frames(const frame_index &index)
{
    frame_count = index.count;
    frames = (frame_work *)calloc(frame_count, sizeof *frames);
    slots = (open_file_slot *)calloc(frame_count, sizeof *slots);
    if (frames == NULL || slots == NULL) {
        payload_memory_failed();
    }
    const unsigned char *source = payload_stream.resource_data + index.first_frame_offset;
    uint32_t owner = 0;
    uint64_t offset = 0;  // in the open file
    for (uint32_t i = 0; i < frame_count; ++i) {
        frame_work *work = &frames[i];
        work->source = source;
        work->record = frame_record_at(index, i);
        source += work->record.compressed_size;
        if (work->record.content_size > largest_frame) {
            largest_frame = work->record.content_size;
        }
        if (work->record.kind == FRAME_KIND_ENTRIES) {
            owner = i;
            offset = 0;
            work->pieces_total = frame_pieces_after(index, i);
        } else {
            work->owner = owner;
            work->file_offset = offset;
            offset += work->record.content_size;
        }
    }
}

// What a halted or failed frame left open, so that the clean-up deletes it.
static void close_open_files(void)
{
    for (uint32_t i = 0; i < frame_count; ++i) {
        if (slots[i].ready != 0) {
            slots[i].ready = 0;
            CloseHandle(slots[i].file);
        }
    }
}

// Ends the run for any failure but a full disk, which returns false with
// entry_path naming the file that did not fit.
static bool report_failure(void)
{
    if (failure == failure_decode) {
        payload_decode_failed();
    }
    if (failure == failure_name_too_long) {
        entry_name_past_buffer();
    }
    if (failure == failure_memory) {
        payload_memory_failed();
    }
    if (failure == failure_open) {
        fatal_open_error(failure_path);
    }
    if (failure == failure_write) {
        unpack_write_failed(failure_code);
    }
    if (failure == failure_no_space) {
        close_open_files();
        copy_wide_bounded(entry_path, ENTRY_PATH_CAPACITY, failure_path);
        return false;
    }
    return true;
}

static bool extract_framed_payload(const frame_index &index)
{
    // A cache start that cannot use its cache unpacks a second time.
    next_frame = 1;
    any_failure = 0;
    failed_frame = UINT32_MAX;
    failure = failure_none;
    lay_out_frames(index);
    decoder own;
    if (!make_decoder(&own)) {
        payload_memory_failed();
    }
    // The first frame on this thread: its first entry makes the target
    // directory, so that it is this run's own and held before any thread
    // writes anything. A first frame with no entry is the end marker alone
    // and the only frame (frame_reader.h's rules).
    decode_frame(0, &own);
    halt_if_stopping(NULL);
    if (!report_failure()) {
        free_decoder(&own);
        return false;
    }
    if (frame_count > 1 && !cleanup_armed()) {
        payload_decode_failed();
    }

    unsigned threads = processors_to_use();
    unsigned by_memory = DECODE_MEMORY_BUDGET / (largest_frame + DECODER_STATE_SIZE);
    if (threads > by_memory) {
        threads = by_memory == 0 ? 1 : by_memory;
    }
    if (threads > frame_count - 1) {
        threads = frame_count - 1;
    }
    if (threads > THREAD_LIMIT) {
        threads = THREAD_LIMIT;
    }
    HANDLE workers[THREAD_LIMIT];
    unsigned started = 0;
    // The main thread is one of them.
    for (; started + 1 < threads; ++started) {
        workers[started] = CreateThread(NULL, 64 << 10, unpacking_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                        NULL);
        if (workers[started] == NULL) {
            break;  // fewer threads do the same work
        }
    }
    take_frames(&own);
    for (unsigned done = 0; done < started;) {
        DWORD waited = WaitForMultipleObjects(started - done, workers + done, FALSE, INFINITE);
        if (waited >= WAIT_OBJECT_0 + started - done) {
            abnormal_end();
        }
        unsigned which = done + (waited - WAIT_OBJECT_0);
        CloseHandle(workers[which]);
        workers[which] = workers[done];
        ++done;
    }
    free_decoder(&own);
    if (stop_seen()) {
        close_open_files();
        halt_if_stopping(NULL);
    }
    if (!report_failure()) {
        return false;
    }
    if (slots[0].first_file) {
        // All its pieces are in: held from here until the program starts.
        slots[0].ready = 0;
        hold_first_file(slots[0].file);
    }
    return true;
}

bool unpack_payload(void)
{
    frame_index index;
    if (!read_own_frame_index(&index)) {
        return extract_payload();
    }
    close_payload_stream();
    return extract_framed_payload(index);
}
