// The texts made from onefile's command table (command_table.h) at build
// time, so that they say what --help says: the manual page onefile(1) and
// the bash completion. docs_main.cpp writes them on stdout:
//   onefile_docs manual VERSION DATE   the manual page (roff)
//   onefile_docs bash-completion       the completion for bash
// Pure: they only build text.
#pragma once

#include <string>

std::string manual_page(const std::string& version, const std::string& date);
std::string bash_completion();
