// Rules for the names and texts that onefile writes into a launcher; pure
// functions, no system calls. Each *_problem returns why the input cannot
// be packed, or an empty text when it can.
//
// An entry name is relative to the application directory, '\'-separated,
// 1..1023 UTF-16 units (the launcher's name buffer). No component may be
// empty, "." or "..", hold a control character or one of <>:"|?*/\ (a colon
// would name an alternate data stream or a drive), end in a dot or a space
// (Windows drops them, so two names would meet), or be a device name in any
// letter case and with any extension: CON PRN AUX NUL CONIN$ CONOUT$ CLOCK$
// COM0-9 LPT0-9 and COM/LPT with a superscript 1, 2 or 3.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

const size_t max_entry_name_units = 1023;
// The launcher holds the first file's whole path (target directory, '\',
// module name) in this many units, terminator included.
const size_t first_path_capacity = 1024;

std::string component_problem(const std::u16string& component);
std::string entry_name_problem(const std::u16string& name);

// Letter case folded as the Windows file systems compare names (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic; other units compare as they are).
std::u16string fold_case(const std::u16string& text);
// name ends with suffix (given folded, e.g. u".EXE") in any letter case.
bool ends_with_folded(const std::u16string& name, const std::u16string& suffix);

// The short (8.3) forms. is_plain_short_name: the name is a valid 8.3 name
// as it is, so the system gives it no other. is_generated_form: it has the
// form "PREFIX~N.EXT" of a generated short name; gives the folded prefix and
// extension. generated_prefix_of: the prefix (at most 6 units, folded) and
// the extension that the system starts a long name's generated short name
// with ("Program Files" -> "PROGRA").
bool is_plain_short_name(const std::u16string& name);
bool is_generated_form(const std::u16string& name, std::u16string& prefix, std::u16string& extension);
std::u16string generated_prefix_of(const std::u16string& name, std::u16string& extension);

// Among the names of one directory: two that a Windows file system would
// take for one file, because they differ only in case or because one has
// the form of the 8.3 short name ("PROGRA~1.TXT") that the system would
// give the other (its prefix is the other's generated_prefix_of). Returns the problem for names[i] and sets `other`.
std::string directory_clash(const std::vector<std::u16string>& names, size_t& first, size_t& other);

// Checks a target directory template as the launcher expands it, with its
// grammar (paths/template_grammar.h: known placeholder names, no stray "}",
// no name of 1024 units or more, no empty text named, and no "{" left open
// at the end, whose name the launcher would drop) and the rule of
// paths/template_rule.h against naming a folder that is there already, and
// gives the fewest units its expansion can have, with the company, product
// and version texts given. The folder names it gives, with those texts put
// in, must be names Windows can make: a folder of literal units and texts
// alone is checked with component_problem (trailing dots and spaces aside,
// which the launcher drops as the system does; a leading drive "C:" is no
// folder), and in a folder with a run-time value every unit known when
// packing must be one a name may hold.
std::string template_problem(const std::u16string& path_template, const std::u16string& company,
                             const std::u16string& product, const std::u16string& version, size_t& shortest);

// A version text as the version information holds it: one to four numbers
// of 0..65535, with a dot between two; returns why not (empty: it is one).
std::string version_problem(const std::u16string& version);
