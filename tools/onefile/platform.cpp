// The host and Windows halves of onefile's system calls; see platform.h.
#include "platform.h"

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

std::atomic<bool> interrupt_seen(false);

void on_interrupt(int)
{
    interrupt_seen = true;
}

// UTF-8 to code points; false on anything that is not UTF-8.
bool decode_utf8(const std::string& in, std::u32string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = in[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (extra > 0 && i + extra >= in.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = in[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out += (char32_t)cp;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string utf8_from_utf16(const std::u16string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool utf16_from_utf8(const std::string& in, std::u16string& out)
{
    std::u32string points;
    if (!decode_utf8(in, points))
        return false;
    out.clear();
    for (char32_t cp : points) {
        if (cp >= 0x10000) {
            out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return true;
}

#ifdef _WIN32

const wchar_t native_separator = L'\\';

bool utf16_from_native(const native_path& in, std::u16string& out)
{
    out.assign(in.begin(), in.end());
    return true;
}

bool native_from_utf16(const std::u16string& in, native_path& out)
{
    out.assign(in.begin(), in.end());
    return true;
}

std::string utf8_from_native(const native_path& in)
{
    return utf8_from_utf16(std::u16string(in.begin(), in.end()));
}

native_path native_from_argument(const char* argument_utf8)
{
    std::u16string units;
    if (!utf16_from_utf8(argument_utf8, units))
        return native_path();
    return native_path(units.begin(), units.end());
}

static std::string system_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, (wchar_t*)&buffer, 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return utf8_from_native(text) + " (error " + std::to_string(code) + ")";
}

// The "\\?\" form, so that trees deeper than MAX_PATH work.
static std::wstring extended(const native_path& path)
{
    std::wstring full = absolute_path(path);
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        return full;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

native_path absolute_path(const native_path& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(path.c_str(), (DWORD)full.size(), &full[0], nullptr);
        if (n == 0)
            return path;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n + 1);
    }
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

bool path_is_within(const native_path& inner, const native_path& outer)
{
    if (inner.size() < outer.size())
        return false;
    if (CompareStringOrdinal(inner.data(), (int)outer.size(), outer.data(), (int)outer.size(), TRUE) != CSTR_EQUAL)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == L'\\' || outer.back() == L'\\';
}

// A reparse point that is no directory: a link to a file is packed as the
// file it leads to, as on POSIX; a dangling link, a link to a device or
// pipe, and whatever cannot be opened stay "other" and are refused.
static item_kind followed_kind(const std::wstring& path, uint64_t& size)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return item_kind::other;
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                   !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    CloseHandle(h);
    if (!regular)
        return item_kind::other;
    size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    return item_kind::regular;
}

bool list_directory(const native_path& path, std::vector<dir_item>& items, std::string& error)
{
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW((extended(path) + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        error = system_text(code);
        return false;
    }
    for (;;) {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            item_kind kind = item_kind::regular;
            uint64_t size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
            bool link = false;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                kind = item_kind::link_to_directory;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                link = (kind = followed_kind(extended(path) + L"\\" + name, size)) == item_kind::regular;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                kind = item_kind::directory;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
                kind = item_kind::other;
            items.push_back({name, kind, size, link});
        }
        if (!FindNextFileW(h, &data)) {
            DWORD code = GetLastError();
            FindClose(h);
            if (code == ERROR_NO_MORE_FILES)
                return true;
            error = system_text(code);
            return false;
        }
    }
}

bool final_path(const native_path& path, native_path& resolved, std::string& error)
{
    HANDLE h = CreateFileW(extended(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_text(GetLastError());
        return false;
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &name[0], (DWORD)name.size(), FILE_NAME_NORMALIZED);
    if (n >= name.size()) {
        name.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, &name[0], (DWORD)name.size(), FILE_NAME_NORMALIZED);
    }
    DWORD code = GetLastError();
    CloseHandle(h);
    if (n == 0 || n >= name.size()) {
        error = system_text(code);
        return false;
    }
    name.resize(n);
    resolved = name;
    return true;
}

bool path_kind(const native_path& path, item_kind& kind, std::string& error)
{
    DWORD attributes = GetFileAttributesW(extended(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = system_text(GetLastError());
        return false;
    }
    kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? item_kind::directory : item_kind::regular;
    return true;
}

bool make_directory(const native_path& path, std::string& error)
{
    if (CreateDirectoryW(extended(path).c_str(), nullptr) || is_directory(path))
        return true;
    error = system_text(GetLastError());
    return false;
}

bool is_directory(const native_path& path)
{
    DWORD attributes = GetFileAttributesW(extended(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static FILE* open_handle(const native_path& path, DWORD access, DWORD disposition, std::string& error)
{
    HANDLE h = CreateFileW(extended(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_text(GetLastError());
        return nullptr;
    }
    int fd = _open_osfhandle((intptr_t)h, access == GENERIC_READ ? _O_RDONLY | _O_BINARY : _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        error = "cannot open a stream";
        return nullptr;
    }
    FILE* f = _fdopen(fd, access == GENERIC_READ ? "rb" : "w+b");
    if (!f) {
        _close(fd);
        error = "cannot open a stream";
    }
    return f;
}

FILE* open_for_reading(const native_path& path, std::string& error)
{
    return open_handle(path, GENERIC_READ, OPEN_EXISTING, error);
}

FILE* open_new_file(const native_path& path, std::string& error, bool)
{
    return open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, error);
}

bool file_is_regular(FILE* file)
{
    return GetFileType((HANDLE)_get_osfhandle(_fileno(file))) == FILE_TYPE_DISK;
}

bool seek_file(FILE* file, uint64_t offset)
{
    return _fseeki64(file, (long long)offset, SEEK_SET) == 0;
}

const unsigned char* map_file(FILE* file, uint64_t size, std::string& error)
{
    HANDLE mapping = size == 0 ? nullptr
                               : CreateFileMappingW((HANDLE)_get_osfhandle(_fileno(file)), nullptr, PAGE_READONLY, 0, 0,
                                                    nullptr);
    if (!mapping) {
        error = size == 0 ? "empty file" : system_text(GetLastError());
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view)
        error = system_text(GetLastError());
    CloseHandle(mapping);  // the view keeps the mapping
    return (const unsigned char*)view;
}

void unmap_file(const unsigned char* data, uint64_t)
{
    if (data)
        UnmapViewOfFile(data);
}

bool replace_file(const native_path& from, const native_path& to, std::string& error)
{
    if (MoveFileExW(extended(from).c_str(), extended(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    error = system_text(GetLastError());
    return false;
}

void remove_file(const native_path& path)
{
    DeleteFileW(extended(path).c_str());
}

bool stderr_is_terminal()
{
    return _isatty(2) != 0;
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

#else

const char native_separator = '/';

bool utf16_from_native(const native_path& in, std::u16string& out)
{
    return utf16_from_utf8(in, out);
}

bool native_from_utf16(const std::u16string& in, native_path& out)
{
    for (size_t i = 0; i < in.size(); ++i) {
        bool high = in[i] >= 0xD800 && in[i] <= 0xDBFF, low = in[i] >= 0xDC00 && in[i] <= 0xDFFF;
        if (low || (high && (i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)))
            return false;
        if (high)
            ++i;
    }
    out = utf8_from_utf16(in);
    return true;
}

std::string utf8_from_native(const native_path& in)
{
    return in;
}

native_path native_from_argument(const char* argument_utf8)
{
    return argument_utf8;
}

static std::string errno_text(int code)
{
    return std::string(strerror(code));
}

native_path absolute_path(const native_path& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here))
            full = std::string(here) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

bool path_is_within(const native_path& inner, const native_path& outer)
{
    if (inner.compare(0, outer.size(), outer) != 0)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == '/' || outer == "/";
}

bool list_directory(const native_path& path, std::vector<dir_item>& items, std::string& error)
{
    DIR* d = opendir(path.c_str());
    if (!d) {
        error = errno_text(errno);
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            int code = errno;
            closedir(d);
            if (code != 0) {
                error = errno_text(code);
                return false;
            }
            return true;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = path + "/" + name;
        struct stat own, target;
        if (lstat(full.c_str(), &own) != 0) {
            error = full + ": " + errno_text(errno);
            closedir(d);
            return false;
        }
        item_kind kind = item_kind::other;
        uint64_t size = 0;
        bool link = false;
        if (S_ISLNK(own.st_mode)) {
            // A link to a file is packed as that file; a link to a
            // directory is refused rather than followed out of the tree.
            if (stat(full.c_str(), &target) == 0) {
                if (S_ISDIR(target.st_mode))
                    kind = item_kind::link_to_directory;
                else if (S_ISREG(target.st_mode)) {
                    kind = item_kind::regular;
                    size = (uint64_t)target.st_size;
                    link = true;
                }
            }
        } else if (S_ISDIR(own.st_mode)) {
            kind = item_kind::directory;
        } else if (S_ISREG(own.st_mode)) {
            kind = item_kind::regular;
            size = (uint64_t)own.st_size;
        }
        items.push_back({name, kind, size, link});
    }
}

bool final_path(const native_path& path, native_path& resolved, std::string& error)
{
    char* full = realpath(path.c_str(), nullptr);
    if (!full) {
        error = errno_text(errno);
        return false;
    }
    resolved = full;
    free(full);
    return true;
}

bool path_kind(const native_path& path, item_kind& kind, std::string& error)
{
    struct stat s;
    if (stat(path.c_str(), &s) != 0) {
        error = errno_text(errno);
        return false;
    }
    kind = S_ISDIR(s.st_mode) ? item_kind::directory : S_ISREG(s.st_mode) ? item_kind::regular : item_kind::other;
    return true;
}

bool make_directory(const native_path& path, std::string& error)
{
    if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path)))
        return true;
    error = errno_text(errno);
    return false;
}

bool is_directory(const native_path& path)
{
    struct stat s;
    return lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

FILE* open_for_reading(const native_path& path, std::string& error)
{
    // Non-blocking, so that a FIFO in the tree cannot hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(errno);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = errno_text(errno);
        close(fd);
    }
    return f;
}

FILE* open_new_file(const native_path& path, std::string& error, bool executable)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd < 0) {
        error = errno_text(errno);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
        error = errno_text(errno);
        close(fd);
    }
    return f;
}

bool file_is_regular(FILE* file)
{
    struct stat s;
    return fstat(fileno(file), &s) == 0 && S_ISREG(s.st_mode);
}

bool seek_file(FILE* file, uint64_t offset)
{
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
}

const unsigned char* map_file(FILE* file, uint64_t size, std::string& error)
{
    if (size == 0 || size != (size_t)size) {
        error = "empty file";
        return nullptr;
    }
    void* view = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
    if (view == MAP_FAILED) {
        error = errno_text(errno);
        return nullptr;
    }
    return (const unsigned char*)view;
}

void unmap_file(const unsigned char* data, uint64_t size)
{
    if (data)
        munmap(const_cast<unsigned char*>(data), (size_t)size);
}

bool replace_file(const native_path& from, const native_path& to, std::string& error)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno_text(errno);
    return false;
}

void remove_file(const native_path& path)
{
    unlink(path.c_str());
}

bool stderr_is_terminal()
{
    return isatty(2) != 0;
}

unsigned long process_id()
{
    return (unsigned long)getpid();
}

#endif

unsigned processor_count()
{
#ifndef _WIN32
    // The processors this process may run on (taskset, a cpuset): workers
    // beyond them only cost memory.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return (unsigned)CPU_COUNT(&allowed);
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void watch_for_interrupt()
{
    signal(SIGINT, on_interrupt);
#ifdef SIGTERM
    signal(SIGTERM, on_interrupt);
#endif
}

bool interrupted()
{
    return interrupt_seen;
}
