// Test application module: its run_code does what the arguments ask, in
// order, so that one DLL serves every end-to-end case.
//   --exit=N           return N (decimal, may be negative or above 2^31)
//   --print-args       print each argument as "arg[i]=<utf-8>" on stdout
//   --print-env        print the launcher's four variables as "NAME=<value>"
//   --print-dir        print "module_dir=<directory of this module>"
//   --sleep=MS         sleep MS milliseconds
//   --ignore-ctrl      ignore console control events from now on
//   --hold=NAME,MS     have file_holder.exe keep NAME (beside this module)
//                      open without sharing for MS ms after run_code returns
//   --write-read=NAME  write a file beside this module and read it back
//   --relaunch         start the launcher again (this process's executable)
//                      with "--print-dir", wait, print "relaunch_exit=<code>"
//   --relaunch=argv0   the same through QUARLE_ORIGINAL_ARGV0, as a program
//                      that restarts itself by its first argument does
//   --touch=PATH       create the file PATH (absolute): a mark for the test
//   --wait-for=PATH    wait (up to 60 s) until the file PATH exists
//   --keep-open=NAME   create NAME beside this module and keep it open, as a
//                      log is, until the process ends
//   --stderr=TEXT      write TEXT and a line break to stderr
//   --print-acl=NAME   print the DACL of NAME (relative to this module's
//                      directory, "." for the directory itself):
//                      "acl[NAME].protected=0|1", "acl[NAME].count=N",
//                      "acl[NAME].ace[i]=<type>,<flags hex>,<mask hex>,<SID>"
//                      and once "token_owner=<SID>", or
//                      "acl[NAME].error=<code>"
//   --probe-acl=NAME   make directory NAME (beside this module) with a
//                      protected DACL of its own and print
//                      "acl_kept=1|0": whether the file system keeps it
//   --link=NAME,TARGET      make NAME (beside this module) a directory
//                           symbolic link to TARGET: "link[NAME]=ok", the
//                           error code, or "absent" when the call reported
//                           success but no reparse point is there
//   --junction=NAME,TARGET  the same as a junction (mount point reparse data)
//   --wait-stdin       read standard input up to a line break or its end
//   --ctrl-exit=N      from now on, Ctrl+C or Ctrl+Break ends the process
//                      with exit code N (its own handler, as a program that
//                      tidies up on Ctrl+C and reports its own status)
//   --load=NAME        LoadLibraryW(NAME) by name: "load[NAME]=<path of the
//                      module loaded>" or "load[NAME]=error:<code>"
//   --chatty=N         N short lines "chatty_out <i>" through stdout, then N
//                      "chatty_err <i>" through stderr (fputs, as a chatty
//                      command-line program writes them)
//   --stream-check     one line through stdout, then one written straight
//                      to its handle, the same on stderr; the order in
//                      which they arrive shows each stream's buffering.
//                      Then "stdout_error=<ferror before the flush>
//                      stdout_flush=<fflush result> stdout_error=<ferror>"
//                      on stderr
//   --parent-windows=MS  wait up to MS ms for a top-level window of the
//                        process QUARLE_ONEFILE_PARENT names, 200 ms more
//                        for the system's own windows beside it, then print
//                        "parent_windows=<class names, comma-separated>",
//                        "parent_visible=N" (how many of them are visible)
//                        and "own_windows=<class names>"
//   --print-time         print "now=<system time, 100 ns units since 1601>"
//   --grandchild=MS    start file_holder.exe (beside this module, handles not
//                      inherited) to hold "grandchild.lock" for MS ms and go
//                      on; once it holds the file print "grandchild=<pid>",
//                      else "grandchild_error=<code or exit code>"
//   --window=MS        show a visible top-level window titled "test_app
//                      window" for MS ms (USER32 loaded for it only), then
//                      print "window_shown"
//   --close-progress   close the launcher's progress window through
//                      include/onefile_progress.h, print "progress_closed"
//   --cwd-holder=N     start the system's cmd.exe (outside the unpacked tree,
//                      handles not inherited) with this module's directory
//                      as its current directory, for about N-1 seconds; once
//                      it runs there print "cwd_held", else "cwd_hold_error=..."
#include <windows.h>
#include "onefile_progress.h"
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void put_utf8(FILE *stream, const wchar_t *text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *buffer = (char *)malloc(length > 0 ? (size_t)length : 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, length, NULL, NULL);
    fputs(buffer, stream);
    free(buffer);
}

