// The model catalogue's two tables: game models by hash with their asset names, English display
// names and categories, compiled into the library from assets/sembla/model_catalogue.tsv by
// sembla/model_catalogue.cmake (the build's SEMBLA_MODEL_CATALOGUE names another file). The
// names are game data that the repository does not ship, so its own file holds no record and
// both tables are empty until a full file is supplied.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sembla {

// The category names, index 0 to 14.
inline constexpr std::array<std::string_view, 15> model_categories = {
    "amphibian", "bird",       "crab",           "extra",           "fish",
    "gang",      "insect",     "main character", "mammal",          "mission",
    "other",     "pedestrian", "reptile",        "story character", "worker"};
// What the generator writes for a record without category; any index of 15 or more means none.
inline constexpr std::uint8_t k_no_category = 0xFF;

// One record of the main table.
struct ModelCatalogEntry {
    std::string_view asset_name; // the game's internal model name; empty: none
    std::uint64_t hash;
    std::uint8_t category;         // index into `model_categories`; 15 or more: none
    std::string_view display_name; // English, never empty
};

// One record of the second table, which names only a category ("story character" or "worker").
struct ModelCategoryEntry {
    std::uint64_t hash;
    std::uint64_t category; // index into `model_categories`
};

// Both tables, each sorted by hash in strictly ascending order, no hash in both.
struct CatalogTables {
    std::span<const ModelCatalogEntry> entries;
    std::span<const ModelCategoryEntry> categories;
};

// The tables built into the library.
CatalogTables model_catalogue();

} // namespace sembla
