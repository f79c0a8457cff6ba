// The directory extract writes into; see output_tree.h.
#include "output_tree.h"

#include <cerrno>
#include <cstring>

// A directory that holds something stays as it was: extract neither mixes
// into it nor, as it did not make it, removes it.
static bool refuse_full_tree(output_tree& tree, std::string& error)
{
    error = "is not empty; extract writes only into a new or empty directory";
    tree.created = false;
    close_output_tree(tree);
    return false;
}

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#include <io.h>
#include <fcntl.h>

namespace {

// ntdll's two calls, found in the ntdll that every process has loaded, so
// that onefile.exe imports nothing beyond KERNEL32 and msvcrt.
typedef NTSTATUS(NTAPI* create_file_call)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI* query_directory_call)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

FARPROC ntdll_call(const char* name)
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
}

NTSTATUS nt_create_file(PHANDLE h, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                        PLARGE_INTEGER size, ULONG file_attributes, ULONG share, ULONG disposition, ULONG options,
                        PVOID ea, ULONG ea_length)
{
    static auto call = (create_file_call)(void*)ntdll_call("NtCreateFile");
    return call(h, access, attributes, io, size, file_attributes, share, disposition, options, ea, ea_length);
}

NTSTATUS nt_query_directory_file(HANDLE h, HANDLE event, PVOID apc, PVOID context, PIO_STATUS_BLOCK io, PVOID buffer,
                                 ULONG length, FILE_INFORMATION_CLASS kind, BOOLEAN single, PUNICODE_STRING mask,
                                 BOOLEAN restart)
{
    static auto call = (query_directory_call)(void*)ntdll_call("NtQueryDirectoryFile");
    return call(h, event, apc, context, io, buffer, length, kind, single, mask, restart);
}

const ULONG open_reparse_point = 0x00200000, directory_file = 0x1, non_directory_file = 0x40,
            synchronous_io = 0x20;
const ULONG file_create = 2, file_open = 1, file_open_if = 3;

std::string nt_text(NTSTATUS status)
{
    char text[64];
    snprintf(text, sizeof text, "NTSTATUS 0x%08lX", (unsigned long)status);
    return text;
}

// One component below `root`, opened as itself when it is a reparse point.
HANDLE open_entry(HANDLE root, const native_path& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                  std::string& error)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = text.MaximumLength = (USHORT)(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = nt_create_file(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                   options | open_reparse_point | synchronous_io, nullptr, 0);
    if (status < 0) {
        error = nt_text(status);
        return nullptr;
    }
    return h;
}

bool is_reparse_point(HANDLE h, bool& directory)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return true;  // unknown: taken for a link, never entered
    directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// One component below `root`, never through a reparse point.
HANDLE open_relative(HANDLE root, const native_path& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                     std::string& error)
{
    HANDLE h = open_entry(root, name, access, disposition, options, error);
    bool directory = false;
    if (h && is_reparse_point(h, directory)) {
        CloseHandle(h);
        error = "is a link or junction";
        return nullptr;
    }
    return h;
}

// The names in an open directory, "." and ".." left out.
std::vector<std::wstring> names_in(HANDLE directory)
{
    struct names_record {
        ULONG next, index, length;
        WCHAR name[1];
    };
    std::vector<std::wstring> names;
    std::vector<ULONGLONG> buffer(8192);
    // A handle of its own: Wine keeps a handle's first listing, restarts
    // included, so a listing through the held handle misses what came later.
    std::string error;
    HANDLE fresh = open_entry(directory, L"", FILE_LIST_DIRECTORY, file_open, directory_file, error);
    if (!fresh)
        return names;
    for (;;) {
        IO_STATUS_BLOCK io;
        if (nt_query_directory_file(fresh, nullptr, nullptr, nullptr, &io, buffer.data(),
                                 (ULONG)(buffer.size() * sizeof buffer[0]), FileNamesInformation, FALSE, nullptr,
                                 FALSE) < 0) {
            CloseHandle(fresh);
            return names;
        }
        for (size_t at = 0;;) {
            auto* e = reinterpret_cast<const names_record*>(reinterpret_cast<const char*>(buffer.data()) + at);
            std::wstring name(e->name, e->length / sizeof(WCHAR));
            if (name != L"." && name != L"..")
                names.push_back(name);
            if (e->next == 0)
                break;
            at += e->next;
        }
    }
}

void empty_below(HANDLE directory)
{
    for (const std::wstring& name : names_in(directory)) {
        std::string error;
        HANDLE h = open_entry(directory, name, DELETE | FILE_LIST_DIRECTORY, file_open, 0, error);
        if (!h)
            continue;
        bool is_directory = false;
        if (!is_reparse_point(h, is_directory) && is_directory)
            empty_below(h);  // a link is deleted as itself, never entered
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(h);
    }
}

}  // namespace

bool open_output_tree(const native_path& path, output_tree& tree, std::string& error)
{
    tree.path = path;
    tree.created = CreateDirectoryW(path.c_str(), nullptr) != 0;
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open the directory";
        return false;
    }
    bool is_directory = false;
    if (is_reparse_point(h, is_directory) || !is_directory) {
        CloseHandle(h);
        error = "is a link or not a directory; extract writes only into a plain directory";
        return false;
    }
    tree.directory = h;
    if (!names_in(h).empty()) {
        return refuse_full_tree(tree, error);
    }
    return true;
}

