// The path template grammar, read in this one place: the tokenizer and the
// table of placeholders that the launcher's expansion (path_template.h), the
// rule against naming a folder that is there (template_rule.h), the leftover
// sweep (handoff/leftovers.h) and onefile's checks all read templates with.
// Pure: no system calls and no state, so that the launcher, the host onefile
// and the fuzz harnesses build it alike.
//
// A template is a text of code units. "{" opens a placeholder's name (a "{"
// in an open name opens it afresh, dropping the units and the "{" before),
// "}" closes it, and the name is looked up in the table in any ASCII case.
// Every other unit outside a name stands for itself. A name still open at
// the template's end is dropped. A "}" outside a name and a name of
// PLACEHOLDER_NAME_CAPACITY units or more are faults: the expansion fails on
// them, and each reader says what it makes of them.
//
// read_template_unit(scan, unit): the template's next unit, fed in order
//   into a scan that started zeroed ("template_scan scan = {};"). Any code
//   unit (a 32-bit wchar_t too). Returns what the unit is:
//   TEMPLATE_NAME_UNIT    "{", or a unit of an open name: nothing yet
//   TEMPLATE_LITERAL      a unit that stands for itself
//   TEMPLATE_PLACEHOLDER  "}" closed a name: scan->row is its row (NULL when
//                         the table has no such name, the empty one
//                         included), scan->open the place of its "{" (units
//                         counted from 0), scan->name_length its units
//   TEMPLATE_STRAY_CLOSE  "}" outside a name; the scan stays outside
//   TEMPLATE_LONG_NAME    the open name has just reached
//                         PLACEHOLDER_NAME_CAPACITY units; the scan reads on
//                         in it, and its "}" gives a placeholder without row
// placeholder_rows: the table, one row per placeholder, row p for the
//   placeholder p (placeholder_rows[p].id == p).
// fold_ascii(unit): "a".."z" as "A".."Z", every other unit as it is; names
//   compare so, and so do ".exe" and the rule's paths.
#pragma once
#include <stddef.h>

// A name of this many units or more is a fault of the template (the
// longest placeholder's has 12).
#define PLACEHOLDER_NAME_CAPACITY 1024

// The folders a target directory must stay below (template_rule.h).
#define TEMPLATE_FOLDER_TEMP 1u
#define TEMPLATE_FOLDER_HOME 2u
#define TEMPLATE_FOLDER_CACHE_DIR 4u
#define TEMPLATE_FOLDER_PROGRAM_DIR 8u

// One per row; what the launcher's expansion inserts for it.
enum template_placeholder {
    PLACEHOLDER_TEMP,
    PLACEHOLDER_PROGRAM,
    PLACEHOLDER_PROGRAM_BASE,
    PLACEHOLDER_PROGRAM_DIR,
    PLACEHOLDER_PID,
    PLACEHOLDER_HOME,
    PLACEHOLDER_CACHE_DIR,
    PLACEHOLDER_COMPANY,
    PLACEHOLDER_PRODUCT,
    PLACEHOLDER_VERSION,
    PLACEHOLDER_TIME,
    PLACEHOLDER_COUNT
};

enum placeholder_kind {
    PLACEHOLDER_KIND_FOLDER,   // a folder that is there before any run
    PLACEHOLDER_KIND_TEXT,     // a text fixed when packing
    PLACEHOLDER_KIND_NUMBER,   // a decimal number
    PLACEHOLDER_KIND_PROGRAM,  // the program's name as started: it may hold separators
};

// The texts a TEXT row inserts, in the order the rule and onefile give them.
enum template_text { TEMPLATE_TEXT_COMPANY, TEMPLATE_TEXT_PRODUCT, TEMPLATE_TEXT_VERSION, TEMPLATE_TEXT_NONE };

struct placeholder_row {
    const char *name;  // between the braces, in upper case
    template_placeholder id;
    placeholder_kind kind;
    bool per_run;           // differs from run to run: a cache folder cannot hold it
    unsigned char fewest;   // the fewest units it inserts when the expansion succeeds;
                            // a TEXT row inserts its text, never an empty one
    unsigned folder;        // the TEMPLATE_FOLDER_* the result must stay below, or 0
    template_text text;     // a TEXT row's text
};

extern const placeholder_row placeholder_rows[PLACEHOLDER_COUNT];

enum template_token {
    TEMPLATE_NAME_UNIT,
    TEMPLATE_LITERAL,
    TEMPLATE_PLACEHOLDER,
    TEMPLATE_STRAY_CLOSE,
    TEMPLATE_LONG_NAME
};

struct template_scan {
    size_t units;  // read so far
    bool inside;
    size_t open;
    size_t name_length;
    unsigned candidates;  // the rows whose names begin with the open name
    const placeholder_row *row;
};

template_token read_template_unit(template_scan *scan, unsigned long unit);
unsigned long fold_ascii(unsigned long unit);
