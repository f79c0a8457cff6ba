// Runs the launcher's parent-role extraction on payloads given as files, each
// in a process of its own, and records how every run ended.
//
//   fuzz_runner.exe --case PAYLOAD TARGET
//     Reads PAYLOAD into read-only memory that ends at an inaccessible page,
//     as if it were resource 27 (an empty payload still has an address, as a
//     found resource of size 0 would), expands TARGET (a path template) into
//     target_dir, opens the stream and extracts as the parent role does,
//     without starting a child. On success prints "extracted", then
//     "extract_ms\t<ms>" (the time until extraction ended, which the listing
//     does not count), then one line per file or directory below target_dir:
//     "file\t<relative path>\t<size>\t<sha-256 hex>" or "dir\t<relative path>"
//     (UTF-8), and exits 0. Every failure ends the way the launcher ends it.
//
//   fuzz_runner.exe --batch LIST RESULTS SANDBOX
//     LIST holds one case per line: "<id>\t<payload>\t<target dir>\t<stdout
//     file>\t<stderr file>[\t<template>]". Each case runs as "--case" with
//     the template (default: the target dir itself) in a child process,
//     bounded by ONEFILE_FUZZ_TIMEOUT_MS (default 20000, then it is killed).
//     Cases see SANDBOX\tmp as their TEMP and TMP: the shared Temp directory
//     holds other programs' files, this one must stay empty. After each case
//     the runner walks SANDBOX: everything there except the directories on
//     the way to the case's target dir (and that dir's own tree) is a stray
//     write; it is recorded and removed, and the target dir is removed too.
//     RESULTS gets per case "case\t<id>\t<exit code>\t<ms>\t<hung 0|1>" and,
//     before it, one "stray\t<id>\t<path>" line per finding. Exit code 0
//     when the batch ran, 2 on a usage or I/O problem. A case that cannot be
//     started at all is recorded with exit code 122. Before each case the
//     runner writes "fuzz_runner: case\t<id>" on its own error output, where
//     Wine also writes the debug strings of the case process (see
//     tests/e2e/debug_channel.py).
#include "launcher/console_streams.h"
#include "paths/path_template.h"
#include "payload/extract.h"
#include "payload/payload_stream.h"

#include <windows.h>
#include <wincrypt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

static void put_utf8(FILE *stream, const std::wstring &text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string buffer(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &buffer[0], length, NULL, NULL);
    }
    fwrite(buffer.data(), 1, buffer.size(), stream);
}

static std::wstring from_utf8(const std::string &text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0);
    std::wstring wide(length > 0 ? (size_t)length : 0, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide[0], length);
    }
    return wide;
}

// The "\\?\" form, so that the walks reach names of any length and names
// that the plain form would reinterpret (trailing dots, device names).
static std::wstring long_form(const std::wstring &path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
        return path;
    }
    return L"\\\\?\\" + path;
}

static bool is_dot_entry(const WIN32_FIND_DATAW &found)
{
    return wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0;
}

// SHA-256 of a file as lower-case hex, and its size; empty text when the file
// cannot be read.
static std::string file_digest(const std::wstring &path, uint64_t *size)
{
    *size = 0;
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return "";
    }
    // One provider for the whole listing: acquiring it is the slow part.
    static HCRYPTPROV provider = 0;
    if (provider == 0 && !CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        provider = 0;
    }
    HCRYPTHASH hash = 0;
    std::string hex;
    if (provider != 0 && CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        static unsigned char buffer[65536];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
            CryptHashData(hash, buffer, got, 0);
            *size += got;
        }
        unsigned char digest[32];
        DWORD digest_size = sizeof digest;
        if (CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0)) {
            char text[3];
            for (DWORD i = 0; i < digest_size; ++i) {
                snprintf(text, sizeof text, "%02x", digest[i]);
                hex += text;
            }
        }
    }
    if (hash != 0) {
        CryptDestroyHash(hash);
    }
    CloseHandle(file);
    return hex;
}

