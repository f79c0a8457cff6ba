// pack --exclude: which files and folders of APP_DIR are left out. Pure: no
// system calls.
//
// A pattern is matched against a path relative to APP_DIR, its components
// joined by '\' ('/' in a pattern stands for '\'):
//   - without a separator it matches the last component, at any depth
//     ("*.pdb", "__pycache__");
//   - with one (a leading one is dropped) it matches the whole path from
//     APP_DIR ("docs/*.md", "/build");
//   - a trailing separator matches folders only ("cache/");
//   - '*' matches any run of units within a component, '?' one unit, "**" any
//     run across components ("**/test/*.js"; "a/**/b" also matches "a/b"),
//     "[abc]", "[a-z]" and "[!a-z]" one unit of (or not of) the set;
// letter case is ignored as Windows ignores it in names (name_rules.h's
// fold_case), so the same pattern leaves out the same files on every
// machine. A folder left out takes everything below it along.
#pragma once

#include <string>
#include <vector>

// Why a pattern cannot be used (empty: it can): empty, or a '[' without its
// ']'.
std::string exclude_pattern_problem(const std::u16string& pattern);
bool excluded(const std::vector<std::u16string>& patterns, const std::u16string& relative_path, bool directory);
