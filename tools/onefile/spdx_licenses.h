// SPDX licence identifiers and expressions, for the licences that packages
// declare (npm's package.json, a Python distribution's METADATA). The lists
// of identifiers are the SPDX list as Debian packages it (spdx_lists.S);
// identifiers match in any letter case and come out in the list's own.
//
// Expressions follow the SPDX grammar: identifiers, an identifier with "+",
// LicenseRef-/DocumentRef- references, "WITH" an exception, "AND", "OR"
// (operators in capitals) and parentheses; WITH binds closer than AND,
// AND closer than OR. Nothing is guessed: a text that is not an identifier
// or an expression of the list's identifiers is no licence here, and the
// caller keeps it as a name or leaves it out.
//
// Pure; the lists are parsed once, on first use.
#pragma once

#include <string>

// The identifier in the list's spelling, or "" when `text` is none.
std::string spdx_licence_id(const std::string& text);
// The expression with its identifiers in the list's spelling and its
// operators and parentheses as given, single spaces between tokens; false
// when `text` is not a valid expression.
bool spdx_expression(const std::string& text, std::string& normalised);
// Whether an expression holds LicenseRef- or DocumentRef- references
// (which an SPDX document must define itself).
bool spdx_expression_has_references(const std::string& expression);
