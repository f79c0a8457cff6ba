// Path template expansion; see path_template.h. No system call here: the
// values and the full paths come from paths/template_values.h.
#include "paths/path_template.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"
#include "paths/template_grammar.h"
#include "paths/template_rule.h"
#include "paths/template_values.h"
#include "launcher/bounded_text.h"
#include "launcher/build_settings.h"
#include "launcher/report.h"

#include <wchar.h>

// The expansion's output and its current length.
struct expansion {
    wchar_t *output;
    size_t capacity;
    size_t length;
};

static void insert_value_unit(expansion *e, wchar_t unit)
{
    if (e->length + 1 > e->capacity - 1) {
        abnormal_end("expanded template past its buffer");
    }
    e->output[e->length++] = unit;
    e->output[e->length] = 0;
}

static void insert_value(expansion *e, const wchar_t *value)
{
    for (const wchar_t *u = value; *u != 0; ++u) {
        insert_value_unit(e, *u);
    }
}

// Looks at the whole output, so an empty value also takes off backslashes
// written before the placeholder.
static void remove_trailing_backslashes(expansion *e)
{
    while (e->length > 0 && e->output[e->length - 1] == L'\\') {
        e->output[--e->length] = 0;
    }
}

// {PROGRAM_BASE} drops a final ".exe" in any ASCII case.
static bool ends_in_exe(const wchar_t *value, size_t length)
{
    static const char suffix[] = ".EXE";
    if (length < 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (fold_ascii((unsigned long)value[length - 4 + i]) != (unsigned char)suffix[i]) {
            return false;
        }
    }
    return true;
}

// In the child role the first argument is the module path; both roles must
// expand the parent's, which the parent publishes before it starts the child.
static bool from_parent_argument = false;

void use_parent_first_argument(void)
{
    from_parent_argument = true;
}

static bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

static bool insert_placeholder(expansion *e, template_placeholder placeholder);

// {PROGRAM} expanded at the current position, with the remaining room.
static bool insert_program(expansion *e, size_t *inserted)
{
    expansion program = {e->output + e->length, e->capacity - e->length, 0};
    if (!insert_placeholder(&program, PLACEHOLDER_PROGRAM)) {
        return false;
    }
    *inserted = program.length;
    return true;
}

static bool insert_folder(expansion *e, template_folder_kind kind)
{
    wchar_t folder[TEMPLATE_FOLDER_CAPACITY];
    if (!template_folder(kind, folder, TEMPLATE_FOLDER_CAPACITY)) {
        return false;
    }
    if (folder[0] == 0) {
        return false;  // yields nothing
    }
    insert_value(e, folder);
    remove_trailing_backslashes(e);
    return true;
}

// A placeholder that yields nothing fails the expansion: the template's
// separators would otherwise join its neighbours into another directory
// ("{CACHE_DIR}\{COMPANY}" with no company names the whole cache folder).
static bool insert_text(expansion *e, const wchar_t *value)
{
    if (value == NULL || value[0] == 0) {
        return false;
    }
    insert_value(e, value);
    return true;
}

// The directory in which the launcher's executable lies: where a bare first
// argument (no separator) was found when this file was started.
static void insert_launcher_directory(expansion *e)
{
    const wchar_t *path = get_launcher_path(false);
    const wchar_t *last = wcsrchr(path, L'\\');
    for (const wchar_t *u = path; last != NULL && u < last; ++u) {
        insert_value_unit(e, *u);
    }
}

// An inherited start time is trusted only as a plain number: it becomes part
// of a directory that is written and later deleted recursively.
static bool is_start_time_text(const wchar_t *text)
{
    size_t digits = 0;
    for (; text[digits] != 0; ++digits) {
        if (text[digits] < L'0' || text[digits] > L'9' || digits >= 20) {
            return false;
        }
    }
    return digits >= 1;
}

static bool insert_start_time(expansion *e)
{
    wchar_t *inherited = get_env_ascii(ENV_START);
    if (inherited != NULL) {
        if (!is_start_time_text(inherited)) {
            return false;
        }
        insert_value(e, inherited);
        return true;
    }
    long long intervals = template_clock_now();
    wchar_t text[32];
    text[0] = 0;
    append_wide_signed_decimal(text, 32, intervals);
    set_env_ascii(ENV_START, text);
    insert_value(e, text);
    return true;
}

