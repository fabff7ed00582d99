/*
 * Runs the catalog checker over the framework's real catalog and over small hand-made files,
 * comparing its reports as text. The real catalog must give no problems; the hand-made files are
 * held against one shared reference, with the wanted report spelled out to the line number. The
 * last test passes whole catalogs with a wrong number or order of files. Lookups through `tr`
 * expect English, so a test sharing the process must put the language back after choosing another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/i18n/catalog_check.hpp"
#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/translate.hpp"

namespace {

using quarn::CatalogFile;
using quarn::CatalogProblem;

// Joins the problems in the order given, a newline after each, so an empty list gives an empty
// string and one comparison covers wording, count and order.
std::string all_text(const std::vector<CatalogProblem>& problems) {
    std::string text;
    for (const CatalogProblem& p : problems) {
        text += quarn::catalog_problem_text(p) + "\n";
    }
    return text;
}

TEST(CatalogCheck, FrameworkCatalogIsComplete) {
    const quarn::Catalog catalog = quarn::framework_catalog();
    ASSERT_EQ(catalog.files.size(), quarn::k_strings_language_count);
    const std::vector<CatalogProblem> problems = quarn::check_catalog(catalog);
    EXPECT_TRUE(problems.empty()) << all_text(problems);
}

TEST(CatalogCheck, FrameworkCatalogCarriesTheEnglishTexts) {
    const quarn::Catalog catalog = quarn::framework_catalog();
    EXPECT_EQ(catalog.files[0].code, "en");
    EXPECT_EQ(catalog.files[0].file, "assets/quarn/en.toml");
    // No language is chosen in this test, so `tr` reads the English file, as before
    // `choose_language` runs.
    EXPECT_EQ(quarn::tr(catalog, "runtime.menu_unsupported"),
              "Quarn: the menu can't be shown in this game build");
    EXPECT_EQ(quarn::tr_args(catalog, "console.result_failed", {{"name", "x"}, {"error", "y"}}),
              "x failed: y");
    // Every translated file gives its own text for a key the English file has.
    for (const CatalogFile& file : catalog.files.subspan(1)) {
        SCOPED_TRACE(file.file);
        // The consistency check looks at keys, placeholders and plural forms, not at wording; this
        // comparison fails for a file that repeats the English text of this key.
        EXPECT_NE(quarn::find_in_catalog(catalog, file.code, "menu.no_matches"),
                  quarn::find_in_catalog(catalog, "en", "menu.no_matches"));
    }
}

constexpr CatalogFile k_reference{"en",
                                  "# source\n"
                                  "plain = \"Plain\"\n"
                                  "named = \"Hi {name}, {what}\"\n"
                                  "files.one = \"1 file in {dir}\"\n"
                                  "files.other = \"{count} files in {dir}\"\n",
                                  "en.toml"};

// One problem each, named by file and line.
TEST(CatalogCheck, FindsEachKindOfProblem) {
    struct Row {
        const char* name;
        const char* text;
        // The plural rule to check under: in these rows 0 has only `other`, 1 has `one` and
        // `other`, and 3 has `one`, `few`, `many` and `other`.
        int rule;
        const char* want; // the whole report
    };
    // A missing key has no line in t.toml, so its report names the reference's line instead. A
    // line that can't be read gives no entry: in "malformed value" the unclosed quote is reported
    // and `plain` then counts as missing too, while in "line that does not parse" the next line
    // supplies `files.one`, leaving one problem. Placeholder names are case-sensitive, so {Name}
    // for {name} is both a loss and an invention.
    const Row rows[] = {
        {"clean",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{count} {dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, ""},
        {"sections are keys too",
         "plain = \"P\"\n[files]\none = \"1 {dir}\"\nother = \"{count} {dir}\"\n"
         "[]\n# comment\n\n",
         1, "t.toml: missing key `named` (en.toml:3)\n"},
        {"missing key",
         "named = \"{what} {name}\"\nfiles.one = \"{dir}\"\nfiles.other = \"{count} {dir}\"\n", 1,
         "t.toml: missing key `plain` (en.toml:2)\n"},
        {"extra key",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\nspare = \"S\"\n",
         1, "t.toml:5: extra key `spare`, not in en.toml\n"},
        {"lost placeholder",
         "plain = \"P\"\nnamed = \"{name}\"\nfiles.one = \"{dir}\"\nfiles.other = \"{count} "
         "{dir}\"\n",
         1, "t.toml:2: `named` lost the placeholder {what}\n"},
        {"invented placeholder",
         "plain = \"P {who}\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:1: `plain` has a placeholder {who} the source lacks\n"},
        {"misspelt placeholder",
         "plain = \"P\"\nnamed = \"{what} {Name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1,
         "t.toml:2: `named` lost the placeholder {name}\n"
         "t.toml:2: `named` has a placeholder {Name} the source lacks\n"},
        {"missing plural form",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{count} {dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         3,
         "t.toml: missing plural form `files.few` (plural rule 3 needs one, few, many, other)\n"
         "t.toml: missing plural form `files.many` (plural rule 3 needs one, few, many, other)\n"},
        {"extra plural form",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{count} {dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         0, "t.toml:3: extra plural form `files.one` (plural rule 0 has other)\n"},
        {"stray plural form",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\nplain.one = \"P\"\n",
         1, "t.toml:5: extra key `plain.one`, not in en.toml\n"},
        // Russian "one" covers 21 too, so it needs the count; English "one" is only 1.
        {"count lost where the form covers many counts",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.few = \"{count} {dir}\"\nfiles.many = \"{count} {dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         3, "t.toml:3: `files.one` lost the placeholder {count}\n"},
        {"plural placeholder lost",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"1\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:3: `files.one` lost the placeholder {dir}\n"},
        {"line that does not parse",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one \"{dir}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:3: not a comment, section or `key = \"text\"` entry\n"},
        {"malformed value",
         "plain = \"P\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:1: malformed value of `plain`\nt.toml: missing key `plain` (en.toml:2)\n"},
        {"bad escape",
         "plain = \"\\uD800\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:1: malformed value of `plain`\nt.toml: missing key `plain` (en.toml:2)\n"},
        {"key twice",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\nplain = \"Q\"\n",
         1, "t.toml:5: `plain` again (first on line 1)\n"},
        {"not UTF-8",
         "plain = \"P\xFF\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n",
         1, "t.toml:1: not UTF-8\nt.toml: missing key `plain` (en.toml:2)\n"},
        {"entry without a key",
         "plain = \"P\"\nnamed = \"{what} {name}\"\nfiles.one = \"{dir}\"\n"
         "files.other = \"{count} {dir}\"\n = \"x\"\n",
         1, "t.toml:5: entry without a key\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // `xx` is no code of the language table; the rule is passed separately, so the row alone
        // decides which plural forms are wanted.
        const CatalogFile file{"xx", row.text, "t.toml"};
        // The whole report is compared, so an extra problem or a changed order fails as well.
        EXPECT_EQ(all_text(quarn::check_string_file(file, static_cast<std::uint8_t>(row.rule),
                                                    k_reference)),
                  row.want);
    }
}

TEST(CatalogCheck, ChecksTheCatalogShape) {
    // `de` sits at index 1, where the table has `es`, and its file holds one of the reference's
    // four keys, so both shape and contents are wrong.
    const CatalogFile two[] = {k_reference, {"de", "plain = \"P\"\n", "de.toml"}};
    const std::string text = all_text(quarn::check_catalog(quarn::Catalog{two}));
    EXPECT_NE(text.find("catalog: 2 files, one for each of the 21 languages with strings"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("de.toml: language `de` where the table has `es`"), std::string::npos)
        << text;
    EXPECT_NE(text.find("de.toml: missing key `named` (en.toml:3)"), std::string::npos) << text;
    // The first mention of en.toml must be the place cited for `named`. The reference is checked
    // first, so a problem of its own would put an `en.toml` prefix earlier in the text.
    EXPECT_EQ(text.find("en.toml"), text.find("en.toml:3")) << text; // the reference is clean

    // A broken reference is reported against itself.
    const CatalogFile broken[] = {{"en", "a = \"x\"\nb = x\n", "en.toml"}};
    EXPECT_NE(all_text(quarn::check_catalog(quarn::Catalog{broken})).find("en.toml:2: malformed"),
              std::string::npos);
    // A catalog without files has no reference to check against and must still give a problem.
    EXPECT_FALSE(quarn::check_catalog(quarn::Catalog{}).empty());
}

} // namespace
