// The child's command line: splitting and joining (handoff/command_line.h).
// The input is read as UTF-16 units; a zero unit separates arguments.
//   1. split(join(args)) == args: the arguments, each appended with
//      append_argument after a program name, split back to themselves.
//   2. A raw line (the input's first argument) joined behind a module gives
//      the module and then exactly what splitting the raw line gives.
//   3. The join fits a buffer of its length plus one unit and not one unit
//      less: the capacity checks are exact.
#include "handoff/command_line.h"
#include "harness_support.h"

#include <vector>

static const size_t capacity = CHILD_COMMAND_LINE_CAPACITY;
static wchar_t line[capacity];
static wchar_t small_line[capacity];
static wchar_t part[capacity];

static std::vector<std::wstring> split_all(const wchar_t *text, bool *ok)
{
    std::vector<std::wstring> parts;
    const wchar_t *next = split_program_name(text, part, capacity);
    *ok = next != NULL;
    if (next != NULL) {
        parts.push_back(part);
    }
    while (next != NULL && *next != 0) {
        next = split_argument(next, part, capacity);
        *ok = next != NULL;
        if (next != NULL) {
            parts.push_back(part);
        }
    }
    return parts;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384) {
        return 0;
    }
    std::u16string units = units_of(data, size);
    std::vector<std::wstring> args(1);
    for (char16_t unit : units) {
        if (unit == 0) {
            args.emplace_back();
        } else {
            args.back() += (wchar_t)unit;
        }
    }

    // 1. A program name (no quote, so the program-name rule reads it back),
    // then every argument after it.
    line[0] = 0;
    bool fits = append_argument(line, capacity, L"C:\\app dir\\tool.exe");
    for (size_t i = 1; fits && i < args.size(); ++i) {
        size_t length = wcslen(line);
        fits = length + 1 < capacity;
        if (fits) {
            line[length] = L' ';
            line[length + 1] = 0;
            fits = append_argument(line, capacity, args[i].c_str());
        }
    }
    if (fits) {
        bool ok = false;
        std::vector<std::wstring> back = split_all(line, &ok);
        require(ok, "a joined line splits");
        std::vector<std::wstring> want(args.begin(), args.end());
        want[0] = L"C:\\app dir\\tool.exe";
        require(back == want, "split(join(args)) == args");
    }

    // 2. The first argument as a raw line behind a module.
    const std::wstring &raw = args[0];
    bool raw_ok = false;
    std::vector<std::wstring> raw_parts = split_all(raw.c_str(), &raw_ok);
    require(raw_ok, "a line shorter than the buffer always splits");
    const wchar_t *module = L"C:\\target dir\\module.exe";
    if (join_child_command_line(line, capacity, module, raw.c_str())) {
        bool ok = false;
        std::vector<std::wstring> back = split_all(line, &ok);
        require(ok, "a joined child line splits");
        require(!back.empty() && back[0] == module, "the module comes first");
        std::vector<std::wstring> rest(back.begin() + 1, back.end());
        std::vector<std::wstring> want(raw_parts.begin() + 1, raw_parts.end());
        require(rest == want, "the child gets the arguments after the first, unchanged");

        // 3. Exact room.
        size_t length = wcslen(line);
        require(join_child_command_line(small_line, length + 1, module, raw.c_str()), "fits length + 1");
        require(wcscmp(small_line, line) == 0, "the same line in a buffer of its size");
        require(!join_child_command_line(small_line, length, module, raw.c_str()), "refused one unit short");
    }
    return 0;
}
