// The launcher's own text formatting against the C runtime's printf family
// (mingw-w64's, which the launcher no longer links): numbers at their
// types' extremes, and the message lines with paths of every kind of unit,
// up to the longest path, in the C locale the launcher runs in and in two
// others. Each row must give exactly the bytes that fprintf / swprintf give
// for the format the launcher used before; a line also goes through the
// stream as fprintf's did (text mode included).
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

const long long signed_values[] = {0, 1, -1, 9, 10, -10, 4294967295LL, -4294967296LL,
                                   LONG_MAX, LONG_MIN, (long long)LONG_MAX + 1, LLONG_MAX, LLONG_MIN};
const unsigned long long unsigned_values[] = {0, 1, 9, 10, ULONG_MAX, (unsigned long long)ULONG_MAX + 1,
                                              ULLONG_MAX, ULLONG_MAX - 1};

std::string runtime_format(const char *format, ...)
{
    std::vector<char> text(MESSAGE_LINE_CAPACITY * 2);
    va_list arguments;
    va_start(arguments, format);
    int length = __mingw_vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0);
    EXPECT_LT((size_t)length, text.size());
    return std::string(text.data(), (size_t)length);
}

std::wstring runtime_wide_format(const wchar_t *format, ...)
{
    wchar_t text[64];
    va_list arguments;
    va_start(arguments, format);
    int length = __mingw_vsnwprintf(text, 64, format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0);
    return std::wstring(text, (size_t)length);
}

TEST(message_text, decimals_match_printf)
{
    for (long long value : signed_values) {
        char narrow[32] = "x=";
        append_signed_decimal(narrow, sizeof narrow, value);
        EXPECT_EQ(runtime_format("x=%lld", value), narrow);
        wchar_t wide[32] = L"x=";
        append_wide_signed_decimal(wide, 32, value);
        EXPECT_EQ(runtime_wide_format(L"x=%lld", value), wide);
        if (value >= LONG_MIN && value <= LONG_MAX) {
            char as_long[32] = "";
            append_signed_decimal(as_long, sizeof as_long, (long)value);
            EXPECT_EQ(runtime_format("%ld", (long)value), as_long);
        }
        if (value >= INT_MIN && value <= INT_MAX) {
            char as_int[32] = "";
            append_signed_decimal(as_int, sizeof as_int, (int)value);
            EXPECT_EQ(runtime_format("%d", (int)value), as_int);
        }
    }
    for (unsigned long long value : unsigned_values) {
        char narrow[32] = "";
        append_unsigned_decimal(narrow, sizeof narrow, value);
        EXPECT_EQ(runtime_format("%llu", value), narrow);
        wchar_t wide[32] = L"";
        append_wide_unsigned_decimal(wide, 32, value);
        EXPECT_EQ(runtime_wide_format(L"%llu", value), wide);
        if (value <= ULONG_MAX) {
            wchar_t as_ulong[32] = L"";
            append_wide_unsigned_decimal(as_ulong, 32, (unsigned long)value);
            EXPECT_EQ(runtime_wide_format(L"%lu", (unsigned long)value), as_ulong);
        }
    }
}

// Paths with every kind of unit the %ls conversion treats apart.
std::vector<std::pair<const char *, std::wstring>> path_rows()
{
    std::wstring longest(32767, L'a');
    for (size_t i = 0; i < longest.size(); i += 7) {
        longest[i] = L'\\';
    }
    std::wstring longest_latin(32767, L'\xe9');
    longest_latin[0] = L'C';
    std::wstring longest_stop = longest;
    longest_stop[32766] = L'\x4e2d';
    std::wstring longest_wide(32767, L'\x3042');  // two bytes each in a double-byte code page
    return {
        {"empty", L""},
        {"ascii", L"C:\\users\\me\\Temp\\onefile_4242_133809912345678901\\x"},
        {"control units", std::wstring(L"a\x01\x7f\tb\n", 6)},
        {"latin-1", L"C:\\caf\xe9\\\xff\x80\xa0\xbf.txt"},
        {"above 0xff in the middle", L"C:\\ab\x0100" L"cd\\e"},
        {"euro sign", L"C:\\\x20ac\\x"},
        {"cjk", L"C:\\\x4e2d\x6587\\x"},
        {"surrogate pair", L"C:\\x\xd83d\xde00y"},
        {"lone low surrogate", L"C:\\x\xdc00y"},
        {"first unit stops", L"\xfffdtail"},
        {"32767 units", longest},
        {"32767 latin-1 units", longest_latin},
        {"32767 units, last stops", longest_stop},
        {"32767 units above 0xff", longest_wide},
    };
}

