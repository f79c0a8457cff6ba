// The path template grammar; see template_grammar.h. No system calls.
#include "paths/template_grammar.h"

// Adding a placeholder: its row here and its name in template_placeholder,
// its value in path_template.cpp's insert_placeholder, and its line in the
// --template help (tools/onefile/command_table.cpp) and README.md.
const placeholder_row placeholder_rows[PLACEHOLDER_COUNT] = {
    // A folder is at least a drive ("C:\"), a number at least one digit.
    {"TEMP", PLACEHOLDER_TEMP, PLACEHOLDER_KIND_FOLDER, false, 3, TEMPLATE_FOLDER_TEMP, TEMPLATE_TEXT_NONE},
    {"PROGRAM", PLACEHOLDER_PROGRAM, PLACEHOLDER_KIND_PROGRAM, false, 1, TEMPLATE_FOLDER_PROGRAM_DIR,
     TEMPLATE_TEXT_NONE},
    {"PROGRAM_BASE", PLACEHOLDER_PROGRAM_BASE, PLACEHOLDER_KIND_PROGRAM, false, 1, TEMPLATE_FOLDER_PROGRAM_DIR,
     TEMPLATE_TEXT_NONE},
    {"PROGRAM_DIR", PLACEHOLDER_PROGRAM_DIR, PLACEHOLDER_KIND_FOLDER, false, 3, TEMPLATE_FOLDER_PROGRAM_DIR,
     TEMPLATE_TEXT_NONE},
    {"PID", PLACEHOLDER_PID, PLACEHOLDER_KIND_NUMBER, true, 1, 0, TEMPLATE_TEXT_NONE},
    {"HOME", PLACEHOLDER_HOME, PLACEHOLDER_KIND_FOLDER, false, 3, TEMPLATE_FOLDER_HOME, TEMPLATE_TEXT_NONE},
    {"CACHE_DIR", PLACEHOLDER_CACHE_DIR, PLACEHOLDER_KIND_FOLDER, false, 3, TEMPLATE_FOLDER_CACHE_DIR,
     TEMPLATE_TEXT_NONE},
    {"COMPANY", PLACEHOLDER_COMPANY, PLACEHOLDER_KIND_TEXT, false, 1, 0, TEMPLATE_TEXT_COMPANY},
    {"PRODUCT", PLACEHOLDER_PRODUCT, PLACEHOLDER_KIND_TEXT, false, 1, 0, TEMPLATE_TEXT_PRODUCT},
    {"VERSION", PLACEHOLDER_VERSION, PLACEHOLDER_KIND_TEXT, false, 1, 0, TEMPLATE_TEXT_VERSION},
    {"TIME", PLACEHOLDER_TIME, PLACEHOLDER_KIND_NUMBER, true, 1, 0, TEMPLATE_TEXT_NONE},
};

static_assert(PLACEHOLDER_COUNT <= 32, "one candidate bit per row");

unsigned long fold_ascii(unsigned long unit)
{
    return unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit;
}

template_token read_template_unit(template_scan *scan, unsigned long unit)
{
    size_t at = scan->units++;
    if (unit == '{') {
        scan->inside = true;
        scan->open = at;
        scan->name_length = 0;
        scan->candidates = (1u << PLACEHOLDER_COUNT) - 1;
        return TEMPLATE_NAME_UNIT;
    }
    if (unit == '}') {
        if (!scan->inside) {
            return TEMPLATE_STRAY_CLOSE;
        }
        scan->inside = false;
        scan->row = NULL;
        for (int p = 0; p < PLACEHOLDER_COUNT; ++p) {
            if ((scan->candidates >> p & 1) != 0 && placeholder_rows[p].name[scan->name_length] == 0) {
                scan->row = &placeholder_rows[p];
            }
        }
        return TEMPLATE_PLACEHOLDER;
    }
    if (!scan->inside) {
        return TEMPLATE_LITERAL;
    }
    // A row stays a candidate while its name goes on as the open one does.
    unsigned long upper = fold_ascii(unit);
    for (int p = 0; p < PLACEHOLDER_COUNT && scan->candidates != 0; ++p) {
        const char *name = placeholder_rows[p].name;
        if ((scan->candidates >> p & 1) != 0 &&
            (name[scan->name_length] == 0 || (unsigned char)name[scan->name_length] != upper)) {
            scan->candidates &= ~(1u << p);
        }
    }
    return ++scan->name_length == PLACEHOLDER_NAME_CAPACITY ? TEMPLATE_LONG_NAME : TEMPLATE_NAME_UNIT;
}
