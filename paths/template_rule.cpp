// The template rule; see template_rule.h. No system calls: the packer builds
// this file for its own platform too.
#include "paths/template_rule.h"
#include "paths/template_grammar.h"

#include <stddef.h>

static bool is_separator(char16_t unit)
{
    return unit == u'\\' || unit == u'/';
}

// The components seen so far, and the one being read.
struct rule_walk {
    // the component being read
    bool any;         // holds anything
    bool folder;      // holds a folder placeholder
    bool named;       // holds a unit other than a dot or a space, or a name placeholder
    size_t literals;  // its literal units, of which the first two are kept
    char16_t first_two[2];
    // the components before it
    size_t components;
    size_t leading_separators;  // before the first component
    bool drive_first;           // the first component is "X:"
    bool folder_seen;
    size_t named_since_folder;  // components with a name of their own since the last folder
    size_t named_components;    // all with a name, for the root check
    bool dots;
};

static void end_component(rule_walk *w)
{
    if (!w->any) {
        if (w->components == 0) {
            ++w->leading_separators;
        }
        return;
    }
    bool letter = (w->first_two[0] >= u'A' && w->first_two[0] <= u'Z') ||
                  (w->first_two[0] >= u'a' && w->first_two[0] <= u'z');
    if (w->components == 0 && w->leading_separators == 0 && w->literals == 2 && letter &&
        w->first_two[1] == u':' && !w->folder) {
        w->drive_first = true;
    }
    ++w->components;
    if (w->folder && !w->named) {
        w->folder_seen = true;
        w->named_since_folder = 0;
    } else if (!w->named) {
        w->dots = true;
    } else {
        // "{TEMP}x" names a sibling of the folder: a name of its own.
        w->folder_seen = w->folder_seen || w->folder;
        ++w->named_since_folder;
        ++w->named_components;
    }
    w->any = w->folder = w->named = false;
    w->literals = 0;
}

static void literal_unit(rule_walk *w, char16_t unit)
{
    if (is_separator(unit)) {
        end_component(w);
        return;
    }
    w->any = true;
    if (unit != u'.' && unit != u' ') {
        w->named = true;
    }
    if (w->literals < 2) {
        w->first_two[w->literals] = unit;
    }
    ++w->literals;
}

// Folders by their value; a text given as the expansion puts it in; numbers,
// the program's names, a text not given and an unknown name (row NULL) as a
// name of its own (the program's names may hold separators, but the result
// is still checked against {PROGRAM_DIR}, whose bit their rows carry).
static void placeholder(rule_walk *w, const placeholder_row *row, const char16_t *const texts[3], unsigned *folders)
{
    if (row != NULL && row->kind == PLACEHOLDER_KIND_FOLDER) {
        w->any = w->folder = true;
        *folders |= row->folder;
        return;
    }
    if (row != NULL && row->kind == PLACEHOLDER_KIND_TEXT && texts[row->text] != NULL) {
        for (const char16_t *u = texts[row->text]; *u != 0; ++u) {
            literal_unit(w, *u);
        }
        return;
    }
    if (row != NULL) {
        *folders |= row->folder;
    }
    w->any = w->named = true;
}

template_rule check_template_rule(const char16_t *path_template, const char16_t *const texts[3], unsigned *folders)
{
    rule_walk w = {};
    *folders = 0;
    template_scan scan = {};
    for (size_t i = 0; path_template[i] != 0; ++i) {
        switch (read_template_unit(&scan, path_template[i])) {
        case TEMPLATE_LITERAL:
        case TEMPLATE_STRAY_CLOSE:  // fails the expansion; a unit of its component here
            literal_unit(&w, path_template[i]);
            break;
        case TEMPLATE_PLACEHOLDER:
            placeholder(&w, scan.row, texts, folders);
            break;
        case TEMPLATE_NAME_UNIT:
        case TEMPLATE_LONG_NAME:
            break;
        }
    }
    end_component(&w);
    if (w.dots) {
        return template_rule_dot_component;
    }
    if (w.folder_seen) {
        return w.named_since_folder == 0 ? template_rule_placeholder_folder : template_rule_ok;
    }
    // The components that make the root: "\\server\share", "X:", or none.
    size_t root = w.leading_separators >= 2 ? 2 : w.drive_first ? 1 : 0;
    bool rooted = w.leading_separators >= 1 || w.drive_first;
    return rooted && w.named_components <= root ? template_rule_root : template_rule_ok;
}

static size_t trimmed_length(const char16_t *path)
{
    size_t length = 0;
    while (path[length] != 0) {
        ++length;
    }
    while (length > 0 && path[length - 1] == u'\\') {
        --length;
    }
    return length;
}

bool path_at_or_above(const char16_t *path, const char16_t *folder)
{
    size_t length = trimmed_length(path);
    size_t folder_length = trimmed_length(folder);
    if (length > folder_length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (fold_ascii(path[i]) != fold_ascii(folder[i])) {
            return false;
        }
    }
    return length == folder_length || folder[length] == u'\\' || length == 0;
}

bool path_is_root(const char16_t *path)
{
    size_t length = trimmed_length(path);
    bool letter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    if (letter && path[1] == u':') {
        return length <= 2;
    }
    if (path[0] != u'\\' || path[1] != u'\\') {
        return false;
    }
    // "\\server\share": no separator after the share's name.
    size_t separators = 0;
    for (size_t i = 2; i < length; ++i) {
        if (path[i] == u'\\') {
            ++separators;
        }
    }
    return separators <= 1;
}
