// Consistency check of a catalog's string files against its first (English) file, for the tests
// of every catalog: each problem names the file and the line.
//
// A translated file must parse line by line (UTF-8; comments, sections and entries only; every
// value well formed; no key twice), carry exactly the reference's keys, keep each text's
// placeholders (none lost, none invented), and give each plural group (keys ending in ".one",
// ".other", ...) exactly the forms of its language's plural rule (plural_forms). A form that
// stands for a single count may leave out {count}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/i18n/translate.hpp"

namespace quarn {

struct CatalogProblem {
    std::string file; // the file's source path (its code when it has none)
    std::size_t line; // 1-based; 0 when the problem is not on one line (a missing key)
    std::string message;
};

// "file:line: message", or "file: message" for line 0.
std::string catalog_problem_text(const CatalogProblem& problem);

// Checks `file`, a string file of a language with plural rule `plural_rule`, against
// `reference`. Problems of the reference itself are reported only when it is checked as a file.
std::vector<CatalogProblem> check_string_file(const CatalogFile& file, std::uint8_t plural_rule,
                                              const CatalogFile& reference);

// Checks a whole catalog: one file for each language with strings, in the order of the language
// table, each (the first too) against the first.
std::vector<CatalogProblem> check_catalog(const Catalog& catalog);

} // namespace quarn
