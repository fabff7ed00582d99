// Plural rules of the string tables: which form of a counted text a language uses for a count.
//
// A plural key is a base key followed by "." and a category name ("label.files.one"). Rules are
// numbered 0..8; the number is what `LanguageInfo::plural_rule` stores.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn {

enum class PluralCategory : std::uint8_t { Zero, One, Two, Few, Many, Other };

inline constexpr std::uint8_t k_plural_rule_count = 9;

// The key suffix of a category: "zero", "one", "two", "few", "many" or "other".
std::string_view plural_category_name(PluralCategory category);

// The category whose suffix is `name` (byte comparison); none for anything else.
bool plural_category_from_name(std::string_view name, PluralCategory& out_category);

// The category of count `n` under rule `rule`:
//   0  always other                       (id, vi, ja, ko, zh, th)
//   1  one if n = 1                       (en, es, de, ...)
//   2  one if n < 2                       (pt-BR, fr, hi)
//   3  one: n%10 = 1, n%100 != 11; few: n%10 in 2..4, n%100 not in 12..14; else many  (ru, uk)
//   4  one: n = 1; few as rule 3; else many                                           (pl)
//   5  one: n = 1; few: n in 2..4; else other                                          (cs)
//   6  one: n = 1; few: n = 0 or n%100 in 1..19; else other                            (ro)
//   7  zero, one, two for 0, 1, 2; few: n%100 in 3..10; many: n%100 in 11..99; else other (ar)
//   8  one: n = 1; two: n = 2; else other                                               (he)
// A rule number above 8 answers other.
PluralCategory plural_category(std::uint8_t rule, std::uint64_t n);

// The forms a string file of a language with rule `rule` carries for each plural key: every
// category the rule can answer, plus other (the fall-back inside the language), in category order.
std::span<const PluralCategory> plural_forms(std::uint8_t rule);

// True when, under `rule`, `category` is answered for exactly one count, so its text may leave the
// count out ("one" under rule 1 is only 1; under rule 2 it is 0 and 1, under rule 3 also 21).
bool plural_category_is_single_count(std::uint8_t rule, PluralCategory category);

} // namespace quarn
