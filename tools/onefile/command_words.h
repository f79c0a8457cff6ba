// The command written at pack time (--command): one text, split here into
// the words the launcher stores, checked, and shown again. Pure functions,
// no system calls.
//
// split_command splits by the rules every argument after a program's own
// follows (backslashes before a quote, quote pairs; "" inside quotes is one
// quote, as the current C runtime reads it), so the words are what a program
// would read from the same text; the launcher never splits again.
// command_problem checks the words against the launcher's rules and the
// packer's: the first word is "{APP}\" and the name of a program in the
// payload (a .exe; a .cmd or .bat is refused, the command interpreter would
// read its line again), no placeholder but {APP}, {LAUNCHER} and
// {LAUNCHER_DIR}, words and their count within the settings' limits. It
// returns why the command cannot be packed (empty when it can) and puts the
// program's entry name ('\'-separated) in `program`.
// shown_command joins the words again as the launcher's joining quotes
// them, for verify and list.
#pragma once

#include <string>
#include <vector>

std::vector<std::u16string> split_command(const std::u16string& text);
std::string command_problem(const std::vector<std::u16string>& words, std::u16string& program);
std::u16string shown_command(const std::vector<std::u16string>& words);
