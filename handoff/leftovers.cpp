// Leftovers of earlier runs; see leftovers.h.
#include "handoff/leftovers.h"
#include "system/system_calls.h"
#include "paths/directories.h"
#include "paths/path_template.h"
#include "paths/template_grammar.h"
#include "launcher/build_settings.h"
#include "launcher/stop_state.h"
#include "files/tree_delete.h"

#include <windows.h>
#include <wchar.h>

#define TEMPLATE_PART_CAPACITY 4096

bool find_run_placeholders(const wchar_t *path_template, run_placeholders *found)
{
    // A "}" outside a name fails the expansion, so no run used the template.
    text_span pid = {0, 0};
    text_span time = {0, 0};
    int pids = 0;
    int times = 0;
    template_scan scan = {};
    size_t i = 0;
    for (; path_template[i] != 0; ++i) {
        template_token token = read_template_unit(&scan, (unsigned long)path_template[i]);
        if (token == TEMPLATE_STRAY_CLOSE) {
            return false;
        }
        if (token != TEMPLATE_PLACEHOLDER || scan.row == NULL) {
            continue;
        }
        text_span span = {scan.open, i + 1 - scan.open};
        if (scan.row->id == PLACEHOLDER_PID) {
            pid = span;
            ++pids;
        } else if (scan.row->id == PLACEHOLDER_TIME) {
            time = span;
            ++times;
        }
    }
    if (pids != 1 || times != 1) {
        return false;
    }
    found->pid_first = pid.start < time.start;
    text_span first = found->pid_first ? pid : time;
    text_span second = found->pid_first ? time : pid;
    found->head = {0, first.start};
    found->middle = {first.start + first.length, second.start - (first.start + first.length)};
    found->tail = {second.start + second.length, i - (second.start + second.length)};
    return true;
}

static bool is_digit(wchar_t unit)
{
    return unit >= L'0' && unit <= L'9';
}

static bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

static bool copy_within(wchar_t *out, size_t capacity, const wchar_t *text, size_t length)
{
    if (length >= capacity) {
        return false;
    }
    wmemcpy(out, text, length);
    out[length] = 0;
    return true;
}

static bool has_separator(const wchar_t *text)
{
    for (; *text != 0; ++text) {
        if (is_separator(*text)) {
            return true;
        }
    }
    return false;
}

// "X:\..." or "\\server\...": a relative directory would be the current
// directory's, which no run's files need to be swept from.
static bool is_absolute(const wchar_t *directory)
{
    bool drive = ((directory[0] >= L'A' && directory[0] <= L'Z') || (directory[0] >= L'a' && directory[0] <= L'z')) &&
                 directory[1] == L':' && is_separator(directory[2]);
    bool unc = is_separator(directory[0]) && is_separator(directory[1]);
    return drive || unc;
}

bool make_leftover_pattern(const wchar_t *head, const wchar_t *middle, const wchar_t *tail, bool pid_first,
                           leftover_pattern *pattern)
{
    const wchar_t *last = NULL;
    for (const wchar_t *u = head; *u != 0; ++u) {
        if (is_separator(*u)) {
            last = u;
        }
    }
    if (last == NULL || !copy_within(pattern->directory, LEFTOVER_PATH_CAPACITY, head, (size_t)(last - head)) ||
        !is_absolute(pattern->directory) ||
        !copy_within(pattern->start, LEFTOVER_NAME_CAPACITY, last + 1, wcslen(last + 1)) ||
        !copy_within(pattern->middle, LEFTOVER_NAME_CAPACITY, middle, wcslen(middle)) ||
        !copy_within(pattern->tail, LEFTOVER_NAME_CAPACITY, tail, wcslen(tail))) {
        return false;
    }
    if (has_separator(middle) || has_separator(tail) || middle[0] == 0 || is_digit(middle[0]) ||
        is_digit(tail[0])) {
        return false;
    }
    pattern->pid_first = pid_first;
    return true;
}

// A number as the launcher prints it: digits, no leading zero, within limit.
static const wchar_t *read_number(const wchar_t *text, unsigned long long limit, unsigned long long *value)
{
    if (!is_digit(text[0]) || (text[0] == L'0' && is_digit(text[1]))) {
        return NULL;
    }
    unsigned long long number = 0;
    for (; is_digit(*text); ++text) {
        unsigned long long digit = (unsigned long long)(*text - L'0');
        if (number > (limit - digit) / 10) {
            return NULL;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return text;
}

static const wchar_t *skip_literal(const wchar_t *text, const wchar_t *literal)
{
    size_t length = wcslen(literal);
    return wcsncmp(text, literal, length) == 0 ? text + length : NULL;
}

bool match_leftover_name(const leftover_pattern *pattern, const wchar_t *name, DWORD *pid,
                         unsigned long long *time)
{
    unsigned long long numbers[2] = {0, 0};
    unsigned long long limits[2] = {pattern->pid_first ? 0xFFFFFFFFULL : ~0ULL,
                                    pattern->pid_first ? ~0ULL : 0xFFFFFFFFULL};
    const wchar_t *at = skip_literal(name, pattern->start);
    if (at != NULL) {
        at = read_number(at, limits[0], &numbers[0]);
    }
    if (at != NULL) {
        at = skip_literal(at, pattern->middle);
    }
    if (at != NULL) {
        at = read_number(at, limits[1], &numbers[1]);
    }
    if (at == NULL || wcscmp(at, pattern->tail) != 0) {
        return false;
    }
    unsigned long long identifier = pattern->pid_first ? numbers[0] : numbers[1];
    if (identifier == 0) {
        return false;
    }
    *pid = (DWORD)identifier;
    *time = pattern->pid_first ? numbers[1] : numbers[0];
    return true;
}

bool run_certainly_over(owner_state owner, unsigned long long creation_time, unsigned long long run_time)
{
    if (run_time < EARLIEST_RUN_TIME) {
        return false;
    }
    switch (owner) {
    case owner_absent:
    case owner_ended:
        return true;
    case owner_alive:
        return creation_time > run_time && creation_time - run_time > OWNER_CLOCK_SLACK;
    default:
        return false;
    }
}

unsigned long long filetime_value(FILETIME time)
{
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

owner_state look_up_owner(DWORD pid, unsigned long long *creation_time)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == NULL) {
        // Access refused means a process is there, only not ours to see.
        return GetLastError() == ERROR_INVALID_PARAMETER ? owner_absent : owner_unknown;
    }
    owner_state owner = owner_unknown;
    FILETIME created, exited, kernel, user;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        // Ended; someone still holds it, so the identifier is not reused.
        owner = owner_ended;
    } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        *creation_time = filetime_value(created);
        owner = owner_alive;
    }
    CloseHandle(process);
    return owner;
}

