// The floor of unpacking: linked, like a launcher, with a payload as
// resource 27 of its own executable, it does only the work that no
// launcher can avoid, in one process with no role decision and no child.
//   bench_floor.exe unpack <directory> <result file>
//       decompress the frame through a 131072-byte window and write every
//       entry below <directory> (which must not exist) in chunks of at most
//       32768 bytes, each directory made once
//   bench_floor.exe decode <result file>
//       decompress the frame into the window and discard it
// Result lines: entered (stamp at wWinMain), done (stamp after the last
// file was closed or the last byte decoded), bytes, files, the decoder's
// own figures (dstream_estimate for a 2^27 window, dstream_size after the
// first step) and the process's own figures with the prefix "floor_".
#define ZSTD_STATIC_LINKING_ONLY
#include "bench_clock.h"
#include <zstd.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <string>
#include <unordered_set>

static const size_t window_size = 131072;
static const size_t chunk_size = 32768;

static ZSTD_DCtx *context;
static ZSTD_inBuffer input;
static unsigned char *window;
static size_t window_fill, window_pos;
static bool last_step_filled;
static unsigned long long decoded_bytes;
static size_t dstream_size;

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "bench_floor: %s\n", what);
    exit(2);
}

// One decompression step into the whole window; true at the frame's end.
static bool refill(void)
{
    if (input.pos >= input.size && !last_step_filled) {
        fail("payload ended early");
    }
    ZSTD_outBuffer output = {window, window_size, 0};
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) {
        fail(ZSTD_getErrorName(result));
    }
    if (dstream_size == 0) {
        dstream_size = ZSTD_sizeof_DStream(context);
    }
    last_step_filled = output.pos == window_size;
    window_fill = output.pos;
    window_pos = 0;
    decoded_bytes += output.pos;
    return result == 0;
}

// Delivers count bytes: straight out of the window when they lie in it,
// otherwise gathered into the caller's buffer.
static const unsigned char *take(unsigned char *buffer, size_t count)
{
    while (window_pos == window_fill) {
        refill();
    }
    if (window_fill - window_pos >= count) {
        const unsigned char *bytes = window + window_pos;
        window_pos += count;
        return bytes;
    }
    size_t done = 0;
    while (done < count) {
        while (window_pos == window_fill) {
            refill();
        }
        size_t n = window_fill - window_pos;
        if (n > count - done) {
            n = count - done;
        }
        memcpy(buffer + done, window + window_pos, n);
        window_pos += n;
        done += n;
    }
    return buffer;
}

static void open_stream(void)
{
    HRSRC resource = FindResourceA(NULL, MAKEINTRESOURCEA(27), (LPCSTR)RT_RCDATA);
    if (resource == NULL) {
        fail("no resource 27");
    }
    const unsigned char *data = (const unsigned char *)LockResource(LoadResource(NULL, resource));
    DWORD size = SizeofResource(NULL, resource);
    if (data == NULL || size < 3 || memcmp(data, "ZEV", 3) != 0) {
        fail("no payload header");
    }
    input.src = data + 3;
    input.size = size - 3;
    input.pos = 0;
    window = (unsigned char *)malloc(window_size);
    context = ZSTD_createDCtx();
    if (window == NULL || context == NULL) {
        fail("out of memory");
    }
}

static std::unordered_set<std::wstring> made_directories;

static void make_directory(const std::wstring &path)
{
    if (made_directories.count(path) != 0) {
        return;
    }
    if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos || cut < 3) {
            fail("cannot make a directory");
        }
        make_directory(path.substr(0, cut));
        if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("cannot make a directory");
        }
    }
    made_directories.insert(path);
}

static unsigned long long unpack(const wchar_t *directory)
{
    static unsigned char buffer[chunk_size];
    std::wstring root = directory;
    make_directory(root);
    unsigned long long files = 0;
    std::wstring name;
    for (;;) {
        name.clear();
        for (;;) {
            const unsigned char *unit = take(buffer, 2);
            wchar_t c = (wchar_t)(unit[0] | (unit[1] << 8));
            if (c == 0) {
                break;
            }
            name.push_back(c);
        }
        if (name.empty()) {
            return files;
        }
        const unsigned char *size_bytes = take(buffer, 8);
        unsigned long long size = 0;
        for (int i = 7; i >= 0; --i) {
            size = (size << 8) | size_bytes[i];
        }
        std::wstring path = root + L"\\" + name;
        size_t cut = path.rfind(L'\\');
        make_directory(path.substr(0, cut));
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fail("cannot open a file");
        }
        while (size > 0) {
            size_t chunk = size > chunk_size ? chunk_size : (size_t)size;
            const unsigned char *bytes = take(buffer, chunk);
            DWORD written;
            if (!WriteFile(file, bytes, (DWORD)chunk, &written, NULL)) {
                fail("cannot write a file");
            }
            size -= chunk;
        }
        CloseHandle(file);
        ++files;
    }
}

// The trailer behind the frame is not decoded: stop at the frame's end.
static void decode(void)
{
    while (!refill()) {
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    unsigned long long entered = bench_now();
    bool unpacking = __argc == 4 && wcscmp(__wargv[1], L"unpack") == 0;
    bool decoding = __argc == 3 && wcscmp(__wargv[1], L"decode") == 0;
    if (!unpacking && !decoding) {
        fail("usage: bench_floor unpack <directory> <result file> | decode <result file>");
    }
    open_stream();
    unsigned long long files = 0;
    if (unpacking) {
        files = unpack(__wargv[2]);
    } else {
        decode();
    }
    unsigned long long done = bench_now();
    static bench_report report;
    bench_add(report, "entered=%llu\ndone=%llu\nbytes=%llu\nfiles=%llu\n", entered, done, decoded_bytes, files);
    bench_add(report, "dstream_estimate=%llu\ndstream_size=%llu\n",
              (unsigned long long)ZSTD_estimateDStreamSize((size_t)1 << 27), (unsigned long long)dstream_size);
    bench_add_own_process(report, "floor_");
    ZSTD_freeDCtx(context);
    free(window);
    bench_write(report, __wargv[__argc - 1]);
    return 0;
}
