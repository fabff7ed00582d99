/*
 * Checks the built catalog from three sides: its structure, the exact English wording of chosen
 * keys, and the plural forms and own wording of the translations. Lookups through tr, tr_args and
 * tr_plural follow one chosen language shared by all tests, so the plural test sets it through the
 * Language guard for each row while the tests of English wording rely on English being in force.
 * Expected translated texts are read straight from a language's file, which keeps them out of the
 * test code.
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
#include "sembla/strings/mod_strings.hpp"

namespace {

using quarn::tr;
using quarn::tr_args;
using quarn::tr_plural;

// Chooses a language for one test and puts English back afterwards.
struct Language {
    // The choice is global, not held in this object, so two of these alive at once would overwrite
    // each other.
    explicit Language(std::string_view code) { quarn::choose_language(code); }
    // The tests of English wording choose no language themselves, so a choice left behind here
    // would change what they read.
    ~Language() { quarn::choose_language(std::nullopt); }
};

// Gives each problem its own line, so a failed check prints the whole list and not just that it
// was not empty.
std::string all_text(const std::vector<quarn::CatalogProblem>& problems) {
    std::string text;
    for (const quarn::CatalogProblem& p : problems) {
        text += quarn::catalog_problem_text(p) + "\n";
    }
    return text;
}

// The text a language's own file gives `key`, with {count} filled in.
std::string own_text(std::string_view code, std::string_view key, std::uint64_t count) {
    // The language is passed in, so the result does not depend on the one chosen at the moment.
    // That lets a row read English texts while another language is in force.
    const std::optional<std::string> text =
        quarn::find_in_catalog(sembla::mod_catalog(), code, key);
    const std::string digits = std::to_string(count);
    const quarn::TextArg args[] = {{"count", digits}};
    // A missing key becomes a text that names it, so the equality check on the chosen form fails
    // with the key in its output.
    return text ? quarn::fill_placeholders(*text, args) : "(missing " + std::string(key) + ")";
}

TEST(ModStrings, CatalogIsCompleteInEveryLanguage) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    // Stops the test on a wrong count, because the next lines index the first file.
    ASSERT_EQ(catalog.files.size(), quarn::k_strings_language_count);
    EXPECT_EQ(catalog.files[0].code, "en");
    EXPECT_EQ(catalog.files[0].file, "assets/sembla/en.toml");
    // The check returns every problem it finds as a list, so one run shows all the entries to
    // mend.
    const std::vector<quarn::CatalogProblem> problems = quarn::check_catalog(catalog);
    EXPECT_TRUE(problems.empty()) << all_text(problems);
}

TEST(ModStrings, EnglishTextsWithTheirPlaceholders) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    struct Row {
        std::string got;
        const char* want;
    };
    // The texts are looked up while this array is built, in the language in force at that moment.
    // The bytes C2 B7 are the UTF-8 form of the middle dot; the space after them ends the hex
    // escape, which would otherwise take in the digits of 150.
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
        SCOPED_TRACE(row.want);
        EXPECT_EQ(row.got, row.want);
    }
}

// Each language shows its own form of a counted text, never the English one.
TEST(ModStrings, PluralFormsByLanguage) {
    struct Row {
        const char* language;
        const char* key;
        std::uint64_t count;
        const char* form; // the key of the form the language's file must give
    };
    // The counts sit on the edges of each language's rules. Russian 21 takes the singular form but
    // 11 does not, Czech changes between 4 and 5, Romanian between 19 and 20, and French counts 0
    // as singular. Indonesian and Vietnamese have a single form, so even 1 must give "other".
    const Row rows[] = {
        {"en", "label.mesh_instances", 1, "label.mesh_instances.one"},
        {"en", "label.mesh_instances", 5, "label.mesh_instances.other"},
        {"en", "nearby.same_model", 1, "nearby.same_model.one"},
        {"fr", "glb.files", 0, "glb.files.one"},
        {"ru", "target.models", 21, "target.models.one"},
        {"ru", "target.models", 3, "target.models.few"},
        {"ru", "target.models", 11, "target.models.many"},
        {"pl", "clothing.items", 22, "clothing.items.few"},
        {"pl", "clothing.items", 25, "clothing.items.many"},
        {"cs", "presets.detail", 4, "presets.detail.few"},
        {"cs", "presets.detail", 5, "presets.detail.other"},
        {"ro", "label.glb_pool", 19, "label.glb_pool.few"},
        {"ro", "label.glb_pool", 20, "label.glb_pool.other"},
        {"id", "notify.forcing_items", 1, "notify.forcing_items.other"},
        {"vi", "target.models", 1, "target.models.other"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " " + row.key + " " + std::to_string(row.count));
        // Must be a named object: it lives to the end of the row, while an unnamed temporary would
        // put English back before the lookup.
        Language language(row.language);
        const std::string got = tr_plural(sembla::mod_catalog(), row.key, row.count);
        EXPECT_EQ(got, own_text(row.language, row.form, row.count));
        // A fallback to English could have given either English form, so both are ruled out. The
        // English rows are left out because they would equal their own form.
        if (std::string_view(row.language) != "en") {
            EXPECT_NE(got, own_text("en", std::string(row.key) + ".one", row.count));
            EXPECT_NE(got, own_text("en", std::string(row.key) + ".other", row.count));
        }
    }
}

// Every translation is its own: no file still carries the English texts, and each keeps the
// middle dot of the facial summary.
TEST(ModStrings, EveryTranslationHasItsOwnTexts) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    // Three sample keys of whole sentences stand for the file; short labels may rightly be spelled
    // the same in two languages.
    for (const char* key : {"main.restore_desc", "nearby.select_hint", "notify.pick_both"}) {
        const std::optional<std::string> english = quarn::find_in_catalog(catalog, "en", key);
        ASSERT_TRUE(english.has_value()) << key;
        // Skips English, the first file, which would be compared with itself and fail.
        for (const quarn::CatalogFile& file : catalog.files.subspan(1)) {
            SCOPED_TRACE(std::string(file.file) + " " + key);
            const std::optional<std::string> text = quarn::find_in_catalog(catalog, file.code, key);
            // Has to stop the test, since the next line dereferences the text.
            ASSERT_TRUE(text.has_value());
            EXPECT_NE(*text, *english);
        }
    }
    for (const quarn::CatalogFile& file : catalog.files) {
        SCOPED_TRACE(file.file);
        // The two bytes are searched as one sequence, so a lone B7 inside another UTF-8 character
        // does not count as the dot.
        EXPECT_NE(quarn::find_in_catalog(catalog, file.code, "facial.summary")
                      .value_or("")
                      .find("\xC2\xB7"),
                  std::string::npos);
    }
}

// Both English forms of these keys read alike, so the label.mesh_instances rows of the plural test
// would pass whichever form was picked. The literals here pin the wording itself.
TEST(ModStrings, EnglishCountedTextsThatDoNotChangeWithTheCount) {
    const quarn::Catalog catalog = sembla::mod_catalog();
    EXPECT_EQ(tr_plural(catalog, "label.mesh_instances", 1), "1 mesh inst");
    EXPECT_EQ(tr_plural(catalog, "label.mesh_instances", 5), "5 mesh inst");
    EXPECT_EQ(tr_plural(catalog, "label.redirected", 1), "1 redirected");
    EXPECT_EQ(tr_plural(catalog, "label.redirected", 12), "12 redirected");
}

} // namespace
