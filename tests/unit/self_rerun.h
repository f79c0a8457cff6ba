// Shared by the unit tests that check a routine in a re-run of the test
// program itself (the routine reads the process's own command line or image
// path): the program's path, scratch names below the temporary directory,
// and the re-run: an environment variable names the file the re-run writes
// its findings to (UTF-16), before GoogleTest starts. Also the status a
// silent abnormal end leaves, which the death tests expect.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

// The platform's abort status: what abnormal_end (launcher/report.h) ends
// the process with.
const int abort_status = 3;

inline std::wstring own_exe_path()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, (DWORD)MAX_PATH);
    return std::wstring(path, length);
}

inline std::wstring temp_directory()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    EXPECT_GT(length, 0u);
    return std::wstring(path, length);
}

inline std::wstring unique_text()
{
    static int counter = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64()) + L"_" +
           std::to_wstring(++counter);
}

// In the re-run: the output file the variable names, or empty when this is
// not a re-run.
inline std::wstring helper_output_path(const wchar_t *variable)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(variable, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

inline bool write_wide_file(const std::wstring &path, const std::wstring &text);

// The re-run's side, as a static object of the test file so that it runs
// before main and GoogleTest never starts: when variable names an output
// file, writes what findings() gives into it and ends the process (0 when
// written, else 1); in a normal run it does nothing.
struct helper_mode {
    helper_mode(const wchar_t *variable, std::wstring (*findings)(void))
    {
        std::wstring output = helper_output_path(variable);
        if (!output.empty()) {
            ExitProcess(write_wide_file(output, findings()) ? 0 : 1);
        }
    }
};

inline bool write_wide_file(const std::wstring &path, const std::wstring &text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.c_str(), (DWORD)(text.size() * sizeof(wchar_t)), &written, NULL);
    CloseHandle(file);
    return ok && written == text.size() * sizeof(wchar_t);
}

inline std::wstring read_wide_file(const std::wstring &path)
{
    std::wstring text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        wchar_t buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &read, NULL) && read > 0) {
            text.append(buffer, read / sizeof(wchar_t));
        }
        CloseHandle(file);
    }
    return text;
}

// Starts exe with command_line and the variable naming output, waits, and
// gives its exit code; false when it could not be started (code then holds
// the error).
inline bool run_helper(const std::wstring &exe, const std::wstring &command_line, const wchar_t *variable,
                       const std::wstring &output, DWORD *code)
{
    SetEnvironmentVariableW(variable, output.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    BOOL started = CreateProcessW(exe.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    *code = started ? 1 : GetLastError();
    SetEnvironmentVariableW(variable, NULL);
    if (!started) {
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}
