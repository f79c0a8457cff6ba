// Framed payload on several threads; see frame_decode.h.
#include "payload/frame_decode.h"
#include "payload/entry_reader.h"
#include "payload/entry_sink.h"
#include "payload/extract.h"
#include "payload/frame_reader.h"
#include "payload/payload_stream.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"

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

// The failures of a frame that are not the sink's (entry_sink.h), whose
// own results stand for the rest.
enum unpack_failure {
    failure_none,
    failure_decode,
    failure_name_too_long,
    failure_memory,
    failure_sink,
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

// One unpacking of a framed payload: the frames laid out, the sink the
// files go to, and, under state_lock, the failure of the earliest frame so
// far. Made by extract_framed_payload, shared by its threads (each is
// handed it), gone when it returns.
struct frame_unpacking {
    entry_sink *sink;
    frame_work *frames;
    open_file_slot *slots;
    uint32_t frame_count;
    uint32_t largest_frame;  // content of the largest frame
    volatile LONG next_frame;
    SRWLOCK state_lock;
    CONDITION_VARIABLE slot_ready;
    volatile LONG any_failure;
    uint32_t failed_frame;
    unpack_failure failure;
    sink_result sink_failure;
    DWORD failure_code;
    wchar_t failure_path[ENTRY_PATH_CAPACITY];
};

struct decoder {
    frame_unpacking *unpacking;
    ZSTD_DCtx *context;
    unsigned char *buffer;  // largest_frame bytes
    entries_frame_walk walk;
    folder_cursor cursor;  // this thread's folder below the target
};

static void fail(frame_unpacking *u, uint32_t frame, unpack_failure kind)
{
    AcquireSRWLockExclusive(&u->state_lock);
    if (frame < u->failed_frame) {
        u->failed_frame = frame;
        u->failure = kind;
    }
    InterlockedExchange(&u->any_failure, 1);
    ReleaseSRWLockExclusive(&u->state_lock);
    WakeAllConditionVariable(&u->slot_ready);
}

// The sink's failure, reported as the sink reports it (once every thread
// has stopped).
static void fail_in_sink(frame_unpacking *u, uint32_t frame, sink_result result, DWORD code, const wchar_t *path)
{
    AcquireSRWLockExclusive(&u->state_lock);
    if (frame < u->failed_frame) {
        u->failed_frame = frame;
        u->failure = failure_sink;
        u->sink_failure = result;
        u->failure_code = code;
        copy_wide_bounded(u->failure_path, ENTRY_PATH_CAPACITY, path);
    }
    InterlockedExchange(&u->any_failure, 1);
    ReleaseSRWLockExclusive(&u->state_lock);
    WakeAllConditionVariable(&u->slot_ready);
}

static bool must_stop(const frame_unpacking *u)
{
    return u->any_failure != 0 || stop_seen();
}

static sink_result write_all(HANDLE file, const unsigned char *data, uint64_t size, DWORD *error)
{
    while (size > 0) {
        if (stop_seen()) {
            return sink_done;  // the file is closed and deleted with the rest
        }
        DWORD chunk = size > WRITE_CHUNK ? WRITE_CHUNK : (DWORD)size;
        sink_result result = write_entry(file, data, chunk, error);
        if (result != sink_done) {
            return result;
        }
        data += chunk;
        size -= chunk;
    }
    return sink_done;
}

// The open file, which its pieces are written into at their offsets.
static void open_for_pieces(frame_unpacking *u, uint32_t i, HANDLE file, const wchar_t *path, bool first)
{
    size_t length = wcslen(path) + 1;
    wchar_t *kept = (wchar_t *)malloc(length * sizeof *kept);
    if (kept == NULL) {
        CloseHandle(file);
        fail(u, i, failure_memory);
        return;
    }
    memcpy(kept, path, length * sizeof *kept);
    open_file_slot *slot = &u->slots[i];
    slot->path = kept;
    slot->first_file = first && build_program_module;
    slot->file = file;
    slot->pieces_left = 0;
    for (uint32_t j = i + 1; j < u->frame_count && u->frames[j].record.kind == FRAME_KIND_PIECE; ++j) {
        ++slot->pieces_left;
    }
    AcquireSRWLockExclusive(&u->state_lock);
    slot->ready = 1;
    ReleaseSRWLockExclusive(&u->state_lock);
    WakeAllConditionVariable(&u->slot_ready);
}

// The whole frame into the decoder's buffer, by the readers' common steps.
static bool decode_whole(uint32_t i, decoder *d)
{
    frame_unpacking *u = d->unpacking;
    const frame_work *work = &u->frames[i];
    frame_decoding decoding;
    if (!frame_decoding_begin_in_memory(&decoding, d->context, work->source, work->record, d->buffer,
                                        u->largest_frame)) {
        fail(u, i, failure_decode);
        return false;
    }
    const unsigned char *source = work->source;
    frame_step step;
    while ((step = frame_decoding_step(&decoding, &source)) == FRAME_STEP_MORE) {
    }
    if (step != FRAME_STEP_DONE) {
        fail(u, i, failure_decode);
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
    frame_unpacking *u = d->unpacking;
    const frame_work *work = &u->frames[i];
    entries_frame_walk *walk = &d->walk;
    entries_frame_begin(walk, d->buffer, work->record.content_size, work->pieces_total, i + 1 == u->frame_count);
    const unsigned char *data = NULL;
    size_t data_size = 0;
    wchar_t path[ENTRY_PATH_CAPACITY];
    HANDLE file = NULL;
    bool first = false;
    for (;;) {
        entries_event event = entries_frame_step(walk, &data, &data_size);
        switch (event) {
        case ENTRIES_NAME:
            if (must_stop(u)) {
                return;
            }
            // The first entry: frame 0's first, on the main thread; it makes
            // the directory, as this run's own, before any thread writes.
            first = i == 0 && !cleanup_armed();
            break;
        case ENTRIES_FILE:
        case ENTRIES_OPEN_FILE: {
            sink_result opened = open_entry(u->sink, &d->cursor, walk->reader.name, walk->reader.name_length,
                                            walk->reader.size, first, path, &file);
            if (opened != sink_done) {
                fail_in_sink(u, i, opened, 0, path);
                return;
            }
            if (event == ENTRIES_OPEN_FILE) {
                open_for_pieces(u, i, file, path, first);
                return;
            }
            break;
        }
        case ENTRIES_CONTENT: {
            // The whole content at once: the frame is in the buffer.
            DWORD error = 0;
            sink_result result = write_all(file, data, data_size, &error);
            if (result != sink_done) {
                CloseHandle(file);  // so that the clean-up can delete it
                fail_in_sink(u, i, result, error, path);
                return;
            }
            break;
        }
        case ENTRIES_FILE_END:
            close_entry(u->sink, file, first);
            file = NULL;
            break;
        case ENTRIES_DONE:
        case ENTRIES_END:
            return;
        case ENTRIES_DAMAGED:
            fail(u, i, failure_decode);
            return;
        case ENTRIES_NAME_TOO_LONG:
            fail(u, i, failure_name_too_long);
            return;
        }
    }
}

// At its own offset: the pieces of one file are written by any thread in
// any order.
static bool write_piece_bytes(frame_unpacking *u, uint32_t i, open_file_slot *slot, uint64_t offset,
                              const unsigned char *data, size_t size)
{
    DWORD error = 0;
    sink_result result = write_entry_at(slot->file, offset, data, size, &error);
    if (result != sink_done) {
        fail_in_sink(u, i, result, error, slot->path);
        return false;
    }
    return true;
}

// Block by block into the buffer, written in slices as they come: a slice
// is written while the processor's cache still holds it, where a piece
// written whole after its decoding is read back from memory. The frame is
// decoded to its end (its checksum included) and must fill exactly the
// piece's size.
static void decode_piece(uint32_t i, decoder *d)
{
    frame_unpacking *u = d->unpacking;
    const frame_work *work = &u->frames[i];
    open_file_slot *slot = &u->slots[work->owner];
    AcquireSRWLockExclusive(&u->state_lock);
    while (slot->ready == 0 && !must_stop(u)) {
        SleepConditionVariableSRW(&u->slot_ready, &u->state_lock, HALT_POLL_MS, 0);
    }
    bool ready = slot->ready != 0;
    ReleaseSRWLockExclusive(&u->state_lock);
    if (!ready || must_stop(u)) {
        return;
    }
    frame_decoding decoding;
    if (!frame_decoding_begin_in_memory(&decoding, d->context, work->source, work->record, d->buffer,
                                        u->largest_frame)) {
        fail(u, i, failure_decode);
        return;
    }
    const unsigned char *source = work->source;
    size_t written = 0;
    frame_step step;
    while ((step = frame_decoding_step(&decoding, &source)) == FRAME_STEP_MORE) {
        if (decoding.produced - written >= WRITE_CHUNK) {
            if (must_stop(u) || !write_piece_bytes(u, i, slot, work->file_offset + written, d->buffer + written,
                                                   decoding.produced - written)) {
                return;
            }
            written = decoding.produced;
        }
    }
    if (step != FRAME_STEP_DONE) {
        fail(u, i, failure_decode);
        return;
    }
    if (decoding.produced > written && !write_piece_bytes(u, i, slot, work->file_offset + written,
                                                          d->buffer + written, decoding.produced - written)) {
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
    if (d->unpacking->frames[i].record.kind == FRAME_KIND_ENTRIES) {
        decode_entries(i, d);
    } else {
        decode_piece(i, d);
    }
}

static bool make_decoder(frame_unpacking *u, decoder *d)
{
    ZeroMemory(&d->cursor, sizeof d->cursor);
    d->unpacking = u;
    d->context = ZSTD_createDCtx();
    d->buffer = (unsigned char *)malloc(u->largest_frame);
    return d->context != NULL && d->buffer != NULL;
}

static void free_decoder(decoder *d)
{
    close_folder_cursor(&d->cursor);
    ZSTD_freeDCtx(d->context);
    free(d->buffer);
}

static void take_frames(decoder *d)
{
    frame_unpacking *u = d->unpacking;
    while (!must_stop(u)) {
        LONG i = InterlockedIncrement(&u->next_frame) - 1;
        if (i >= (LONG)u->frame_count) {
            return;
        }
        decode_frame((uint32_t)i, d);
    }
}

static DWORD WINAPI unpacking_thread(void *unpacking)
{
    decoder d;
    if (make_decoder((frame_unpacking *)unpacking, &d)) {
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
static void lay_out_frames(frame_unpacking *u, const frame_index &index)
{
    u->frame_count = index.count;
    u->frames = (frame_work *)calloc(u->frame_count, sizeof *u->frames);
    u->slots = (open_file_slot *)calloc(u->frame_count, sizeof *u->slots);
    if (u->frames == NULL || u->slots == NULL) {
        payload_memory_failed();
    }
    const unsigned char *source = payload_stream.resource_data + index.first_frame_offset;
    uint32_t owner = 0;
    uint64_t offset = 0;  // in the open file
    for (uint32_t i = 0; i < u->frame_count; ++i) {
        frame_work *work = &u->frames[i];
        work->source = source;
        work->record = frame_record_at(index, i);
        source += work->record.compressed_size;
        if (work->record.content_size > u->largest_frame) {
            u->largest_frame = work->record.content_size;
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
static void close_open_files(frame_unpacking *u)
{
    for (uint32_t i = 0; i < u->frame_count; ++i) {
        if (u->slots[i].ready != 0) {
            u->slots[i].ready = 0;
            CloseHandle(u->slots[i].file);
        }
    }
}

// A stop event seen: the open files and the main thread's folder closed
// first, or the handler could not delete them (they share no deletion),
// then the main thread halts. Only once no other thread writes any more.
static void halt_if_stopped(frame_unpacking *u, decoder *own)
{
    if (stop_seen()) {
        close_open_files(u);
        if (own != NULL) {
            close_folder_cursor(&own->cursor);
        }
        halt_if_stopping(NULL);
    }
}

// The layout and what is left of the slots' paths: a cache start that goes
// on per run unpacks a second time.
static void free_layout(frame_unpacking *u)
{
    for (uint32_t i = 0; i < u->frame_count; ++i) {
        free(u->slots[i].path);
    }
    free(u->slots);
    free(u->frames);
}

// Ends the run for any failure but a full disk, which returns false with
// the sink's entry_path naming the file that did not fit.
static bool report_failure(frame_unpacking *u)
{
    if (u->failure == failure_decode) {
        payload_decode_failed();
    }
    if (u->failure == failure_name_too_long) {
        entry_name_past_buffer();
    }
    if (u->failure == failure_memory) {
        payload_memory_failed();
    }
    if (u->failure == failure_sink) {
        close_open_files(u);
        return report_sink_failure(u->sink, u->sink_failure, u->failure_code, u->failure_path);
    }
    return true;
}

static bool extract_framed_payload(entry_sink *sink, const frame_index &index)
{
    // Fresh for each unpacking (a cache start that cannot use its cache
    // unpacks a second time); the threads are done with it when this
    // returns. Zeroed is how a lock and a condition variable start.
    frame_unpacking unpacking;
    frame_unpacking *u = &unpacking;
    ZeroMemory(u, sizeof *u);
    u->sink = sink;
    u->next_frame = 1;
    u->failed_frame = UINT32_MAX;
    lay_out_frames(u, index);
    decoder own;
    if (!make_decoder(u, &own)) {
        payload_memory_failed();
    }
    // The first frame on this thread: its first entry makes the target
    // directory, so that it is this run's own and held before any thread
    // writes anything. A first frame with no entry is the end marker alone
    // and the only frame (frame_reader.h's rules).
    decode_frame(0, &own);
    halt_if_stopped(u, &own);
    if (!report_failure(u)) {
        free_decoder(&own);
        free_layout(u);
        return false;
    }
    if (u->frame_count > 1 && !cleanup_armed()) {
        payload_decode_failed();
    }

    unsigned threads = processors_to_use();
    unsigned by_memory = DECODE_MEMORY_BUDGET / (u->largest_frame + DECODER_STATE_SIZE);
    if (threads > by_memory) {
        threads = by_memory == 0 ? 1 : by_memory;
    }
    if (threads > u->frame_count - 1) {
        threads = u->frame_count - 1;
    }
    if (threads > THREAD_LIMIT) {
        threads = THREAD_LIMIT;
    }
    HANDLE workers[THREAD_LIMIT];
    unsigned started = 0;
    // The main thread is one of them.
    for (; started + 1 < threads; ++started) {
        workers[started] = CreateThread(NULL, 64 << 10, unpacking_thread, u, STACK_SIZE_PARAM_IS_A_RESERVATION,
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
    halt_if_stopped(u, NULL);
    if (!report_failure(u)) {
        free_layout(u);
        return false;
    }
    if (u->slots[0].first_file) {
        // All its pieces are in: held from here until the program starts.
        u->slots[0].ready = 0;
        hold_first_file(sink, u->slots[0].file);
    }
    free_layout(u);
    return true;
}

bool unpack_payload(entry_sink *sink)
{
    frame_index index;
    if (!read_own_frame_index(&index)) {
        return extract_payload(sink);
    }
    close_payload_stream();
    return extract_framed_payload(sink, index);
}
