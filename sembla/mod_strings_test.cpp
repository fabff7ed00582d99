/*
 * Checks the mod's string catalog in two ways: its structure through the general catalog check,
 * and its English wording through exact results of plain, placeholder and counted lookups. Each
 * test builds its own catalog. The wording tests choose no language themselves, so they rely on
 * English being in force when they start.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/i18n/catalog_check.hpp"
#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/placeholders.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/mod_strings.hpp"

namespace {

using quarn::tr;
using quarn::tr_args;
using quarn::tr_plural;

// Chooses a language for one test and puts English back afterwards.
struct Language {
    explicit Language(std::string_view code) { quarn::choose_language(code); }
    ~Language() { quarn::choose_language(std::nullopt); }
};

// Puts one problem on each line, so that a single failed run shows the whole list.
std::string all_text(const std::vector<quarn::CatalogProblem>& problems) {
    std::string text;
    for (const quarn::CatalogProblem& p : problems) {
        text += quarn::catalog_problem_text(p) + "\n";
    }
    return text;
}

TEST(ModStrings, CatalogIsCompleteInEveryLanguage) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    // An `ASSERT`, because the next lines index `files[0]` and must not run on an empty list.
    ASSERT_EQ(catalog.files.size(), quarn::k_strings_language_count);
    EXPECT_EQ(catalog.files[0].code, "en");
    EXPECT_EQ(catalog.files[0].file, "assets/sembla/en.toml");
    const std::vector<quarn::CatalogProblem> problems = quarn::check_catalog(catalog);
    EXPECT_TRUE(problems.empty()) << all_text(problems);
}

TEST(ModStrings, EnglishTextsWithTheirPlaceholders) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    struct Row {
        std::string got;
        const char* want;
    };
    // The lookups run while the table is built, before the loop compares anything. A count of 3
    // picks "models" and 1 picks "model". The bytes `\xC2\xB7` are a middle dot in UTF-8, and the
    // space after them ends the hex escape.
    const Row rows[] = {
        {tr_args(catalog, "target.all_vehicles_except", {{"count", "2"}}), "All vehicles (-2)"},
        {tr_args(catalog, "target.everyone_except", {{"models", "Jason, Lucia"}}),
         "Everyone except Jason, Lucia"},
        {tr_plural(catalog, "target.models", 3), "3 models"},
        {tr_plural(catalog, "target.models", 1), "1 model"},
        {tr_args(catalog, "clothing.outfit", {{"outfit", "D83CAFFB"}}), "Outfit D83CAFFB"},
        {tr_args(catalog, "notify.status", {{"target", "Jason"}, {"replacement", "Mandy"}}),
         "Sembla: Jason -> Mandy"},
        {tr_args(catalog, "facial.summary",
                 {{"target", "Player"}, {"preset", "happy"}, {"percent", "150"}}),
         "Player (happy \xC2\xB7 150%)"},
        {tr_plural(catalog, "glb.files", 2, {{"backend", "in-game mesh"}}),
         "2 files (in-game mesh)"},
        {tr(catalog, "direction.behind_left"), "behind-left"},
        {tr(catalog, "facial_preset.wink_right"), "wink right"},
        {tr(catalog, "rig.humanoid"), "Humanoid 6-Bone"},
    };
    for (const Row& row : rows) {
        // Names the failing row by its expected text.
        SCOPED_TRACE(row.want);
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(ModStrings, EnglishCountedTextsThatDoNotChangeWithTheCount) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    // The number is still filled in when the wording is the same for one and many: 1 and 5 both
    // give "mesh inst".
    EXPECT_EQ(tr_plural(catalog, "label.mesh_instances", 1), "1 mesh inst");
    EXPECT_EQ(tr_plural(catalog, "label.mesh_instances", 5), "5 mesh inst");
    EXPECT_EQ(tr_plural(catalog, "label.redirected", 1), "1 redirected");
    EXPECT_EQ(tr_plural(catalog, "label.redirected", 12), "12 redirected");
}

} // namespace