const struct {
    const char *before, *after;
} path_messages[] = {
    {MESSAGE_TEMPLATE_BEFORE, MESSAGE_TEMPLATE_AFTER},
    {MESSAGE_OPEN_BEFORE, MESSAGE_OPEN_AFTER},
    {MESSAGE_NO_SPACE_BEFORE, MESSAGE_NO_SPACE_AFTER},
    {MESSAGE_TARGET_REFUSED_BEFORE, MESSAGE_TARGET_REFUSED_AFTER},
    {MESSAGE_CACHE_REFUSED_BEFORE, MESSAGE_CACHE_REFUSED_AFTER},
};

std::string path_line(const char *before, const std::wstring &path, const char *after)
{
    std::vector<char> line(MESSAGE_LINE_CAPACITY);
    path_message_line(line.data(), line.size(), before, path.c_str(), after);
    return line.data();
}

// The locale the launcher runs in, and two that the runtime converts
// otherwise (a best-fit single-byte page and a double-byte page), to show
// that the conversion is the runtime's own rather than a copy of its C rule.
const char *const locales[] = {"C", ".1252", ".932"};

class locale_scope {
public:
    explicit locale_scope(const char *name) : ok(setlocale(LC_ALL, name) != NULL) {}
    ~locale_scope() { setlocale(LC_ALL, "C"); }
    bool ok;
};

TEST(message_text, path_lines_match_fprintf_in_each_locale)
{
    auto rows = path_rows();
    for (const char *name : locales) {
        locale_scope locale(name);
        ASSERT_TRUE(locale.ok) << name;
        for (auto &message : path_messages) {
            std::string format = std::string(message.before) + "%ls" + message.after + "\n";
            for (auto &row : rows) {
                std::string expected = runtime_format(format.c_str(), row.second.c_str());
                EXPECT_EQ(expected, path_line(message.before, row.second, message.after))
                    << name << ", " << row.first << ", " << message.before;
            }
        }
    }
}

TEST(message_text, c_locale_writes_units_up_to_0xff_as_bytes_and_stops_above)
{
    EXPECT_EQ("Error, failed to open 'C:\\caf\xe9\\\xff\x80' for writing.\n",
              path_line(MESSAGE_OPEN_BEFORE, L"C:\\caf\xe9\\\xff\x80", MESSAGE_OPEN_AFTER));
    EXPECT_EQ("Error, failed to open 'C:\\ab' for writing.\n",
              path_line(MESSAGE_OPEN_BEFORE, L"C:\\ab\x0100" L"cd", MESSAGE_OPEN_AFTER));
    EXPECT_EQ("Error, failed to open 'C:\\x' for writing.\n",
              path_line(MESSAGE_OPEN_BEFORE, L"C:\\x\xd83d\xde00y", MESSAGE_OPEN_AFTER));
    std::string whole = path_line(MESSAGE_OPEN_BEFORE, std::wstring(32767, L'\xe9'), MESSAGE_OPEN_AFTER);
    EXPECT_EQ(strlen(MESSAGE_OPEN_BEFORE) + 32767 + strlen(MESSAGE_OPEN_AFTER) + 1, whole.size());
}

TEST(message_text, system_error_lines_match_fprintf)
{
    const DWORD codes[] = {0, 2, 193, 1006, 0x7fffffff, 0x80000000, 0x80070005, 0xffffffff};
    const std::string texts[] = {"", "Access is denied.\r\n", "caf\xe9 %1 100%", std::string(65000, 'x')};
    std::vector<char> line(MESSAGE_LINE_CAPACITY);
    for (DWORD code : codes) {
        for (auto &text : texts) {
            system_error_line(line.data(), line.size(), MESSAGE_LOAD_DLL, code, text.c_str());
            EXPECT_EQ(runtime_format("%s ([Error %ld] %s)\n", MESSAGE_LOAD_DLL, (long)code, text.c_str()),
                      line.data())
                << code << ", text of " << text.size();
        }
    }
}

std::string file_bytes(const std::wstring &path)
{
    FILE *file = _wfopen(path.c_str(), L"rb");
    EXPECT_NE(nullptr, file);
    std::string bytes;
    char chunk[4096];
    size_t n;
    while (file != NULL && (n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, n);
    }
    if (file != NULL) {
        fclose(file);
    }
    return bytes;
}

