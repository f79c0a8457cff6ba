// File extraction; see extract.h.
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "payload/entry_reader.h"
#include "launcher/report.h"
#include "launcher/stop_state.h"

#include <windows.h>
#include <stdint.h>

static unsigned char copy_buffer[COPY_BUFFER_SIZE];
static entry_reader reader;
// The folder below the target that the last file went into (create_below.h).
static folder_cursor cursor;

// A stop point: the folder let go first, so that the handler can delete it.
static void halt_point(HANDLE open_file)
{
    if (stop_seen()) {
        close_folder_cursor(&cursor);
        halt_if_stopping(open_file);
    }
}


bool extract_payload(entry_sink *sink)
{
    entry_reader_start(&reader);
    const unsigned char *input = NULL, *content = NULL;
    size_t input_size = 0, content_size = 0;
    HANDLE file = NULL;
    bool first = false;  // the entry being written is the first
    wchar_t path[ENTRY_PATH_CAPACITY];
    for (;;) {
        switch (entry_reader_step(&reader, &input, &input_size, &content, &content_size)) {
        case ENTRY_STEP_MORE: {
            // Just what the next step needs, so nothing is decoded past the
            // end marker before the frame's own end is checked.
            uint64_t wanted = entry_reader_wanted(&reader);
            size_t chunk = wanted > COPY_BUFFER_SIZE ? COPY_BUFFER_SIZE : (size_t)wanted;
            halt_point(file);
            read_payload_bytes(copy_buffer, chunk);
            input = copy_buffer;
            input_size = chunk;
            break;
        }
        case ENTRY_STEP_NAME:
            break;
        case ENTRY_STEP_SIZE: {
            if (reader.size > payload_bytes_possible()) {
                payload_decode_failed();  // damaged, not too large for the disk
            }
            halt_point(NULL);
            // The target directory comes with the first entry.
            first = !cleanup_armed();
            sink_result opened =
                open_entry(sink, &cursor, reader.name, reader.name_length, reader.size, first, path, &file);
            if (opened != sink_done) {
                file = NULL;
                close_folder_cursor(&cursor);  // before a halt, too
                return report_sink_failure(sink, opened, 0, path);
            }
            break;
        }
        case ENTRY_STEP_CONTENT: {
            DWORD error = 0;
            sink_result result = write_entry(file, content, content_size, &error);
            if (result != sink_done) {
                CloseHandle(file);  // so that the clean-up can delete it
                close_folder_cursor(&cursor);
                return report_sink_failure(sink, result, error, path);
            }
            break;
        }
        case ENTRY_STEP_FILE_END:
            close_entry(sink, file, first);
            file = NULL;
            break;
        case ENTRY_STEP_END:
            finish_payload_stream();
            // Let go before the directory is handed on, moved or deleted.
            close_folder_cursor(&cursor);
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