static void print_tree(const std::wstring &root, const std::wstring &relative)
{
    std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(long_form(directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> subdirectories;
    do {
        if (is_dot_entry(found)) {
            continue;
        }
        std::wstring name = relative.empty() ? found.cFileName : relative + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            fputs("dir\t", stdout);
            put_utf8(stdout, name);
            fputs("\n", stdout);
            subdirectories.push_back(name);
        } else {
            uint64_t size = 0;
            std::string digest = file_digest(root + L"\\" + name, &size);
            fputs("file\t", stdout);
            put_utf8(stdout, name);
            printf("\t%llu\t%s\n", (unsigned long long)size, digest.c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring &name : subdirectories) {
        print_tree(root, name);
    }
}

static int run_case(const wchar_t *payload_file, const wchar_t *target_template)
{
    ULONGLONG began = GetTickCount64();
    setup_console_streams();
    HANDLE file = CreateFileW(payload_file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "fuzz_runner: cannot read %ls (%lu)\n", payload_file, GetLastError());
        return 120;
    }
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    // The payload ends where an inaccessible page begins, and its own pages
    // are read-only like a mapped resource: reading past its end or writing
    // into it ends the case with an access violation instead of going unseen.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    SIZE_T length = (SIZE_T)size.QuadPart, page = system.dwPageSize;
    SIZE_T span = length == 0 ? page : (length + page - 1) / page * page;
    unsigned char *base = (unsigned char *)VirtualAlloc(NULL, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    unsigned char *data = base == NULL ? NULL : base + span - length;
    DWORD got = 0, old_protection = 0;
    if (data == NULL || (length > 0 && (!ReadFile(file, data, (DWORD)length, &got, NULL) || got != length)) ||
        !VirtualProtect(base, span, PAGE_READONLY, &old_protection) ||
        !VirtualProtect(base + span, page, PAGE_NOACCESS, &old_protection)) {
        fprintf(stderr, "fuzz_runner: cannot read %ls (%lu)\n", payload_file, GetLastError());
        return 120;
    }
    CloseHandle(file);

    payload_stream.resource_data = data;
    payload_stream.resource_size = (uint64_t)size.QuadPart;
    static wchar_t target_dir[TARGET_DIR_CAPACITY];
    if (!expand_path_template(target_dir, target_template, TARGET_DIR_CAPACITY)) {
        fprintf(stderr, "fuzz_runner: cannot expand %ls\n", target_template);
        return 121;
    }
    open_payload_stream();
    // The pieces of a launch's run record that the unpacking fills.
    static target_directory target;
    static wchar_t first_file_path[FIRST_FILE_PATH_CAPACITY];
    static first_file_hold first_file;
    static entry_sink sink;
    begin_unpacking(&sink, target_dir, &target, first_file_path, &first_file);
    if (!extract_payload(&sink)) {
        fprintf(stderr, "fuzz_runner: the disk is full\n");
        return 122;
    }
    printf("extracted\nextract_ms\t%llu\n", (unsigned long long)(GetTickCount64() - began));
    print_tree(target_dir, L"");
    return 0;
}

// Removes a file or a directory tree; links are removed, never entered.
static void remove_tree(const std::wstring &path)
{
    std::wstring full = long_form(path);
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(full.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            std::vector<std::wstring> names;
            do {
                if (!is_dot_entry(found)) {
                    names.push_back(found.cFileName);
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
            for (const std::wstring &name : names) {
                remove_tree(path + L"\\" + name);
            }
        }
    }
    RemoveDirectoryW(full.c_str());
}

static bool on_the_way(const std::wstring &path, const std::wstring &to)
{
    std::wstring prefix = path + L"\\";
    return _wcsicmp(path.c_str(), to.c_str()) == 0 || _wcsnicmp(to.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Records (and removes) everything below `directory` that is neither on the
// way to `allowed` nor inside it, nor the (empty) `temp` directory. Paths
// compare without regard to case, as the file system does.
static void find_strays(const std::wstring &directory, const std::wstring &allowed, const std::wstring &temp,
                        std::vector<std::wstring> &strays)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(long_form(directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> names;
    do {
        if (!is_dot_entry(found)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring &name : names) {
        std::wstring path = directory + L"\\" + name;
        if (_wcsicmp(path.c_str(), allowed.c_str()) == 0) {
            continue;
        }
        if (on_the_way(path, allowed) || on_the_way(path, temp)) {
            find_strays(path, allowed, temp, strays);
            continue;
        }
        strays.push_back(path);
        remove_tree(path);
    }
}

static HANDLE open_output(const std::wstring &path)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, NULL);
}

static std::vector<std::wstring> split_tabs(const std::wstring &line)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find(L'\t', start);
        fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

static int run_batch(const wchar_t *list_file, const wchar_t *results_file, const wchar_t *sandbox)
{
    std::wstring temp = std::wstring(sandbox) + L"\\tmp";
    CreateDirectoryW(temp.c_str(), NULL);
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    FILE *list = _wfopen(list_file, L"rb");
    FILE *results = _wfopen(results_file, L"wb");
    if (list == NULL || results == NULL) {
        fprintf(stderr, "fuzz_runner: cannot open the list or the results file\n");
        return 2;
    }
    DWORD timeout_ms = 20000;
    if (const char *value = getenv("ONEFILE_FUZZ_TIMEOUT_MS")) {
        timeout_ms = (DWORD)strtoul(value, NULL, 10);
    }
    wchar_t self[MAX_PATH + 1];
    GetModuleFileNameW(NULL, self, MAX_PATH + 1);

    char line[8192];
    while (fgets(line, sizeof line, list) != NULL) {
        std::string narrow(line);
        while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r')) {
            narrow.pop_back();
        }
        if (narrow.empty()) {
            continue;
        }
        std::vector<std::wstring> fields = split_tabs(from_utf8(narrow));
        if (fields.size() != 5 && fields.size() != 6) {
            fprintf(stderr, "fuzz_runner: bad list line: %s\n", narrow.c_str());
            return 2;
        }
        const std::wstring &id = fields[0], &payload = fields[1], &target = fields[2];
        // A template of its own lets a self-check extract somewhere else than
        // the directory it is allowed to write to.
        const std::wstring &target_template = fields.size() == 6 ? fields[5] : target;

        HANDLE out = open_output(fields[3]);
        HANDLE err = open_output(fields[4]);
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, NULL);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --case \"" + payload + L"\" \"" + target_template + L"\"";
        std::vector<wchar_t> command_buffer(command.begin(), command.end());
        command_buffer.push_back(0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process;
        // Wine writes a case's debug strings (its abnormal-end reason) on
        // the error output it inherited, which is this runner's: the mark
        // says to which case the lines up to the next mark belong.
        fputs("fuzz_runner: case\t", stderr);
        put_utf8(stderr, id);
        fputs("\n", stderr);
        fflush(stderr);
        ULONGLONG began = GetTickCount64();
        // Under heavy load Wine now and then refuses a process start for a
        // moment; a case that still cannot start is recorded as such.
        bool started = false;
        DWORD start_error = 0;
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            started = CreateProcessW(self, command_buffer.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                                     &process) != FALSE;
            if (!started) {
                start_error = GetLastError();
                Sleep(500);
            }
        }
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(in);
        if (!started) {
            fputs("case\t", results);
            put_utf8(results, id);
            fprintf(results, "\t%d\t0\t0\n", 122);
            fprintf(stderr, "fuzz_runner: cannot start case %s (%lu)\n", narrow.c_str(), start_error);
            continue;
        }
        bool hung = WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT;
        if (hung) {
            TerminateProcess(process.hProcess, 0x4e47);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        ULONGLONG elapsed = GetTickCount64() - began;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);

        std::vector<std::wstring> strays;
        find_strays(sandbox, target, temp, strays);
        for (const std::wstring &stray : strays) {
            fputs("stray\t", results);
            put_utf8(results, id + L"\t" + stray);
            fputs("\n", results);
        }
        remove_tree(target);
        fputs("case\t", results);
        put_utf8(results, id);
        fprintf(results, "\t%lu\t%llu\t%d\n", (unsigned long)code, (unsigned long long)elapsed, hung ? 1 : 0);
        fflush(results);
    }
    fclose(results);
    fclose(list);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && wcscmp(argv[1], L"--case") == 0) {
        return run_case(argv[2], argv[3]);
    }
    if (argc == 5 && wcscmp(argv[1], L"--batch") == 0) {
        return run_batch(argv[2], argv[3], argv[4]);
    }
    fprintf(stderr, "usage: fuzz_runner --case PAYLOAD TARGET | --batch LIST RESULTS SANDBOX\n");
    return 2;
}
