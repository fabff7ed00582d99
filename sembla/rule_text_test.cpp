/*
 * Checks the menu texts for targets and clothing, word for word in English and against the
 * catalogue's own entries in other languages. The English tables rely on no language being chosen,
 * so a test that switches does it through a scoped object that resets the choice. Plural forms are
 * checked with counts that fall under different rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/strings/mod_strings.hpp"

using namespace sembla;

namespace {

// Chooses a language for one test and puts English back afterwards.
struct Language {
    explicit Language(std::string_view code) { quarn::choose_language(code); }
    ~Language() { quarn::choose_language(std::nullopt); }
};

// Neither number belongs to a story character, so both show as 16 hexadecimal digits; the truck's
// leading zeros check the padding.
constexpr std::uint64_t k_car = 0x1D06E1A5C3F1B2A7;
constexpr std::uint64_t k_truck = 0x00000000ABCDEF01;

} // namespace

TEST(RuleTexts, TargetsInEnglish) {
    struct Row {
        TargetSpec target;
        std::string_view text;
    };
    // A list of one model still reads "1 model", where the single-model target would show its
    // name. The exception lists appear both empty and filled because each case has its own text.
    const Row rows[] = {
        {quarn::TargetModel{k_jason_model}, "Jason"},
        {quarn::TargetModel{k_car}, "1D06E1A5C3F1B2A7"},
        {quarn::TargetModels{{k_car, k_truck, k_mandy_model}}, "3 models"},
        {quarn::TargetModels{{k_car}}, "1 model"},
        {quarn::TargetPedsExcept{}, "Everyone (all peds)"},
        {quarn::TargetPedsExcept{{k_jason_model, k_lucia_model}}, "Everyone except Jason, Lucia"},
        {quarn::TargetPedsExcept{{k_vickie_model, k_truck}},
         "Everyone except Vickie, 00000000ABCDEF01"},
        {quarn::TargetVehiclesExcept{}, "All vehicles"},
        {quarn::TargetVehiclesExcept{{k_car, k_truck}}, "All vehicles (-2)"},
        {quarn::TargetEntity{{{0x11, 0x22}}}, "Picked character"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(target_text(row.target), row.text);
    }
}

TEST(RuleTexts, ClothingInEnglish) {
    struct Row {
        ClothingSpec clothing;
        std::string_view text;
    };
    // An outfit shows its item hash and leaves out the collection. An empty item list counts as "0
    // items" and is not the same as "Default".
    const Row rows[] = {
        {quarn::ClothingNone{}, "Default"},
        {quarn::ClothingModelDefault{k_mandy_model}, "Mandy default"},
        {quarn::ClothingModelDefault{k_truck}, "00000000ABCDEF01 default"},
        {quarn::ClothingModelAsset{k_mandy_model, 0xEFE7506B}, "Mandy EFE7506B"},
        {quarn::ClothingModelAsset{k_car, 3}, "1D06E1A5C3F1B2A7 00000003"},
        {quarn::ClothingOutfitHash{{0xD83CAFFB, 0x44E21C90}}, "Outfit D83CAFFB"},
        {quarn::ClothingOutfitHash{{0x5, 0x7}}, "Outfit 00000005"},
        {quarn::ClothingItems{preset_female_items()}, "30 items"},
        {quarn::ClothingItems{{{1, 2}}}, "1 item"},
        {quarn::ClothingItems{}, "0 items"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(clothing_text(row.clothing), row.text);
    }
}

// The texts come from the chosen language's file; game names stay as they are.
TEST(RuleTexts, InTheChosenLanguage) {
    // Fetched before the language is chosen, whereas `target_text` fetches its own afterwards; the
    // comparisons hold only if both look texts up in the current language.
    const quarn::Catalog catalog = mod_catalog();
    // It needs a name: an unnamed temporary would be destroyed at the end of this line and put
    // English back at once.
    const Language russian("ru");
    // The expected text is looked up by key, so a reworded translation does not break the test but
    // a wrong key does.
    EXPECT_EQ(target_text(quarn::TargetPedsExcept{}), quarn::tr(catalog, "target.everyone"));
    EXPECT_EQ(target_text(quarn::TargetPedsExcept{{k_jason_model}}),
              quarn::tr_args(catalog, "target.everyone_except", {{"models", "Jason"}}));
    EXPECT_EQ(target_text(quarn::TargetEntity{}), quarn::tr(catalog, "label.picked_character"));
    EXPECT_EQ(clothing_text(quarn::ClothingNone{}), quarn::tr(catalog, "label.default"));
    EXPECT_EQ(clothing_text(quarn::ClothingModelDefault{k_lucia_model}),
              quarn::tr_args(catalog, "clothing.model_default", {{"model", "Lucia"}}));
    // 5 is "many" in Russian, 22 "few".
    EXPECT_EQ(
        target_text(quarn::TargetModels{std::vector<std::uint64_t>(5, k_car)}),
        quarn::fill_placeholders(quarn::tr(catalog, "target.models.many"), {{{"count", "5"}}}));
    // Only the number of items matters, so 22 default ones will do.
    EXPECT_EQ(
        clothing_text(quarn::ClothingItems{std::vector<quarn::OutfitItem>(22)}),
        quarn::fill_placeholders(quarn::tr(catalog, "clothing.items.few"), {{{"count", "22"}}}));
}

// Languages whose rule has no "one" form use their "other" text for a single item too.
TEST(RuleTexts, OtherOnlyLanguagesForOne) {
    const quarn::Catalog catalog = mod_catalog();
    for (std::string_view code : {"id", "vi"}) {
        SCOPED_TRACE(code);
        // Declared inside the loop, so each language is reset before the next one is chosen.
        const Language language(code);
        EXPECT_EQ(clothing_text(quarn::ClothingItems{{{1, 2}}}),
                  quarn::fill_placeholders(quarn::tr(catalog, "clothing.items.other"),
                                           {{{"count", "1"}}}));
        EXPECT_EQ(target_text(quarn::TargetModels{{k_car}}),
                  quarn::fill_placeholders(quarn::tr(catalog, "target.models.other"),
                                           {{{"count", "1"}}}));
    }
}