// fprintf into an unbuffered stream and the launcher's one write give the
// same file, in text mode ("\n" becomes "\r\n", also inside a path) and in
// binary mode.
TEST(message_text, written_line_matches_fprintf_on_the_stream)
{
    std::wstring path = std::wstring(L"C:\\x\n") + std::wstring(32000, L'\xe9') + L"\\y\x0100z";
    for (const wchar_t *mode : {L"w", L"wb"}) {
        std::wstring base = temp_directory() + L"message_text_" + unique_text();
        FILE *by_runtime = _wfopen((base + L".runtime").c_str(), mode);
        FILE *by_launcher = _wfopen((base + L".launcher").c_str(), mode);
        ASSERT_NE(nullptr, by_runtime);
        ASSERT_NE(nullptr, by_launcher);
        setvbuf(by_runtime, NULL, _IONBF, 0);
        setvbuf(by_launcher, NULL, _IONBF, 0);
        for (auto &message : path_messages) {
            std::string format = std::string(message.before) + "%ls" + message.after + "\n";
            __mingw_fprintf(by_runtime, format.c_str(), path.c_str());
            write_message_line(by_launcher, path_line(message.before, path, message.after).c_str());
        }
        fclose(by_runtime);
        fclose(by_launcher);
        std::string expected = file_bytes(base + L".runtime");
        EXPECT_EQ(expected, file_bytes(base + L".launcher")) << mode;
        EXPECT_EQ(mode[1] == 0, expected.find("\r\n") != std::string::npos) << mode;
        DeleteFileW((base + L".runtime").c_str());
        DeleteFileW((base + L".launcher").c_str());
    }
}

// A system error as the launcher reports it, through the stream in text
// mode: one line, whatever line ends the system's text has, with the path
// where the text has its "%1" (193's does, under Wine and on Windows).
TEST(message_text_death, system_error_reports_are_one_line)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const wchar_t *module = L"C:\\t\\readme.txt";
    for (DWORD code : {193u, 1006u, 2u, 0xE0000001u}) {
        // Named alike in the death test's own run of this program.
        std::wstring file = temp_directory() + L"message_text_system_line_" + std::to_wstring(code);
        DeleteFileW(file.c_str());
        EXPECT_EXIT(
            {
                _wfreopen(file.c_str(), L"w", stderr);
                setvbuf(stderr, NULL, _IONBF, 0);
                fatal_system_error_about(MESSAGE_LOAD_DLL, code, module);
            },
            testing::ExitedWithCode(2), "");
        std::string line = file_bytes(file);
        DeleteFileW(file.c_str());
        std::string start = std::string(MESSAGE_LOAD_DLL) + " ([Error " + std::to_string((long)code) + "] ";
        EXPECT_EQ(0u, line.find(start)) << line;
        EXPECT_EQ(line.size() - 3, line.find(")\r\n")) << line;
        EXPECT_EQ(line.size() - 2, line.find_first_of("\r\n")) << line;
        EXPECT_EQ(std::string::npos, line.find("%1")) << line;
        if (code == 193) {
            EXPECT_NE(std::string::npos, line.find("C:\\t\\readme.txt")) << line;
        }
    }
}

// Buffers of 8 bytes with guard bytes behind: each append fills one
// exactly to capacity - 1, and one byte more ends the process.
struct narrow_append_case {
    const char *name;
    const char *existing;
    void (*append)(char *buffer, size_t capacity, bool one_more);
};

const narrow_append_case narrow_appends[] = {
    {"text", "abc",
     [](char *b, size_t c, bool more) { append_narrow_bounded(b, c, more ? "defgh" : "defg"); }},
    {"signed decimal", "x",
     [](char *b, size_t c, bool more) { append_signed_decimal(b, c, more ? -123456LL : 123456LL); }},
    {"unsigned decimal", "",
     [](char *b, size_t c, bool more) { append_unsigned_decimal(b, c, more ? 12345678ULL : 1234567ULL); }},
    {"narrowed wide text", "ab",
     [](char *b, size_t c, bool more) { append_narrowed_wide(b, c, more ? L"\xe9\xe9\xe9\xe9\xe9\xe9" : L"\xe9\xe9\xe9\xe9\xe9"); }},
};

TEST(message_text, narrow_appends_fill_to_capacity_minus_one)
{
    for (auto &c : narrow_appends) {
        char storage[8 + 4];
        memset(storage, '#', sizeof storage);
        strcpy(storage, c.existing);
        c.append(storage, 8, false);
        EXPECT_EQ(7u, strlen(storage)) << c.name;
        EXPECT_EQ(0, memcmp(storage + 8, "####", 4)) << c.name;
    }
}

TEST(message_text_death, narrow_appends_past_capacity_minus_one_abort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (auto &c : narrow_appends) {
        EXPECT_EXIT(
            {
                char buffer[8];
                strcpy(buffer, c.existing);
                c.append(buffer, 8, true);
            },
            testing::ExitedWithCode(abort_status), "^$")
            << c.name;
    }
}

}  // namespace