FILE* create_output_file(output_tree& tree, const std::vector<native_path>& components, std::string& error)
{
    HANDLE at = (HANDLE)tree.directory;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        HANDLE next = open_relative(at, components[i], FILE_LIST_DIRECTORY | FILE_TRAVERSE, file_open_if,
                                    directory_file, error);
        if (at != tree.directory)
            CloseHandle(at);
        if (!next)
            return nullptr;
        at = next;
    }
    HANDLE h = open_relative(at, components.back(), GENERIC_WRITE, file_create, non_directory_file, error);
    if (at != tree.directory)
        CloseHandle(at);
    if (!h)
        return nullptr;
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!f) {
        fd < 0 ? (void)CloseHandle(h) : (void)_close(fd);
        error = "cannot open a stream";
    }
    return f;
}

bool output_free_bytes(const output_tree& tree, uint64_t& bytes)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(tree.path.c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

void discard_output_tree(output_tree& tree)
{
    if (!tree.directory)
        return;
    empty_below((HANDLE)tree.directory);
    if (tree.created) {
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle((HANDLE)tree.directory, FileDispositionInfo, &gone, sizeof gone);
    }
    close_output_tree(tree);
}

void close_output_tree(output_tree& tree)
{
    if (tree.directory)
        CloseHandle((HANDLE)tree.directory);
    tree.directory = nullptr;
}

#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string errno_text(int code)
{
    return strerror(code);
}

// Everything below the open directory `fd`, links removed as links.
void empty_below(int fd)
{
    int listing = dup(fd);
    DIR* d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        if (listing >= 0)
            close(listing);
        return;
    }
    rewinddir(d);  // the copy shares the position of every earlier listing
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string& name : names) {
        if (unlinkat(fd, name.c_str(), 0) == 0)
            continue;
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            empty_below(sub);
            close(sub);
        }
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

bool open_output_tree(const native_path& path, output_tree& tree, std::string& error)
{
    // The last component decides: "DIR/" and "DIR/." would resolve a link
    // DIR before O_NOFOLLOW could see it, so they are read as "DIR".
    std::string trimmed = path;
    for (;;) {
        if (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        else if (trimmed.size() > 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0)
            trimmed.resize(trimmed.size() - 2);
        else
            break;
    }
    size_t slash = trimmed.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    tree.path = path;
    tree.last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (tree.last == ".." || tree.last == "." || tree.last.empty() || trimmed == "/") {
        error = "names no directory of its own (give DIR by its own name)";
        return false;
    }
    tree.parent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tree.parent < 0) {
        error = "cannot open the directory's parent: " + errno_text(errno);
        return false;
    }
    tree.created = mkdirat(tree.parent, tree.last.c_str(), 0777) == 0;
    tree.directory = openat(tree.parent, tree.last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (tree.directory < 0) {
        error = errno == ELOOP || errno == ENOTDIR
                    ? "is a link or not a directory; extract writes only into a plain directory"
                    : "cannot open the directory: " + errno_text(errno);
        close_output_tree(tree);
        return false;
    }
    int listing = dup(tree.directory);
    DIR* d = listing < 0 ? nullptr : fdopendir(listing);
    bool empty = d != nullptr;
    if (d)
        rewinddir(d);
    while (d && empty) {
        dirent* e = readdir(d);
        if (!e)
            break;
        empty = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
    }
    if (d)
        closedir(d);
    if (!empty) {
        return refuse_full_tree(tree, error);
    }
    return true;
}

FILE* create_output_file(output_tree& tree, const std::vector<native_path>& components, std::string& error)
{
    int at = tree.directory;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const char* name = components[i].c_str();
        if (mkdirat(at, name, 0777) != 0 && errno != EEXIST)
            error = "cannot create directory '" + components[i] + "': " + errno_text(errno);
        int next = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && error.empty())
            error = "'" + components[i] + "' is not a plain directory: " + errno_text(errno);
        if (at != tree.directory)
            close(at);
        if (next < 0)
            return nullptr;
        error.clear();
        at = next;
    }
    int fd = openat(at, components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        error = "cannot create: " + errno_text(errno);
    if (at != tree.directory)
        close(at);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        error = "cannot create: " + errno_text(errno);
        close(fd);
    }
    return f;
}

bool output_free_bytes(const output_tree& tree, uint64_t& bytes)
{
    struct statvfs s;
    if (fstatvfs(tree.directory, &s) != 0)
        return false;
    bytes = (uint64_t)s.f_bavail * s.f_frsize;
    return true;
}

void discard_output_tree(output_tree& tree)
{
    if (tree.directory < 0)
        return;
    empty_below(tree.directory);
    if (tree.created)
        unlinkat(tree.parent, tree.last.c_str(), AT_REMOVEDIR);
    close_output_tree(tree);
}

void close_output_tree(output_tree& tree)
{
    if (tree.directory >= 0)
        close(tree.directory);
    if (tree.parent >= 0)
        close(tree.parent);
    tree.directory = tree.parent = -1;
}

#endif
