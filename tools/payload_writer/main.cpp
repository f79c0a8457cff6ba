// payload_writer: packs an application directory into the launcher's
// payload file, or lists one (--list). Parses the command line and
// dispatches. Exit codes: 0 success, 1 error, 2 usage error. On an error
// after the arguments are accepted, no output file is left behind.
#include "file_paths.h"
#include "messages.h"
#include "payload_encoder.h"
#include "payload_listing.h"
#include "tree_walk.h"

#include <windows.h>

#include <zstd.h>

#include <cerrno>
#include <cwchar>
#include <exception>

namespace {

const wchar_t usage_text[] =
    L"usage: payload_writer [options] -o OUT_FILE APP_DIR MODULE_NAME\n"
    L"       payload_writer --list PAYLOAD_FILE\n"
    L"\n"
    L"Packs every regular file below APP_DIR into OUT_FILE, MODULE_NAME (relative\n"
    L"to APP_DIR, '/' or '\\' separated) first.\n"
    L"\n"
    L"  -o, --output FILE        payload file to write (replaced at the end)\n"
    L"  --level N                zstd level, 1..22 or negative for faster (default 19)\n"
    L"  --checksum               give the frame a content checksum\n"
    L"  --quiet                  no progress line, no summary\n"
    L"  --max-payload-bytes N    refuse a payload larger than N bytes\n"
    L"                           (default and most: 4294967295, a PE resource's limit)\n"
    L"  --list PAYLOAD_FILE      check a payload and print \"<size>\\t<name>\" per entry\n"
    L"  --help                   this text\n";

int usage_error(const std::wstring& what)
{
    report_problem(what);
    write_stderr_text(L"usage: payload_writer [options] -o OUT_FILE APP_DIR MODULE_NAME (--help for more)\n");
    return 2;
}

bool parse_int(const wchar_t* text, long long& value)
{
    if (!*text)
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    value = wcstoll(text, &end, 10);
    return errno == 0 && *end == 0;
}

BOOL WINAPI on_console_control(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    request_interrupt();
    return TRUE;
}

int run(int argc, wchar_t** argv)
{
    encoder_options options;
    bool quiet = false;
    std::wstring out_arg, list_arg;
    bool have_out = false, have_list = false;
    std::wstring positional[2];
    int positional_count = 0;
    bool options_done = false;

    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        bool has_value = i + 1 < argc;
        if (options_done || a.empty() || a[0] != L'-' || a == L"-") {
            if (positional_count == 2)
                return usage_error(L"too many arguments ('" + a + L"')");
            positional[positional_count++] = a;
        } else if (a == L"--") {
            options_done = true;
        } else if (a == L"--help" || a == L"-h" || a == L"/?") {
            write_stdout_text(usage_text);
            return 0;
        } else if (a == L"--quiet" || a == L"-q") {
            quiet = true;
        } else if (a == L"--checksum") {
            options.checksum = true;
        } else if (a == L"-o" || a == L"--output") {
            if (!has_value)
                return usage_error(a + L" needs a file name");
            out_arg = argv[++i];
            have_out = true;
        } else if (a == L"--list") {
            if (!has_value)
                return usage_error(L"--list needs a payload file");
            list_arg = argv[++i];
            have_list = true;
        } else if (a == L"--level") {
            long long level = 0;
            if (!has_value || !parse_int(argv[i + 1], level))
                return usage_error(L"--level needs a whole number");
            ++i;
            if (level == 0 || level > ZSTD_maxCLevel() || level < ZSTD_minCLevel())
                return usage_error(L"--level " + std::to_wstring(level) + L" is out of range (1.." +
                                   std::to_wstring(ZSTD_maxCLevel()) + L", or negative down to " +
                                   std::to_wstring(ZSTD_minCLevel()) + L")");
            options.level = (int)level;
        } else if (a == L"--max-payload-bytes") {
            long long limit = 0;
            if (!has_value || !parse_int(argv[i + 1], limit) || limit < 16 || (uint64_t)limit > resource_size_limit)
                return usage_error(L"--max-payload-bytes needs a number from 16 to " +
                                   std::to_wstring(resource_size_limit));
            ++i;
            options.max_payload_bytes = (uint64_t)limit;
        } else {
            return usage_error(L"unknown option '" + a + L"'");
        }
    }

    if (have_list) {
        if (have_out || positional_count > 0)
            return usage_error(L"--list takes only the payload file");
        return list_payload(list_arg);
    }
    if (!have_out)
        return usage_error(L"no output file (-o OUT_FILE)");
    if (positional_count != 2)
        return usage_error(L"need APP_DIR and MODULE_NAME");
    const std::wstring& app_dir = positional[0];
    const std::wstring& module = positional[1];

    // An output inside the tree would be packed into the next payload.
    std::wstring out_path = extended_path(out_arg), app_path = extended_path(app_dir);
    if (!out_path.empty() && !app_path.empty() && path_is_within(out_path, app_path))
        return usage_error(out_arg + L": output file must not be inside APP_DIR");

    options.progress = !quiet;
    SetConsoleCtrlHandler(on_console_control, TRUE);
    std::vector<app_file> files;
    encoder_result result;
    if (!list_app_tree(app_dir, module, files) || !write_payload(files, out_arg, options, result)) {
        remove_output(out_arg);
        return 1;
    }
    if (!quiet)
        write_stdout_text(L"payload_writer: " + std::to_wstring(result.files) + L" files, " +
                          std::to_wstring(result.input_bytes) + L" bytes in, " +
                          std::to_wstring(result.payload_bytes) + L" bytes of payload: " + out_arg + L"\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception&) {
        // Unwinding has closed and deleted the temporary file by now.
        report_problem(L"out of memory");
        return 1;
    }
}