// The template's parts around {PID} and {TIME}, expanded: each is part of a
// target directory that already fitted its buffer.
static bool expand_part(const wchar_t *path_template, text_span span, wchar_t *out)
{
    static wchar_t part[TEMPLATE_PART_CAPACITY];
    return copy_within(part, TEMPLATE_PART_CAPACITY, path_template + span.start, span.length) &&
           expand_path_template(out, part, TEMPLATE_PART_CAPACITY);
}

static bool pattern_of_template(const wchar_t *path_template, leftover_pattern *pattern)
{
    static wchar_t head[TEMPLATE_PART_CAPACITY];
    static wchar_t middle[TEMPLATE_PART_CAPACITY];
    static wchar_t tail[TEMPLATE_PART_CAPACITY];
    run_placeholders found;
    return find_run_placeholders(path_template, &found) && expand_part(path_template, found.head, head) &&
           expand_part(path_template, found.middle, middle) && expand_part(path_template, found.tail, tail) &&
           make_leftover_pattern(head, middle, tail, found.pid_first, pattern);
}

static bool is_wildcard(wchar_t unit)
{
    return unit == L'*' || unit == L'?' || unit == L'<' || unit == L'>' || unit == L'"';
}

// directory + "\" + the name's fixed start + "*": the file system leaves out
// the other names; a start with wildcard characters lists everything.
static bool make_search_text(const leftover_pattern *pattern, wchar_t *out)
{
    const wchar_t *start = pattern->start;
    for (const wchar_t *u = start; *u != 0; ++u) {
        if (is_wildcard(*u)) {
            start = L"";
            break;
        }
    }
    size_t directory_length = wcslen(pattern->directory);
    size_t start_length = wcslen(start);
    if (directory_length + 1 + start_length + 1 >= LEFTOVER_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(out, pattern->directory, directory_length);
    out[directory_length] = L'\\';
    wmemcpy(out + directory_length + 1, start, start_length);
    out[directory_length + 1 + start_length] = L'*';
    out[directory_length + 2 + start_length] = 0;
    return true;
}

static bool join_path(const wchar_t *directory, const wchar_t *name, wchar_t *out)
{
    size_t directory_length = wcslen(directory);
    size_t name_length = wcslen(name);
    if (directory_length + 1 + name_length >= LEFTOVER_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(out, directory, directory_length);
    out[directory_length] = L'\\';
    wmemcpy(out + directory_length + 1, name, name_length + 1);
    return true;
}

walk_budget sweep_budget(void)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    walk_budget budget = {SWEEP_ENTRY_LIMIT, SWEEP_UNTIMED_ENTRIES,
                          now.QuadPart + frequency.QuadPart * SWEEP_TIME_LIMIT_MS / 1000};
    return budget;
}

void sweep_leftovers(const wchar_t *path_template)
{
    static leftover_pattern pattern;
    static wchar_t search[LEFTOVER_PATH_CAPACITY];
    static wchar_t path[LEFTOVER_PATH_CAPACITY];
    if (build_keep_children || !pattern_of_template(path_template, &pattern) || !make_search_text(&pattern, search)) {
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = system_calls.FindFirstFileExW(search, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    walk_budget budget = sweep_budget();
    int examined = 0;
    int deleted = 0;
    do {
        DWORD pid = 0;
        unsigned long long run_time = 0;
        unsigned long long creation_time = 0;
        bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A handed-in time rules the name out before any process look-up.
        bool candidate = directory && !link && match_leftover_name(&pattern, entry.cFileName, &pid, &run_time) &&
                         run_time >= EARLIEST_RUN_TIME;
        if (candidate) {
            owner_state owner = look_up_owner(pid, &creation_time);
            candidate = run_certainly_over(owner, creation_time, run_time);
        }
        HANDLE leftover = INVALID_HANDLE_VALUE;
        if (candidate && join_path(pattern.directory, entry.cFileName, path)) {
            leftover = open_own_leftover(path);
        }
        if (leftover != INVALID_HANDLE_VALUE) {
            delete_tree_through(leftover, path, &budget);
            CloseHandle(leftover);
            ++deleted;
            halt_if_stopping(NULL);
        }
    } while (++examined < SWEEP_EXAMINE_LIMIT && deleted < SWEEP_DELETE_LIMIT && budget.entries > 0 &&
             system_calls.FindNextFileW(find, &entry));
    FindClose(find);
}