static void module_directory(wchar_t *out, DWORD capacity)
{
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&module_directory, &self);
    GetModuleFileNameW(self, out, capacity);
    wchar_t *slash = wcsrchr(out, L'\\');
    if (slash != NULL) {
        *slash = 0;
    }
}

static BOOL WINAPI ignore_event(DWORD type)
{
    return TRUE;
}

static void print_env(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    put_utf8(stdout, name);
    fputs("=", stdout);
    if (length == 0) {
        fputs("<unset>", stdout);
    } else {
        put_utf8(stdout, value);
    }
    fputs("\n", stdout);
}

static void hold_file(const wchar_t *request)
{
    wchar_t name[1024];
    wcsncpy(name, request, 1023);
    name[1023] = 0;
    wchar_t *comma = wcschr(name, L',');
    const wchar_t *ms = L"500";
    if (comma != NULL) {
        *comma = 0;
        ms = comma + 1;
    }
    wchar_t directory[4096], executable[4096], command[8192];
    module_directory(directory, 4096);
    // file_holder.exe travels in the payload beside this module.
    swprintf(executable, 4096, L"%ls\\file_holder.exe", directory);
    swprintf(command, 8192, L"\"%ls\" \"%ls\\%ls\" %ls", executable, directory, name, ms);
    wchar_t path[4096];
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    // Under heavy load Wine now and then fails to start a process at all
    // (it ends at once without running): a holder that ended before it held
    // the file is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(executable, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
            fprintf(stderr, "test_app: cannot start file_holder (%lu)\n", GetLastError());
            return;
        }
        CloseHandle(process.hThread);
        // Poll until the file can no longer be opened, i.e. it is held; up
        // to 10 s, since under load the holder can take seconds to start.
        bool held = false, ended = false;
        for (int i = 0; i < 1000 && !held && !ended; ++i) {
            HANDLE probe = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            held = probe == INVALID_HANDLE_VALUE;
            if (!held) {
                CloseHandle(probe);
                ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
            }
        }
        CloseHandle(process.hProcess);
        if (!ended) {
            return;
        }
    }
}

static void write_read(const wchar_t *name)
{
    wchar_t directory[4096], path[4096];
    module_directory(directory, 4096);
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    char text[64];
    snprintf(text, sizeof text, "pid %lu", GetCurrentProcessId());
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD count = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, text, (DWORD)strlen(text), &count, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    char back[64] = {0};
    file = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ok = ok && file != INVALID_HANDLE_VALUE && ReadFile(file, back, sizeof back - 1, &count, NULL) &&
         strcmp(back, text) == 0;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    printf("write_read=%s\n", ok ? "ok" : "failed");
}

static void print_sid(PSID sid)
{
    wchar_t *text = NULL;
    if (sid != NULL && ConvertSidToStringSidW(sid, &text)) {
        put_utf8(stdout, text);
        LocalFree(text);
    } else {
        fputs("<none>", stdout);
    }
}

static void print_acl(const wchar_t *name)
{
    static bool owner_printed = false;
    if (!owner_printed) {
        owner_printed = true;
        HANDLE token;
        BYTE buffer[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
        DWORD needed = 0;
        fputs("token_owner=", stdout);
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            if (GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &needed)) {
                print_sid(((TOKEN_OWNER *)buffer)->Owner);
            }
            CloseHandle(token);
        }
        fputs("\n", stdout);
    }
    wchar_t directory[4096], path[8192];
    module_directory(directory, 4096);
    if (wcscmp(name, L".") == 0) {
        swprintf(path, 8192, L"%ls", directory);
    } else {
        swprintf(path, 8192, L"%ls\\%ls", directory, name);
    }
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                                        NULL, &descriptor);
    fputs("acl[", stdout);
    put_utf8(stdout, name);
    if (error != ERROR_SUCCESS) {
        printf("].error=%lu\n", error);
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    printf("].protected=%d\n", (control & SE_DACL_PROTECTED) != 0 ? 1 : 0);
    DWORD count = dacl != NULL ? dacl->AceCount : 0;
    fputs("acl[", stdout);
    put_utf8(stdout, name);
    printf("].count=%lu\n", count);
    for (DWORD i = 0; i < count; ++i) {
        ACE_HEADER *header = NULL;
        if (!GetAce(dacl, i, (void **)&header)) {
            continue;
        }
        fputs("acl[", stdout);
        put_utf8(stdout, name);
        printf("].ace[%lu]=%u,0x%02x,", i, header->AceType, header->AceFlags);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
            printf("0x%08lx,", ace->Mask);
            print_sid(&ace->SidStart);
        } else {
            fputs("?,?", stdout);
        }
        fputs("\n", stdout);
    }
    LocalFree(descriptor);
}

