// onefile's commands and options: one table, from which the command line is
// parsed, every --help text is written, and the manual page and the bash
// completion are generated (docs_main.cpp). Adding an option is one row of
// option_rows (command_table.cpp), read where it takes effect with
// option_given / option_value / option_values. Pure: no system calls.
//
// The command line, after the command's name, is read the usual way:
// `--name value` and `--name=value` alike, a short alias with its value
// apart or attached (`-o out.exe`, `-oout.exe`), `--` ends the options,
// anything else is an operand, and -h/--help anywhere before `--` asks for
// the command's help whatever else the line holds.
#pragma once

#include "platform.h"

#include <cstddef>
#include <string>
#include <vector>

// What an option's value is, for its check, its help and its completion.
enum class value_kind { none, text, number, file, directory, choice };

struct command_row {
    const char* name;         // "pack"
    const char* operands;     // the synopsis after the name
    const char* summary;      // one line, for the list of commands
    const char* description;  // paragraphs, "\n\n" between them
    size_t min_operands, max_operands;
};

struct option_row {
    // The commands that take it, space-separated; "*": every command and
    // onefile itself, "onefile": onefile without a command.
    const char* commands;
    const char* name;   // "--level"
    const char* alias;  // "-o", or nullptr
    const char* value;  // the value's name in the help ("N"), nullptr for a flag
    value_kind kind;
    const char* choices;  // value_kind::choice: the values, space-separated
    const char* help;
    const char* default_text;  // nullptr: no default to show
    bool repeatable;
};

extern const command_row command_rows[];
extern const size_t command_row_count;
extern const option_row option_rows[];
extern const size_t option_row_count;

const command_row* find_command(const std::string& name);
// The options of a command, in the table's order; null: onefile itself.
std::vector<const option_row*> options_of(const command_row* command);
bool takes_option(const option_row& option, const command_row* command);

struct given_option {
    const option_row* row;
    native_path value;
};

struct command_line {
    const command_row* command = nullptr;
    std::vector<native_path> operands;
    std::vector<given_option> options;  // in the order given
    bool help = false;
};

// The arguments after the command's name. False with `problem` set on a
// usage error (an unknown option, a value missing or not one of the
// choices, a flag given a value, too few or too many operands), unless
// help was asked for, which wins.
bool parse_command_line(const command_row& command, const std::vector<native_path>& args, command_line& line,
                        std::string& problem);

// The names are the table's: a name the command does not take is a fault
// of onefile's own and ends the process.
bool option_given(const command_line& line, const char* name);
const native_path* option_value(const command_line& line, const char* name);  // the last one given
std::vector<native_path> option_values(const command_line& line, const char* name);

// The texts for the user: a command's --help, onefile's own, and the two
// lines of a usage error.
std::string command_help(const command_row& command);
std::string general_help();
std::string usage_line(const command_row* command);
// An option as the help writes it: "-o, --output FILE".
std::string option_label(const option_row& option);
// Text broken into lines of at most `width` columns, each line after the
// first (and the first, with indent_first) indented.
std::string wrapped(const std::string& text, size_t width, size_t indent_first, size_t indent_rest);
