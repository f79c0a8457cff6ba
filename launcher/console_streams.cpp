// Console set-up; see console_streams.h.
#include "launcher/console_streams.h"

#include <windows.h>
#include <io.h>
#include <stdio.h>

static void connect_output_stream(FILE *stream, DWORD std_handle, bool unconnected,
                                  SECURITY_ATTRIBUTES *inheritable)
{
    if (unconnected) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, inheritable,
                                     OPEN_EXISTING, 0, NULL);
        // A stream that cannot be reopened keeps the state it had; only a
        // reopened one is configured.
        FILE *reopened = _wfreopen(L"CONOUT$", L"wb", stream);
        if (reopened != NULL) {
            setvbuf(reopened, NULL, _IONBF, 0);
        }
        SetStdHandle(std_handle, console);
    } else {
        setvbuf(stream, NULL, _IONBF, 0);
        SetStdHandle(std_handle, (HANDLE)_get_osfhandle(_fileno(stream)));
    }
}

// A stream with nothing behind it: the runtime shows that by a negative
// descriptor, or (msvcrt in a GUI program) by a descriptor without a handle.
static bool stream_unconnected(FILE *stream)
{
    int descriptor = _fileno(stream);
    if (descriptor < 0) {
        return true;
    }
    intptr_t handle = _get_osfhandle(descriptor);
    return handle == -1 || handle == -2;
}

void setup_console_streams(void)
{
    bool input_unconnected = false;
    bool output_unconnected = false;
    bool error_unconnected = false;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        input_unconnected = stream_unconnected(stdin);
        output_unconnected = stream_unconnected(stdout);
        error_unconnected = stream_unconnected(stderr);
    }

    SECURITY_ATTRIBUTES inheritable;
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = NULL;
    inheritable.bInheritHandle = TRUE;

    connect_output_stream(stdout, STD_OUTPUT_HANDLE, output_unconnected, &inheritable);
    connect_output_stream(stderr, STD_ERROR_HANDLE, error_unconnected, &inheritable);

    if (input_unconnected) {
        HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                     OPEN_EXISTING, 0, NULL);
        DWORD mode = 0;
        GetConsoleMode(console, &mode);
        // ENABLE_AUTO_POSITION (0x100) set: input stays as it was.
        if ((mode & 0x100) == 0) {
            _wfreopen(L"CONIN$", L"rb", stdin);
            SetStdHandle(STD_INPUT_HANDLE, console);
        }
    } else {
        SetStdHandle(STD_INPUT_HANDLE, (HANDLE)_get_osfhandle(_fileno(stdin)));
    }
}

// msvcrt's FILE is public and fixed: setvbuf(_IONBF) points the stream at
// its one-character buffer and sets _IONBF; the runtime starts a stream with
// neither, and only then chooses its buffering by what the handle is. No
// call of the runtime undoes setvbuf, so the fields are set back directly.
static void restore_initial_buffering(FILE *stream)
{
    _lock_file(stream);
    fflush(stream);
    if ((stream->_flag & _IONBF) != 0 && stream->_base == (char *)&stream->_charbuf) {
        stream->_flag &= ~_IONBF;
        stream->_base = NULL;
        stream->_ptr = NULL;
        stream->_cnt = 0;
        stream->_bufsiz = 0;
    }
    _unlock_file(stream);
}

void hand_streams_to_application(void)
{
    restore_initial_buffering(stdout);
    restore_initial_buffering(stderr);
}