// A control for --print-acl: whether a protected DACL given at creation is
// what the file system reports afterwards.
static void probe_acl(const wchar_t *name)
{
    wchar_t directory[4096], path[8192];
    module_directory(directory, 4096);
    swprintf(path, 8192, L"%ls\\%ls", directory, name);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
    bool kept = false;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)",
                                                             SDDL_REVISION_1, &attributes.lpSecurityDescriptor,
                                                             NULL) &&
        CreateDirectoryW(path, &attributes)) {
        PSECURITY_DESCRIPTOR descriptor = NULL;
        PACL dacl = NULL;
        if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                                  &descriptor) == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            GetSecurityDescriptorControl(descriptor, &control, &revision);
            kept = (control & SE_DACL_PROTECTED) != 0;
            LocalFree(descriptor);
        }
    }
    LocalFree(attributes.lpSecurityDescriptor);
    printf("acl_kept=%d\n", kept ? 1 : 0);
}

// Splits "NAME,TARGET"; NAME is made a path beside this module.
static bool link_arguments(const wchar_t *text, wchar_t *name, wchar_t *path, const wchar_t **target)
{
    wcsncpy(name, text, 1023);
    name[1023] = 0;
    wchar_t *comma = wcschr(name, L',');
    if (comma == NULL) {
        return false;
    }
    *comma = 0;
    *target = text + (comma - name) + 1;
    wchar_t directory[4096];
    module_directory(directory, 4096);
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    return true;
}

static void print_link_result(const wchar_t *name, const wchar_t *path, bool ok)
{
    DWORD error = GetLastError();
    fputs("link[", stdout);
    put_utf8(stdout, name);
    DWORD attributes = GetFileAttributesW(path);
    if (!ok) {
        printf("]=%lu\n", error);
    } else if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // Some platforms accept the call and make nothing.
        fputs("]=absent\n", stdout);
    } else {
        fputs("]=ok\n", stdout);
    }
}

static void make_symbolic_link(const wchar_t *text)
{
    wchar_t name[1024], path[4096];
    const wchar_t *target = NULL;
    if (!link_arguments(text, name, path, &target)) {
        return;
    }
    bool ok = CreateSymbolicLinkW(path, target, SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    print_link_result(name, path, ok);
}

// The mount point layout of REPARSE_DATA_BUFFER, which the MinGW headers
// keep to the driver kit.
struct mount_point_data {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t path_buffer[2048];
};

static void make_junction(const wchar_t *text)
{
    wchar_t name[1024], path[4096];
    const wchar_t *target = NULL;
    if (!link_arguments(text, name, path, &target)) {
        return;
    }
    bool ok = CreateDirectoryW(path, NULL) != 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (ok) {
        handle = CreateFileW(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        ok = handle != INVALID_HANDLE_VALUE;
    }
    if (ok) {
        static mount_point_data data;
        ZeroMemory(&data, sizeof data);
        wchar_t substitute[1024];
        swprintf(substitute, 1024, L"\\??\\%ls", target);
        size_t substitute_length = wcslen(substitute);
        size_t print_length = wcslen(target);
        wmemcpy(data.path_buffer, substitute, substitute_length + 1);
        wmemcpy(data.path_buffer + substitute_length + 1, target, print_length + 1);
        data.tag = IO_REPARSE_TAG_MOUNT_POINT;
        data.substitute_offset = 0;
        data.substitute_length = (WORD)(substitute_length * sizeof(wchar_t));
        data.print_offset = (WORD)((substitute_length + 1) * sizeof(wchar_t));
        data.print_length = (WORD)(print_length * sizeof(wchar_t));
        data.data_length = (WORD)(8 + (substitute_length + 1 + print_length + 1) * sizeof(wchar_t));
        DWORD returned = 0;
        ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data, 8 + data.data_length, NULL, 0, &returned,
                             NULL) != 0;
    }
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    SetLastError(error);
    print_link_result(name, path, ok);
}

static void wait_stdin(void)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char unit = 0;
    DWORD count = 0;
    while (ReadFile(input, &unit, 1, &count, NULL) && count == 1 && unit != '\n') {
    }
}

