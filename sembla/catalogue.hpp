// The names the menu, the notifications and the log give game models, the rows of the model
// pickers and the search test of the ped pickers.
//
// A model is named from the model catalogue (catalogue_tables.hpp) and, for a ped, the game's own
// gender of its model. Without a catalogue entry the four story characters keep their names,
// other peds read as "Man", "Woman" or "Ped" and 8 hexadecimal digits, other models as 16.
//
// The lookups take the tables as their last argument, the built-in ones by default, so that
// tests run them on a fixture. Game memory is read only through the model lookup and the guarded
// readers: a model the game does not answer, or a record that cannot be read, gives the text of
// an unknown model or an undetermined gender, never a fault. Home thread only (the game's model
// lookup).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/game/game_records.hpp"
#include "quarn/ui/menu.hpp"
#include "sembla/catalogue_tables.hpp"

namespace sembla {

// What the catalogue holds for a hash. The texts point into the constant tables.
struct CatalogLookup {
    std::string_view category_name;               // empty: no category
    std::optional<std::string_view> display_name; // none for a record of the second table
    std::optional<std::string_view> asset_name;   // none when the record has none
    friend bool operator==(const CatalogLookup&, const CatalogLookup&) = default;
};

// The main table's record of `hash`, else the second table's (a category only), else none. At
// most two bisection searches; allocates nothing. An empty table finds nothing.
std::optional<CatalogLookup> find_model_entry(std::uint64_t hash,
                                              const CatalogTables& tables = model_catalogue());

enum class ModelInfoGender : std::uint8_t { Man, Woman, Undetermined };

// The gender word of the game's model-info record of `hash` (the model lookup, then the word at
// offset 296 when its record address is plausible and 8-aligned and the word lies wholly inside
// one committed, readable region without a guard page). Undetermined for a model the game does
// not answer, an unreadable word, or a word that is none of the four known ones.
ModelInfoGender model_info_gender(std::uint64_t hash);

// Any model's text: a story character's name, `ped_display_text` for a model the game knows as a
// ped, else the hash as 16 upper-case hexadecimal digits.
std::string model_display_name(std::uint64_t hash, const CatalogTables& tables = model_catalogue());

// A ped model's text: a story character's name; without a catalogue entry the gender word ("Man",
// "Woman", "Ped"), a space and the low 32 bits as 8 upper-case hexadecimal digits; for a
// category-only entry that, " (", the category and ")"; else the display name, followed by
// " (man)" or " (woman)" when the gender is known and the category is none, "gang", "extra",
// "other", "worker", "mission" or "pedestrian".
std::string ped_display_text(std::uint64_t hash, const CatalogTables& tables = model_catalogue());

// The rows of a model picker, one per (name, hash) in order: label the name, detail the hash as
// 16 upper-case hexadecimal digits, no help, an action.
std::vector<quarn::MenuRow>
model_rows(std::span<const std::pair<std::string, std::uint64_t>> models);

// Whether a ped picker's entry matches the typed search text. The text is trimmed and put in
// ASCII lower case; empty matches everything. The haystack is the label, the entry's category,
// its asset name (only for an entry with a display name) and `extra`, each in ASCII lower case,
// joined by single spaces. A text without space or "_" matches when a word of the haystack (a run
// of ASCII letters and digits) begins with it; a text with one when the haystack contains it.
// Failing that, the text without one leading "0x" (when it is longer than one character) matches
// when it is not empty and the hash's 16 lower-case hexadecimal digits contain it.
bool ped_search_matches(std::uint64_t hash, std::string_view label, std::string_view extra,
                        std::string_view search, const CatalogTables& tables = model_catalogue());

// Whether both lists hold the same items, in any order, duplicates counted.
bool same_items_any_order(std::span<const quarn::OutfitItem> a,
                          std::span<const quarn::OutfitItem> b);

} // namespace sembla
