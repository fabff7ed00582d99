/*
 * Pins the language table row by row, then the path from a setting to a language, and last the
 * stored choice with its log line. `resolve_language` changes no state, so its rows run without
 * cleanup; the test that calls `choose_language` restores English when it ends, since the choice
 * is process-wide.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarn-rt/utf8.hpp"
#include "quarn/i18n/languages.hpp"

namespace {

using quarn::choose_language;
using quarn::languages;
using quarn::resolve_language;

// Puts the process back on English whatever a test chose.
struct EnglishAfterwards {
    ~EnglishAfterwards() { choose_language(std::nullopt); }
};

// Indexes without a check, so `index` must be below the table's size, as `resolve_language` and
// `current_language` guarantee.
std::string_view code_of(std::uint32_t index) {
    return languages()[index].code;
}

TEST(Languages, TableHasTheKnownOrderRulesAndFlags) {
    const char* const codes[] = {"en",    "es", "pt-BR", "fr", "de", "it", "ru", "pl",
                                 "tr",    "uk", "nl",    "cs", "sv", "da", "nb", "fi",
                                 "ro",    "hu", "el",    "id", "vi", "ja", "ko", "zh-CN",
                                 "zh-TW", "th", "hi",    "ar", "he"};
    const int rules[] = {1, 1, 2, 2, 1, 1, 3, 4, 1, 3, 1, 5, 1, 1, 1,
                         1, 6, 1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 7, 8};
    // Stops the test on a wrong size, because the loop uses the same index for the two 29-entry
    // arrays above.
    ASSERT_EQ(languages().size(), 29u);
    for (std::size_t i = 0; i < languages().size(); ++i) {
        const quarn::LanguageInfo& info = languages()[i];
        SCOPED_TRACE(codes[i]);
        EXPECT_EQ(info.code, codes[i]);
        EXPECT_EQ(info.plural_rule, rules[i]);
        // The languages with strings must be exactly the first 21 rows; a row with strings placed
        // further down would fail here.
        EXPECT_EQ(info.has_strings, i < 21);
        EXPECT_EQ(info.right_to_left, info.code == "ar" || info.code == "he");
        EXPECT_FALSE(info.english_name.empty());
        EXPECT_FALSE(info.native_name.empty());
        EXPECT_TRUE(quarn::rt::is_valid_utf8(info.native_name));
    }
    EXPECT_EQ(languages()[0].native_name, "English");
    EXPECT_EQ(languages()[2].english_name, "Portuguese (Brazil)");
    EXPECT_EQ(languages()[24].english_name, "Chinese (Traditional)");
}

TEST(Languages, ByCodeIgnoresAsciiCaseOnly) {
    ASSERT_NE(quarn::language_by_code("PT-br"), nullptr);
    EXPECT_EQ(quarn::language_by_code("PT-br")->code, "pt-BR");
    // The plain lookup neither maps nor trims: "pt" and a trailing space are handled in
    // `resolve_language` only.
    EXPECT_EQ(quarn::language_by_code("pt"), nullptr);
    EXPECT_EQ(quarn::language_by_code("pt-BR "), nullptr);
    EXPECT_EQ(quarn::language_by_code(""), nullptr);
}

TEST(LanguageChoice, SettingNamesTheLanguage) {
    struct Row {
        std::optional<std::string_view> setting;
        const char* want;
    };
    // 43 bytes, cut to 32: the primary `de` survives and the shortened subtag is ignored.
    const std::string long_tag = "de-" + std::string(40, 'x');
    // "é" straddles the 32-byte cut: the kept bytes are not UTF-8.
    const std::string split_char = "de-" + std::string(28, 'x') + "\xC3\xA9";
    const Row rows[] = {
        {std::nullopt, "en"},
        {"", "en"},
        {"   ", "en"},
        {"de", "de"},
        {"  de\t", "de"},
        {"\xE3\x80\x80"
         "fr"
         "\xE3\x80\x80",
         "fr"}, // ideographic spaces are white space
        {"DE", "de"},
        {"de_DE.UTF-8", "de"},
        {"de_DE@euro", "de"},
        {"fr-CA", "fr"},
        {"EN_us", "en"},
        {"pt_PT", "pt-BR"},
        {"pt", "pt-BR"},
        {"PT-br", "pt-BR"},
        {"zh", "zh-CN"},
        {"zh-SG", "zh-CN"},
        {"zh_TW", "zh-TW"},
        {"zh-HK", "zh-TW"},
        {"zh-mo", "zh-TW"},
        {"zh-Hant-CN", "zh-TW"},
        {"zh-hant", "zh-TW"},
        {"zh-Hans-HK", "zh-CN"},
        {"zh-a-b-c-Hant", "zh-CN"}, // only three subtags are looked at
        {"nn-NO", "nb"},
        {"no", "nb"},
        {"nb_NO", "nb"},
        {"iw", "he"},
        {"iw-IL", "he"},
        {"in", "id"},
        {"ja_JP.UTF-8", "ja"},
        {"ar-EG", "ar"},
        {"klingon", "en"},
        {"xx-YY", "en"},
        {".UTF-8", "en"},
        {"@euro", "en"},
        {"-de", "en"},
        {"de\xFF", "en"},
        {long_tag, "de"},
        {split_char, "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting ? std::string(*row.setting) : std::string("(none)"));
        EXPECT_EQ(code_of(resolve_language(row.setting)), row.want);
    }
}

TEST(LanguageChoice, SetsTheCurrentLanguageAndSaysWhereMenusComeFrom) {
    // Declared first, so English comes back even when the test leaves early.
    EnglishAfterwards restore;
    EXPECT_EQ(choose_language("de_AT"), "language: German (de), menus in German");
    EXPECT_EQ(code_of(quarn::current_language()), "de");
    EXPECT_EQ(quarn::strings_language().code, "de");

    // A recognised language without strings stays the current one, while the texts and their
    // plural rule come from English.
    EXPECT_EQ(choose_language("ja"), "language: Japanese (ja), menus in English");
    EXPECT_EQ(code_of(quarn::current_language()), "ja");
    EXPECT_EQ(quarn::strings_language().code, "en");
    EXPECT_EQ(quarn::strings_language().plural_rule, 1);

    EXPECT_EQ(choose_language("he"), "language: Hebrew (he), menus in English");

    // English, asked for or fallen back to, logs nothing.
    EXPECT_EQ(choose_language("en-GB"), std::nullopt);
    EXPECT_EQ(quarn::current_language(), 0u);
    // Moves away from English first, so the next call shows that an unknown name really resets the
    // choice and doesn't just leave it alone.
    choose_language("de");
    EXPECT_EQ(choose_language("no such language"), std::nullopt);
    EXPECT_EQ(quarn::current_language(), 0u);
}

} // namespace