static DWORD ctrl_exit_code = 0;

static BOOL WINAPI exit_on_event(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    ExitProcess(ctrl_exit_code);
}

// A process whose current directory is the module's directory holds that
// directory open (sharing no deletion) while its own image lies elsewhere,
// so that only the directory itself is held once its files are gone.
static void start_cwd_holder(const wchar_t *seconds)
{
    wchar_t directory[4096], system[MAX_PATH], executable[4096], command[8192], marker[4096];
    module_directory(directory, 4096);
    GetSystemDirectoryW(system, MAX_PATH);
    swprintf(executable, 4096, L"%ls\\cmd.exe", system);
    swprintf(command, 8192, L"cmd.exe /c \"echo x>cwd_held.marker & ping -n %ls 127.0.0.1 >nul\"", seconds);
    swprintf(marker, 4096, L"%ls\\cwd_held.marker", directory);
    // Started again if it ends before it wrote its marker (a process Wine
    // failed to start, as for the file holder).
    for (int attempt = 0; attempt < 3; ++attempt) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(executable, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, directory, &startup,
                            &process)) {
            printf("cwd_hold_error=%lu\n", GetLastError());
            return;
        }
        CloseHandle(process.hThread);
        // The marker is written in its current directory: then it runs there.
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            if (GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES) {
                CloseHandle(process.hProcess);
                printf("cwd_held\n");
                return;
            }
            ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
        }
        CloseHandle(process.hProcess);
        if (!ended) {
            break;
        }
    }
    printf("cwd_hold_error=timeout\n");
}

static void start_grandchild(const wchar_t *ms)
{
    wchar_t directory[4096], executable[4096], path[4096], command[8192];
    module_directory(directory, 4096);
    swprintf(executable, 4096, L"%ls\\file_holder.exe", directory);
    swprintf(path, 4096, L"%ls\\grandchild.lock", directory);
    swprintf(command, 8192, L"\"%ls\" \"%ls\" %ls", executable, path, ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(executable, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("grandchild_error=%lu\n", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    for (int i = 0; i < 3000; ++i) {
        HANDLE probe = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                   OPEN_EXISTING, 0, NULL);
        if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
            printf("grandchild=%lu\n", process.dwProcessId);
            CloseHandle(process.hProcess);
            return;
        }
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        }
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            printf("grandchild_error=exit %lu\n", code);
            CloseHandle(process.hProcess);
            return;
        }
    }
    printf("grandchild_error=timeout\n");
    CloseHandle(process.hProcess);
}

