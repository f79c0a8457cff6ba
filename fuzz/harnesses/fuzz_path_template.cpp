// Template expansion (paths/path_template.h) given its inputs. The input's
// UTF-16 units, split at zero units, are: the template, then the values of
// the temporary path, the first argument, the inherited parent id, the
// profile, the local application data, the company, product and version,
// the inherited start time and the launcher's path; an empty value is an
// absent one. The first byte picks the output's capacity.
//   - The output stays a terminated text inside its capacity (the buffer is
//     exactly that large, so a write past it is a finding).
//   - A template without braces expands to itself exactly when it fits.
//   - Inserted values are never scanned again: a value holding "{PID}"
//     comes out as it is.
//   - expand_target_directory gives only plain absolute paths; the
//     template rule (paths/template_rule.h) runs on the template's units.
#include "paths/path_template.h"
#include "paths/template_rule.h"
#include "paths/template_values.h"
#include "paths/environment.h"
#include "paths/launcher_path.h"
#include "launcher/build_settings.h"
#include "launcher_ends.h"
#include "harness_support.h"

#include <string.h>
#include <vector>

enum { TEMPLATE, TEMP, ARGUMENT, PARENT, PROFILE, APPDATA, COMPANY, PRODUCT, VERSION, START, LAUNCHER, FIELDS };
static std::wstring fields[FIELDS];

static const wchar_t *value(int field)
{
    return fields[field].empty() ? NULL : fields[field].c_str();
}

// GetTempPathW's contract: the units written, or the room it would need.
size_t template_temp_path(wchar_t *output, size_t room)
{
    const std::wstring &temp = fields[TEMP];
    if (temp.empty()) {
        return 0;
    }
    if (temp.size() + 1 > room) {
        return temp.size() + 1;
    }
    wmemcpy(output, temp.c_str(), temp.size() + 1);
    return temp.size();
}

const wchar_t *template_first_argument(void) { return value(ARGUMENT); }
bool template_is_plain_number(const wchar_t *text) { return true; }long template_own_process_id(void) { return 4242; }
long long template_clock_now(void) { return 134000000000000000ll; }

// The environment as the expansion reads it: the inherited start time and
// parent id (the parent's first argument only in the child role).
wchar_t *get_env_ascii(const char *name)
{
    std::wstring &field = fields[strcmp(name, ENV_START) == 0 ? START : PARENT];
    require(strcmp(name, ENV_START) == 0 || strcmp(name, ENV_PARENT) == 0, "only these variables");
    return field.empty() ? NULL : &field[0];
}

void set_env_ascii(const char *name, const wchar_t *value) {}

// The full path as GetFullPathNameW would give it for a path that is one
// already: the same text.
size_t template_full_path(const wchar_t *path, wchar_t *output, size_t capacity)
{
    size_t length = wcslen(path);
    if (length + 1 > capacity) {
        return length + 1;
    }
    wmemcpy(output, path, length + 1);
    return length;
}

bool template_folder(template_folder_kind kind, wchar_t *folder, size_t capacity)
{
    const std::wstring &text = fields[kind == TEMPLATE_VALUE_PROFILE ? PROFILE : APPDATA];
    if (text.empty() || text.size() >= capacity) {
        return false;
    }
    wmemcpy(folder, text.c_str(), text.size() + 1);
    return true;
}

const wchar_t *get_launcher_path(bool short_form)
{
    return fields[LAUNCHER].empty() ? L"C:\\launcher.exe" : fields[LAUNCHER].c_str();
}

const wchar_t *build_target_template;
const wchar_t *build_company_name;
const wchar_t *build_product_name;
const wchar_t *build_version_text;
bool build_program_module;
bool build_keep_children;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 20000) {
        return 0;
    }
    static const size_t capacities[] = {1, 2, 3, 8, 16, 64, 260, 4096};
    size_t capacity = capacities[data[0] & 7];
    for (std::wstring &f : fields) {
        f.clear();
    }
    int at = 0;
    for (char16_t unit : units_of(data + 1, size - 1)) {
        if (unit == 0) {
            if (++at == FIELDS) {
                break;
            }
        } else {
            fields[at] += (wchar_t)unit;
        }
    }
    build_company_name = value(COMPANY);
    build_product_name = value(PRODUCT);
    build_version_text = value(VERSION);

    std::vector<wchar_t> output(capacity);
    wchar_t *out = output.data();
    const wchar_t *path_template = fields[TEMPLATE].c_str();
    volatile bool expanded = false;
    launcher_ending ending = launcher_call(expanded = expand_path_template(out, path_template, capacity));
    if (ending == LAUNCHER_FATAL_ERROR) {
        require(false, "the expansion reports no message of its own");
    }
    if (ending == LAUNCHER_ABNORMAL_END) {
        return 0;  // a value that does not fit: the launcher ends there
    }
    require(wmemchr(out, 0, capacity) != NULL, "the output is a terminated text inside its buffer");
    const std::wstring &t = fields[TEMPLATE];
    if (t.find_first_of(L"{}") == std::wstring::npos) {
        require(expanded == (t.size() < capacity), "a literal template fits exactly when it is shorter");
        if (expanded) {
            require(t == out, "a literal template expands to itself");
        }
    }
    if (expanded && t == L"{COMPANY}" && build_company_name != NULL) {
        require(fields[COMPANY] == out, "an inserted value is not scanned again");
    }
    // The template rule, on the template's units as the packer gives them
    // (the launcher's call reads its wide text as such units, which here,
    // with a wider wchar_t, it cannot: its part is the packer's).
    std::u16string rule_template(t.begin(), t.end());
    std::u16string texts[3] = {std::u16string(fields[COMPANY].begin(), fields[COMPANY].end()),
                               std::u16string(fields[PRODUCT].begin(), fields[PRODUCT].end()),
                               std::u16string(fields[VERSION].begin(), fields[VERSION].end())};
    const char16_t *text_units[3] = {texts[0].c_str(), texts[1].c_str(), texts[2].c_str()};
    unsigned folders = 0;
    template_rule verdict = check_template_rule(rule_template.c_str(), text_units, &folders);
    if (rule_template.find_first_of(u"{}") == std::u16string::npos) {
        // Plain text: a component of dots and spaces alone is refused.
        bool dots_only = false;
        size_t start = 0;
        for (size_t i = 0; i <= rule_template.size(); ++i) {
            if (i < rule_template.size() && rule_template[i] != u'\\' && rule_template[i] != u'/') {
                continue;
            }
            std::u16string component = rule_template.substr(start, i - start);
            dots_only = dots_only || (component.find(u'.') != std::u16string::npos &&
                                      component.find_first_not_of(u". ") == std::u16string::npos);
            start = i + 1;
        }
        require(!dots_only || verdict == template_rule_dot_component, "a dot component is refused");
    }
    // The target directory: only a plain absolute path, inside its buffer.
    if (launcher_call(expanded = expand_target_directory(out, path_template, capacity)) == LAUNCHER_RETURNED &&
        expanded) {
        require(wmemchr(out, 0, capacity) != NULL && is_plain_absolute_path(out),
                "a target directory is a plain absolute path");
    }
    return 0;
}
