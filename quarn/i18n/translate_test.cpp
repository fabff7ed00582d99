/*
 * Checks string lookup, placeholder filling and plural choice against small catalogs held in
 * memory. The lookup and plural tables choose a language for each row, ask for a key and compare
 * the whole resulting text, so a wrong fallback shows up as text from the wrong file. The chosen
 * language is state shared by the tests and the code they call, and the Language guard confines
 * each choice to one scope. The placeholder table needs no language, since it calls
 * fill_placeholders directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/placeholders.hpp"
#include "quarn/i18n/translate.hpp"

namespace {

using quarn::Catalog;
using quarn::CatalogFile;
using quarn::TextArg;
using quarn::tr;
using quarn::tr_args;
using quarn::tr_plural;

// Chooses a language for one test and puts English back afterwards.
struct Language {
    // The lookup functions take no language argument and use the one chosen here, so the guard
    // must be a named local. An unnamed temporary would be destroyed, and its choice undone,
    // before the next statement ran.
    explicit Language(std::string_view code) { quarn::choose_language(code); }
    ~Language() { quarn::choose_language(std::nullopt); }
};

// The tests rely on the gaps between these files: only_en and en_plural exist in English alone,
// Czech has no few form, Indonesian has only other, and the German value of broken is a lone
// surrogate escape, which is no valid character. Filling a gap would leave the matching row
// without its fallback to test.
constexpr CatalogFile k_files[] = {
    {"en",
     "greeting = \"Hello\"\n"
     "only_en = \"English only\"\n"
     "broken = \"Fine in English\"\n"
     "welcome = \"Welcome, {name}\"\n"
     "items.one = \"{count} item\"\n"
     "items.other = \"{count} items\"\n"
     "shared.one = \"one thing\"\n"
     "shared.other = \"{count} things\"\n"
     "en_plural.one = \"1 in English\"\n"
     "en_plural.other = \"{count} in English\"\n"
     "tagged.one = \"{count} of {who}\"\n"
     "tagged.other = \"{count} of {who}s\"\n",
     "en.toml"},
    {"de",
     "greeting = \"Hallo\"\n"
     "broken = \"\\uD800\"\n"
     "welcome = \"Willkommen, {name}\"\n"
     "items.one = \"{count} Teil\"\n"
     "items.other = \"{count} Teile\"\n",
     "de.toml"},
    {"ru",
     "items.one = \"{count} предмет\"\n"
     "items.few = \"{count} предмета\"\n"
     "items.many = \"{count} предметов\"\n"
     "items.other = \"{count} предмета (дробь)\"\n"
     "shared.other = \"{count} вещей\"\n",
     "ru.toml"},
    {"cs",
     "items.one = \"{count} věc\"\n"
     "items.other = \"{count} věcí\"\n",
     "cs.toml"},
    {"id", "items.other = \"{count} barang\"\n", "id.toml"},
};
// Holds a span over k_files and not a copy, so the array has to live as long as the catalog.
const Catalog k_catalog{k_files};

TEST(Translate, FallsBackToEnglishThenTheKey) {
    struct Row {
        const char* language;
        const char* key;
        const char* want;
    };
    const Row rows[] = {
        {"en", "greeting", "Hello"},
        {"de", "greeting", "Hallo"},
        {"de", "only_en", "English only"},
        {"de", "broken", "Fine in English"}, // a malformed value is a missing key
        {"de", "nowhere", "nowhere"},
        {"ru", "greeting", "Hello"},
        {"ja", "greeting", "Hello"}, // no strings for Japanese
        {"fr", "greeting", "Hello"}, // strings, but no file in this catalog
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " " + row.key);
        // Built and destroyed within each iteration, so no row runs under the language of the row
        // before it.
        Language language(row.language);
        EXPECT_EQ(tr(k_catalog, row.key), row.want);
    }
}

TEST(Translate, CatalogWithoutEnglishUsesItsFirstFile) {
    // Spanish stands first and there is no English file. With German chosen, "a" is missing from
    // the DE file, the English step finds nothing, and the first file supplies "uno".
    const CatalogFile files[] = {{"es", "a = \"uno\"", "es.toml"}, {"DE", "b = \"zwei\"", ""}};
    const Catalog catalog{files};
    Language language("de");
    EXPECT_EQ(tr(catalog, "a"), "uno");
    EXPECT_EQ(tr(catalog, "b"), "zwei"); // catalog codes compare without ASCII case
    // Without files there is no first file to fall back to either, which leaves the key itself.
    EXPECT_EQ(tr(Catalog{}, "a"), "a");
    EXPECT_EQ(quarn::find_in_catalog(catalog, "es", "b"), std::nullopt); // that file only
}

TEST(Translate, ArgumentsFillPlaceholders) {
    Language language("de");
    EXPECT_EQ(tr_args(k_catalog, "welcome", {{"name", "Lucia"}}), "Willkommen, Lucia");
    // An argument that matches no placeholder is ignored, and the placeholder it fails to fill
    // keeps its braces.
    EXPECT_EQ(tr_args(k_catalog, "welcome", {{"other", "x"}}), "Willkommen, {name}");
    // A named array reaches the span overload, while the braced lists above go through the
    // initializer_list one.
    const TextArg args[] = {{"name", "Jason"}};
    EXPECT_EQ(tr_args(k_catalog, "welcome", args), "Willkommen, Jason");
}

TEST(Placeholders, FillRules) {
    struct Row {
        const char* text;
        const char* want;
    };
    // "name" is listed twice and the first entry wins, so {name} gives N. The entry with the empty
    // name is the one that {} matches.
    const TextArg args[] = {{"name", "N"},      {"b", "B"},         {"", "E"},
                            {"name", "second"}, {"loop", "{name}"}, {"x_1", "X"}};
    // In "{a{b}" the first brace and the a are copied as they stand and {b} is filled, giving
    // "{aB". Names compare with case, so {NAME} is left alone.
    const Row rows[] = {
        {"plain", "plain"},
        {"{name}", "N"},
        {"a {name} b {name}", "a N b N"},
        {"{missing}", "{missing}"},
        {"{}", "E"},
        {"{ }", "{ }"},
        {"{na-me}", "{na-me}"},
        {"{a{b}", "{aB"},
        {"{{b}}", "{B}"},
        {"{name", "{name"},
        {"}{name}{", "}N{"},
        {"{loop}", "{name}"}, // values are not scanned again
        {"{x_1}{NAME}", "X{NAME}"},
        {"caf\xC3\xA9 {b}", "caf\xC3\xA9 B"},
        {"{\xC3\xA9}", "{\xC3\xA9}"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(quarn::fill_placeholders(row.text, args), row.want);
    }
}

TEST(TranslatePlural, FormByLanguageAndCount) {
    struct Row {
        const char* language;
        const char* key;
        std::uint64_t count;
        const char* want;
    };
    // Russian chooses by the last digits: 21 takes one and 22 takes few, but 11 and 112 take many
    // because endings 11 to 14 are exceptions. The category is not carried over into English: 21
    // is one in Russian, yet en_plural gives "21 in English", as English uses its one form for a
    // count of 1 alone. The last row is the largest 64-bit count, which must print without
    // wrapping.
    const Row rows[] = {
        {"en", "items", 0, "0 items"},
        {"en", "items", 1, "1 item"},
        {"en", "items", 2, "2 items"},
        {"de", "items", 1, "1 Teil"},
        {"de", "items", 5, "5 Teile"},
        {"ru", "items", 1, "1 предмет"},
        {"ru", "items", 2, "2 предмета"},
        {"ru", "items", 5, "5 предметов"},
        {"ru", "items", 11, "11 предметов"},
        {"ru", "items", 21, "21 предмет"},
        {"ru", "items", 22, "22 предмета"},
        {"ru", "items", 112, "112 предметов"},
        // Czech file lacks few: the language's own other comes before English
        {"cs", "items", 3, "3 věcí"},
        {"cs", "items", 1, "1 věc"},
        // Indonesian has other alone, used for 1 as well
        {"id", "items", 1, "1 barang"},
        // Russian has only other: it serves every count
        {"ru", "shared", 1, "1 вещей"},
        // nothing in the language: English one for 1, other otherwise
        {"ru", "en_plural", 1, "1 in English"},
        {"ru", "en_plural", 21, "21 in English"},
        {"cs", "en_plural", 0, "0 in English"},
        // Japanese shows English and counts by the English rule
        {"ja", "items", 1, "1 item"},
        {"ja", "items", 7, "7 items"},
        // nowhere: the key without a suffix
        {"de", "nothing", 3, "nothing"},
        {"en", "items", 18446744073709551615u, "18446744073709551615 items"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " " + row.key + " " + std::to_string(row.count));
        Language language(row.language);
        EXPECT_EQ(tr_plural(k_catalog, row.key, row.count), row.want);
    }
}

TEST(TranslatePlural, CountAlwaysShowsTheCount) {
    // The real count stands ahead of the caller's arguments and the first match wins, so the 99
    // passed here is not shown.
    EXPECT_EQ(tr_plural(k_catalog, "tagged", 3, {{"count", "99"}, {"who", "Mandy"}}),
              "3 of Mandys");
    EXPECT_EQ(tr_plural(k_catalog, "tagged", 1, {{"who", "Vickie"}}), "1 of Vickie");
    // With no argument for who, the placeholder stays in the text, followed by the literal s of
    // the other form.
    EXPECT_EQ(tr_plural(k_catalog, "tagged", 2), "2 of {who}s");
}

} // namespace