// The value of one placeholder of the table (template_grammar.h), inserted
// at the current position.
static bool insert_placeholder(expansion *e, template_placeholder placeholder)
{
    size_t start = e->length;
    switch (placeholder) {
    case PLACEHOLDER_TEMP: {
        size_t room = e->capacity - e->length;
        size_t written = template_temp_path(e->output + e->length, room);
        if (written == 0 || written >= room) {
            e->output[e->length] = 0;
            return false;  // yields nothing
        }
        e->length += written;
        remove_trailing_backslashes(e);
        return true;
    }
    case PLACEHOLDER_PROGRAM: {
        // NULL when the child finds no first argument of the parent's.
        const wchar_t *argument = from_parent_argument ? get_env_ascii(ENV_ARGV0) : template_first_argument();
        if (argument == NULL && !from_parent_argument) {
            abnormal_end("no first argument for the template");
        }
        return insert_text(e, argument);
    }
    case PLACEHOLDER_PROGRAM_BASE: {
        size_t n;
        if (!insert_program(e, &n)) {
            return false;
        }
        wchar_t *value = e->output + e->length;
        if (ends_in_exe(value, n)) {
            n -= 4;
            value[n] = 0;
        }
        if (n == 0) {
            return false;
        }
        e->length += n;
        return true;
    }
    case PLACEHOLDER_PROGRAM_DIR: {
        size_t n;
        if (!insert_program(e, &n)) {
            return false;
        }
        wchar_t *value = e->output + e->length;
        wchar_t *last = NULL;
        for (wchar_t *u = value; *u != 0; ++u) {
            if (is_separator(*u)) {
                last = u;
            }
        }
        if (last == NULL) {
            value[0] = 0;
            insert_launcher_directory(e);
            return e->output[start] != 0;
        }
        *last = 0;
        n = (size_t)(last - value);
        if (n == 0) {
            return false;
        }
        e->length += n;
        return true;
    }
    case PLACEHOLDER_PID: {
        const wchar_t *parent = get_env_ascii(ENV_PARENT);
        if (parent != NULL && !template_is_plain_number(parent)) {
            abnormal_end("inherited parent identifier is not a plain number");
        }
        if (parent != NULL) {
            insert_value(e, parent);
        } else {
            wchar_t text[32];
            text[0] = 0;
            append_wide_signed_decimal(text, 32, template_own_process_id());
            insert_value(e, text);
        }
        return true;
    }
    case PLACEHOLDER_HOME:
        return insert_folder(e, TEMPLATE_VALUE_PROFILE);
    case PLACEHOLDER_CACHE_DIR:
        return insert_folder(e, TEMPLATE_VALUE_LOCAL_APPDATA);
    case PLACEHOLDER_COMPANY:
        return insert_text(e, build_company_name);
    case PLACEHOLDER_PRODUCT:
        return insert_text(e, build_product_name);
    case PLACEHOLDER_VERSION:
        return insert_text(e, build_version_text);
    case PLACEHOLDER_TIME:
        return insert_start_time(e);
    case PLACEHOLDER_COUNT:
        break;  // no placeholder
    }
    return false;
}

bool expand_path_template(wchar_t *output, const wchar_t *path_template, size_t capacity)
{
    if (capacity == 0) {
        abnormal_end("template output buffer of capacity 0");
    }
    expansion e = {output, capacity, 0};
    output[0] = 0;

    template_scan scan = {};
    for (const wchar_t *u = path_template; *u != 0; ++u) {
        switch (read_template_unit(&scan, (unsigned long)*u)) {
        case TEMPLATE_NAME_UNIT:
            break;
        case TEMPLATE_LITERAL:
            if (e.length + 1 > capacity - 1) {
                return false;
            }
            output[e.length++] = *u;
            output[e.length] = 0;
            break;
        case TEMPLATE_PLACEHOLDER:
            if (scan.row == NULL || !insert_placeholder(&e, scan.row->id)) {
                return false;
            }
            break;
        case TEMPLATE_STRAY_CLOSE:
        case TEMPLATE_LONG_NAME:
            return false;
        }
    }
    // A placeholder still open at the end is dropped.
    return true;
}

