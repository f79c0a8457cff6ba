// The rule that keeps a target directory template from naming a folder that
// is there before any run (the run empties its directory, unpacks into it and
// deletes it): pure, no system calls, so that the packer (which refuses such
// a template) and the launcher (whose expansion then fails) apply the same.
//
// check_template_rule(path_template, texts, folders): texts are the values of
//   {COMPANY}, {PRODUCT} and {VERSION} (each may be NULL: left a name), put
//   in as the expansion puts them. Components are split at "\" and "/"; empty
//   ones are dropped as the system drops them. Returns
//   template_rule_dot_component for a component of dots and spaces alone
//     ("." and "..", and "..." or ". ", which the system reads as one of them,
//     since it drops trailing dots and spaces),
//   template_rule_placeholder_folder when the last component holding
//     {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR} has no name of its own
//     ("{TEMP}", "{HOME}\", "{TEMP}."), nor any component after it,
//   template_rule_root for a template without such a folder that names a
//     drive root ("C:\"), a share root ("\\server\share") or the current
//     drive's root ("\"),
//   else template_rule_ok. The template is read with the expansion's grammar
//   (template_grammar.h); a "}" outside a name counts as a unit of its
//   component. folders gets the TEMPLATE_FOLDER_* bits of the folders whose
//   expanded value the result must stay below: the four above, and
//   {PROGRAM_DIR} also for {PROGRAM} and {PROGRAM_BASE} (their rows' bits).
// path_at_or_above(path, folder): both full paths; true when path is folder
//   or one of its ancestors (whole components, ASCII case ignored, trailing
//   backslashes ignored).
// path_is_root(path): a full path that names a drive root ("C:\") or a share
//   root ("\\server\share", with or without a trailing backslash).
#pragma once
#include "paths/template_grammar.h"

enum template_rule {
    template_rule_ok,
    template_rule_dot_component,
    template_rule_placeholder_folder,
    template_rule_root
};

template_rule check_template_rule(const char16_t *path_template, const char16_t *const texts[3], unsigned *folders);
bool path_at_or_above(const char16_t *path, const char16_t *folder);
bool path_is_root(const char16_t *path);