static DWORD relaunch(bool through_argv0)
{
    wchar_t executable[4096];
    if (!through_argv0 || GetEnvironmentVariableW(L"QUARLE_ORIGINAL_ARGV0", executable, 4096) == 0) {
        GetModuleFileNameW(NULL, executable, 4096);
    }
    wchar_t command[8192];
    swprintf(command, 8192, L"\"%ls\" --print-dir", executable);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(executable, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

static void touch(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

static void wait_for(const wchar_t *path)
{
    for (int i = 0; i < 6000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(10);
    }
}

static void keep_open(const wchar_t *name)
{
    wchar_t directory[4096], path[4096];
    module_directory(directory, 4096);
    swprintf(path, 4096, L"%ls\\%ls", directory, name);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, "log\n", 4, &written, NULL);
    printf("kept_open=%s\n", ok ? "ok" : "failed");
}

static void load_by_name(const wchar_t *name)
{
    HMODULE module = LoadLibraryW(name);
    fputs("load[", stdout);
    put_utf8(stdout, name);
    if (module == NULL) {
        printf("]=error:%lu\n", GetLastError());
        return;
    }
    wchar_t path[4096];
    GetModuleFileNameW(module, path, 4096);
    fputs("]=", stdout);
    put_utf8(stdout, path);
    fputs("\n", stdout);
}

static void stream_check(void)
{
    DWORD written = 0;
    fputs("through_stdout\n", stdout);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "direct_stdout\n", 14, &written, NULL);
    int error_before = ferror(stdout) != 0;
    int flushed = fflush(stdout);
    fputs("through_stderr\n", stderr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "direct_stderr\n", 14, &written, NULL);
    fprintf(stderr, "stdout_error=%d stdout_flush=%d stdout_error=%d\n", error_before, flushed,
            ferror(stdout) != 0);
    fflush(stderr);
}

// USER32 is looked up, so that the other cases' processes start as before.
struct window_list {
    DWORD process;
    char classes[1024];
    int visible;
    decltype(&GetWindowThreadProcessId) thread_process;
    decltype(&IsWindowVisible) is_visible;
    decltype(&GetClassNameA) class_name;
};

static BOOL CALLBACK list_window(HWND window, LPARAM data)
{
    window_list *list = (window_list *)data;
    DWORD process = 0;
    list->thread_process(window, &process);
    if (process == list->process) {
        char name[256] = "";
        list->class_name(window, name, sizeof name);
        size_t used = strlen(list->classes);
        snprintf(list->classes + used, sizeof list->classes - used, "%s%s", used > 0 ? "," : "", name);
        list->visible += list->is_visible(window) ? 1 : 0;
    }
    return TRUE;
}

static window_list list_windows(DWORD process)
{
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    window_list list = {};
    list.process = process;
    list.thread_process = (decltype(&GetWindowThreadProcessId))(void *)GetProcAddress(user32, "GetWindowThreadProcessId");
    list.is_visible = (decltype(&IsWindowVisible))(void *)GetProcAddress(user32, "IsWindowVisible");
    list.class_name = (decltype(&GetClassNameA))(void *)GetProcAddress(user32, "GetClassNameA");
    auto enumerate = (decltype(&EnumWindows))(void *)GetProcAddress(user32, "EnumWindows");
    enumerate(list_window, (LPARAM)&list);
    return list;
}

static void print_parent_windows(const wchar_t *milliseconds)
{
    wchar_t parent[32] = L"0";
    GetEnvironmentVariableW(L"QUARLE_ONEFILE_PARENT", parent, 32);
    DWORD parent_id = (DWORD)wcstoul(parent, NULL, 10);
    ULONGLONG deadline = GetTickCount64() + wcstoul(milliseconds, NULL, 10);
    window_list list = list_windows(parent_id);
    while (list.classes[0] == 0 && GetTickCount64() < deadline) {
        Sleep(20);
        list = list_windows(parent_id);
    }
    // Windows that the system makes beside the first one come soon after.
    Sleep(200);
    list = list_windows(parent_id);
    printf("parent_windows=%s\nparent_visible=%d\nown_windows=%s\n", list.classes, list.visible,
           list_windows(GetCurrentProcessId()).classes);
}

// A window as an application's first, its messages handled for ms.
static void show_window(const wchar_t *ms)
{
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    auto register_class = (decltype(&RegisterClassW))(void *)GetProcAddress(user32, "RegisterClassW");
    auto create = (decltype(&CreateWindowExW))(void *)GetProcAddress(user32, "CreateWindowExW");
    auto procedure = (WNDPROC)(void *)GetProcAddress(user32, "DefWindowProcW");
    auto wait = (decltype(&MsgWaitForMultipleObjects))(void *)GetProcAddress(user32, "MsgWaitForMultipleObjects");
    auto peek = (decltype(&PeekMessageW))(void *)GetProcAddress(user32, "PeekMessageW");
    auto dispatch = (decltype(&DispatchMessageW))(void *)GetProcAddress(user32, "DispatchMessageW");
    auto destroy = (decltype(&DestroyWindow))(void *)GetProcAddress(user32, "DestroyWindow");
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"test_app_window";
    register_class(&window_class);
    HWND window = create(0, L"test_app_window", L"test_app window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                         200, NULL, NULL, window_class.hInstance, NULL);
    printf("window_shown=%d\n", window != NULL ? 1 : 0);
    fflush(stdout);
    for (ULONGLONG end = GetTickCount64() + wcstoul(ms, NULL, 10); GetTickCount64() < end;) {
        wait(0, NULL, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (peek(&message, NULL, 0, 0, PM_REMOVE)) {
            dispatch(&message);
        }
    }
    destroy(window);
}

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t **arguments)
{
    int result = 0;
    for (int i = 0; i < argument_count; ++i) {
        const wchar_t *a = arguments[i];
        if (wcsncmp(a, L"--exit=", 7) == 0) {
            result = (int)(unsigned int)wcstoull(a + 7, NULL, 0);
            if (a[7] == L'-') {
                result = (int)wcstol(a + 7, NULL, 10);
            }
        } else if (wcscmp(a, L"--print-args") == 0) {
            for (int j = 0; j < argument_count; ++j) {
                printf("arg[%d]=", j);
                put_utf8(stdout, arguments[j]);
                fputs("\n", stdout);
            }
            printf("argc=%d\n", argument_count);
        } else if (wcscmp(a, L"--print-env") == 0) {
            print_env(L"QUARLE_ONEFILE_DIRECTORY");
            print_env(L"QUARLE_ORIGINAL_ARGV0");
            print_env(L"QUARLE_ONEFILE_PARENT");
            print_env(L"QUARLE_ONEFILE_START");
        } else if (wcscmp(a, L"--print-dir") == 0) {
            wchar_t directory[4096];
            module_directory(directory, 4096);
            fputs("module_dir=", stdout);
            put_utf8(stdout, directory);
            fputs("\n", stdout);
            printf("pid=%lu\n", GetCurrentProcessId());
        } else if (wcsncmp(a, L"--sleep=", 8) == 0) {
            Sleep((DWORD)wcstoul(a + 8, NULL, 10));
        } else if (wcscmp(a, L"--ignore-ctrl") == 0) {
            SetConsoleCtrlHandler(ignore_event, TRUE);
            fputs("ignoring_ctrl\n", stdout);
        } else if (wcsncmp(a, L"--hold=", 7) == 0) {
            hold_file(a + 7);
        } else if (wcsncmp(a, L"--write-read=", 13) == 0) {
            write_read(a + 13);
        } else if (wcscmp(a, L"--relaunch") == 0 || wcscmp(a, L"--relaunch=argv0") == 0) {
            printf("relaunch_exit=%lu\n", relaunch(a[10] == L'='));
        } else if (wcsncmp(a, L"--touch=", 8) == 0) {
            touch(a + 8);
        } else if (wcsncmp(a, L"--wait-for=", 11) == 0) {
            wait_for(a + 11);
        } else if (wcsncmp(a, L"--keep-open=", 12) == 0) {
            keep_open(a + 12);
        } else if (wcsncmp(a, L"--print-acl=", 12) == 0) {
            print_acl(a + 12);
        } else if (wcsncmp(a, L"--probe-acl=", 12) == 0) {
            probe_acl(a + 12);
        } else if (wcsncmp(a, L"--link=", 7) == 0) {
            make_symbolic_link(a + 7);
        } else if (wcsncmp(a, L"--junction=", 11) == 0) {
            make_junction(a + 11);
        } else if (wcscmp(a, L"--wait-stdin") == 0) {
            wait_stdin();
        } else if (wcsncmp(a, L"--stderr=", 9) == 0) {
            put_utf8(stderr, a + 9);
            fputs("\n", stderr);
        } else if (wcsncmp(a, L"--ctrl-exit=", 12) == 0) {
            ctrl_exit_code = (DWORD)wcstoul(a + 12, NULL, 0);
            SetConsoleCtrlHandler(exit_on_event, TRUE);
            fputs("ctrl_exit\n", stdout);
        } else if (wcsncmp(a, L"--load=", 7) == 0) {
            load_by_name(a + 7);
        } else if (wcscmp(a, L"--stream-check") == 0) {
            stream_check();
        } else if (wcsncmp(a, L"--chatty=", 9) == 0) {
            unsigned long lines = wcstoul(a + 9, NULL, 10);
            char line[64];
            for (unsigned long i = 0; i < lines; ++i) {
                snprintf(line, sizeof line, "chatty_out %lu\n", i);
                fputs(line, stdout);
            }
            for (unsigned long i = 0; i < lines; ++i) {
                snprintf(line, sizeof line, "chatty_err %lu\n", i);
                fputs(line, stderr);
            }
        } else if (wcsncmp(a, L"--parent-windows=", 17) == 0) {
            print_parent_windows(a + 17);
        } else if (wcscmp(a, L"--print-time") == 0) {
            FILETIME now;
            GetSystemTimePreciseAsFileTime(&now);
            printf("now=%llu\n", ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
        } else if (wcsncmp(a, L"--grandchild=", 13) == 0) {
            start_grandchild(a + 13);
        } else if (wcsncmp(a, L"--cwd-holder=", 13) == 0) {
            start_cwd_holder(a + 13);
        } else if (wcsncmp(a, L"--window=", 9) == 0) {
            show_window(a + 9);
        } else if (wcscmp(a, L"--close-progress") == 0) {
            onefile_close_progress_window();
            puts("progress_closed");
        }
        fflush(stdout);
    }
    return result;
}