bool is_plain_absolute_path(const wchar_t *path)
{
    wchar_t drive = path[0];
    if (((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && path[1] == L':' &&
        path[2] == L'\\') {
        return true;
    }
    if (path[0] != L'\\' || path[1] != L'\\') {
        return false;
    }
    // "\\server\share": the device namespaces "\\.\" and "\\?\" are no share.
    const wchar_t *server = path + 2;
    size_t server_length = 0;
    while (server[server_length] != 0 && server[server_length] != L'\\') {
        ++server_length;
    }
    if (server_length == 0 || server[server_length] != L'\\' ||
        (server_length == 1 && (server[0] == L'.' || server[0] == L'?'))) {
        return false;
    }
    const wchar_t *share = server + server_length + 1;
    return share[0] != 0 && share[0] != L'\\';
}

#define FULL_PATH_CAPACITY 32768

// The full path that GetFullPathNameW gives, staged here: it may be longer
// than the template's expansion (a relative template).
static wchar_t full_path[FULL_PATH_CAPACITY];
// A folder placeholder's value, expanded alone and made a full path.
static wchar_t folder_value[FULL_PATH_CAPACITY];
static wchar_t folder_full_path[FULL_PATH_CAPACITY];

static const char16_t *as_units(const wchar_t *text)
{
    return reinterpret_cast<const char16_t *>(text);
}

// A folder placeholder expanded alone and made a full path, in
// folder_full_path; its length, or 0 when it cannot be.
static size_t expand_folder(template_placeholder placeholder)
{
    expansion e = {folder_value, FULL_PATH_CAPACITY, 0};
    folder_value[0] = 0;
    if (!insert_placeholder(&e, placeholder)) {
        return 0;
    }
    size_t length = template_full_path(folder_value, folder_full_path, FULL_PATH_CAPACITY);
    return length < FULL_PATH_CAPACITY ? length : 0;
}

// The target must lie below every folder the template builds on: a value
// such as {PROGRAM_BASE} of "dir\.." or {TEMP} of a root can make the
// result that folder itself or one above it, with the template itself fine.
static bool below_its_folders(const wchar_t *target, unsigned folders)
{
    for (const placeholder_row &row : placeholder_rows) {
        if (row.kind != PLACEHOLDER_KIND_FOLDER || (folders & row.folder) == 0) {
            continue;
        }
        if (expand_folder(row.id) == 0 ||
            path_at_or_above(as_units(target), as_units(folder_full_path))) {
            return false;
        }
    }
    return true;
}

size_t placeholder_folder_units(const wchar_t *path, const wchar_t *path_template)
{
    const char16_t *texts[3] = {as_units(build_company_name), as_units(build_product_name),
                                as_units(build_version_text)};
    unsigned folders = 0;
    if (check_template_rule(as_units(path_template), texts, &folders) != template_rule_ok) {
        return 0;
    }
    size_t longest = 0;
    for (const placeholder_row &row : placeholder_rows) {
        if (row.kind != PLACEHOLDER_KIND_FOLDER) {
            continue;
        }
        size_t length = (folders & row.folder) == 0 ? 0 : expand_folder(row.id);
        while (length > 0 && folder_full_path[length - 1] == L'\\') {
            --length;
        }
        folder_full_path[length] = 0;
        if (length > longest && path_at_or_above(as_units(folder_full_path), as_units(path))) {
            longest = length;
        }
    }
    return longest;
}

bool expand_target_directory(wchar_t *output, const wchar_t *path_template, size_t capacity)
{
    const char16_t *texts[3] = {as_units(build_company_name), as_units(build_product_name),
                                as_units(build_version_text)};
    unsigned folders = 0;
    if (check_template_rule(as_units(path_template), texts, &folders) != template_rule_ok ||
        !expand_path_template(output, path_template, capacity)) {
        return false;
    }
    size_t length = template_full_path(output, full_path, FULL_PATH_CAPACITY);
    if (length == 0 || length >= FULL_PATH_CAPACITY || length >= capacity || !is_plain_absolute_path(full_path) ||
        path_is_root(as_units(full_path)) || !below_its_folders(full_path, folders)) {
        return false;
    }
    wmemcpy(output, full_path, length + 1);
    return true;
}
