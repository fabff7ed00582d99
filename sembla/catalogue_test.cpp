/*
 * Checks the catalogue's lookups, names, picker rows, search test and outfit comparison. Tests of
 * pure table search run on the fixture tables or on small tables built in place, so their results
 * do not depend on the catalogue compiled in. Tests of names that need the game use `ModelNames`,
 * which fills a simulated model table and writes gender words into its records. One test replaces
 * the game's lookup function altogether, so that it can place a record across two pages and change
 * the protection of the second. Most tests walk a table of rows and name the row in the trace when
 * an expectation fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/catalogue_test_support.hpp"
#include "sembla/rules.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/win_constants.hpp"

using namespace sembla;
using namespace sembla::fixture;

namespace {

// The offsets and gender words are written out as numbers here, not taken from the program's own
// offsets, so a changed value there makes these tests fail.
constexpr std::uint64_t k_lookup_offset = 0xBF810;
constexpr std::uint64_t k_gender_offset = 296;
constexpr std::uint32_t k_woman = 0x3AB4ABB3;
constexpr std::uint32_t k_woman_too = 0xDF83B9AF;
constexpr std::uint32_t k_man = 0xB0ECE884;
constexpr std::uint32_t k_man_too = 0xB8BD4666;

const CatalogTables k_fixture = fixture_model_catalogue();

} // namespace

// No simulated game is set up, so the lookup answers no model and a hash that is not a story
// character's falls through to its 16 digits. The fifth row is one below Jason's hash and shows
// that the match is exact.
TEST(ModelDisplayName, StoryCharactersByNameOthersAsSixteenHexDigits) {
    struct Row {
        std::uint64_t model;
        std::string_view name;
    };
    const Row rows[] = {
        {0xFBF1DAE41545B75D, "Jason"},
        {0x6B13B6B43F959856, "Lucia"},
        {0x95460BFDB3907738, "Mandy"},
        {0x63073D1EE4A0783A, "Vickie"},
        {0xFBF1DAE41545B75C, "FBF1DAE41545B75C"},
        {0x1F, "000000000000001F"},
        {0, "0000000000000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(model_display_name(row.model), row.name);
    }
}

// The misses cover the places where a bisection can go wrong: below the first record, between two
// records, just above the last one and at the largest hash. A hash held by the second table must
// be found after the main table's search has ended on some other record.
TEST(FindModelEntry, MainTableThenSecondTableThenNothing) {
    struct Row {
        const char* name;
        std::uint64_t hash;
        std::optional<CatalogLookup> want;
    };
    const Row rows[] = {
        {"a record", k_frog, CatalogLookup{"amphibian", "Frog", "test_frog"}},
        {"no asset name", k_gang, CatalogLookup{"gang", "Gang Member", std::nullopt}},
        {"no category", k_stranger, CatalogLookup{"", "Stranger", "test_stranger"}},
        {"the carefully written name", k_passer_by,
         CatalogLookup{"other", "Passer-by; \"Ol' Joe\" [\\] Caf\xC3\xA9", "test_other"}},
        {"the first record", 0x1000000000000010, CatalogLookup{"amphibian", "Frog", "test_frog"}},
        {"the last record", k_stranger, CatalogLookup{"", "Stranger", "test_stranger"}},
        {"between two records: the second table", k_worker_only,
         CatalogLookup{"worker", std::nullopt, std::nullopt}},
        {"above the last record: the second table", k_story_only,
         CatalogLookup{"story character", std::nullopt, std::nullopt}},
        {"between two records, in neither", k_frog + 1, std::nullopt},
        {"above the last record, in neither", k_stranger + 1, std::nullopt},
        {"above both tables", 0xFFFFFFFFFFFFFFFF, std::nullopt},
        {"below both tables", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_model_entry(row.hash, k_fixture), row.want);
    }
}

// Every record is found and its neighbouring hashes are not, in both tables together and each
// alone, so the bisection reaches each position of a table.
TEST(FindModelEntry, EveryRecordAndNothingBesideIt) {
    // With one table emptied, a hit can come only from the other, so a record found by way of the
    // wrong table shows up.
    const CatalogTables main_only{k_fixture.entries, {}};
    const CatalogTables second_only{{}, k_fixture.categories};
    for (const CatalogTables& tables : {k_fixture, main_only, second_only}) {
        for (const ModelCatalogEntry& entry : tables.entries) {
            SCOPED_TRACE(entry.display_name);
            const std::optional<CatalogLookup> found = find_model_entry(entry.hash, tables);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->display_name, entry.display_name);
            // This relies on the fixture holding no two consecutive hashes; a new fixture record
            // placed right beside another would fail here.
            EXPECT_EQ(find_model_entry(entry.hash - 1, tables), std::nullopt);
            EXPECT_EQ(find_model_entry(entry.hash + 1, tables), std::nullopt);
            // The two tables share no hash. If they did, the main table's record would hide the
            // second one's.
            EXPECT_EQ(find_model_entry(entry.hash, second_only), std::nullopt);
        }
        for (const ModelCategoryEntry& entry : tables.categories) {
            SCOPED_TRACE(entry.hash);
            const std::optional<CatalogLookup> found = find_model_entry(entry.hash, tables);
            ASSERT_TRUE(found.has_value());
            // The category is compared through its index, so the expected name follows
            // `model_categories` and is not spelled out again.
            EXPECT_EQ(found->category_name, model_categories[entry.category]);
            EXPECT_EQ(found->display_name, std::nullopt);
            EXPECT_EQ(find_model_entry(entry.hash - 1, tables), std::nullopt);
            EXPECT_EQ(find_model_entry(entry.hash + 1, tables), std::nullopt);
            EXPECT_EQ(find_model_entry(entry.hash, main_only), std::nullopt);
        }
    }
}

// The repository ships the catalogue without records: an empty table finds nothing and reads
// nothing outside itself (the sanitizers watch the bisection). Tables of one and two records
// are the other short cases.
TEST(FindModelEntry, EmptyAndShortTables) {
    // A build may supply a full catalogue, in which case these hashes could well be found. The
    // built-in tables are therefore expected to give nothing only when they are empty.
    const CatalogTables built_in = model_catalogue();
    for (const std::uint64_t hash : {std::uint64_t{0}, k_frog, k_jason_model, ~std::uint64_t{0}}) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(find_model_entry(hash, CatalogTables{}), std::nullopt);
        if (built_in.entries.empty() && built_in.categories.empty()) {
            EXPECT_EQ(find_model_entry(hash), std::nullopt);
        }
    }
    // Category 3 is "extra" and 14 is "worker", while 200 lies past the 15 names and reads as
    // none. The first record's empty asset name must come back as nullopt.
    const ModelCatalogEntry two[] = {{"", 10, 3, "Ten"}, {"eleven", 11, 200, "Eleven"}};
    const ModelCategoryEntry one[] = {{5, 14}};
    const CatalogTables small{std::span(two).first(1), one};
    EXPECT_EQ(find_model_entry(10, small), (CatalogLookup{"extra", "Ten", std::nullopt}));
    EXPECT_EQ(find_model_entry(5, small), (CatalogLookup{"worker", std::nullopt, std::nullopt}));
    // The misses lie on both sides of the records 5 and 10. Hash 11 does exist in `two`, but
    // `small` takes just its first record, so finding it would mean a read past the span's end.
    for (const std::uint64_t miss : {4, 6, 9, 11}) {
        EXPECT_EQ(find_model_entry(miss, small), std::nullopt) << miss;
    }
    // Two records are the shortest table for which the bisection loop runs. The middle is record
    // 1: a search for 11 moves low up to it, and a search for 10 moves high down to it, leaving
    // record 0.
    const CatalogTables pair{two, {}};
    EXPECT_EQ(find_model_entry(11, pair), (CatalogLookup{"", "Eleven", "eleven"}))
        << "a category index of 15 or more is none";
    EXPECT_EQ(find_model_entry(10, pair)->display_name, "Ten");
}

TEST(SameItemsAnyOrder, OrderDoesNotCountDuplicatesDo) {
    using quarn::OutfitItem;
    struct Row {
        const char* name;
        std::vector<OutfitItem> a;
        std::vector<OutfitItem> b;
        bool same;
    };
    // Each item is an (item, collection) pair, and both halves must agree. The row with a
    // duplicate against another item has equal lengths and the same distinct items, so neither a
    // length test nor a comparison of sets would tell the lists apart.
    const Row rows[] = {
        {"both empty", {}, {}, true},
        {"one empty", {{1, 2}}, {}, false},
        {"the same order", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}, true},
        {"another order", {{1, 2}, {3, 4}, {1, 3}}, {{3, 4}, {1, 3}, {1, 2}}, true},
        {"a collection differs", {{1, 2}, {3, 4}}, {{1, 2}, {3, 5}}, false},
        {"item and collection swapped", {{1, 2}}, {{2, 1}}, false},
        {"duplicates on both sides", {{1, 2}, {1, 2}, {3, 4}}, {{3, 4}, {1, 2}, {1, 2}}, true},
        {"a duplicate against another item",
         {{1, 2}, {1, 2}, {3, 4}},
         {{1, 2}, {3, 4}, {3, 4}},
         false},
        {"lengths differ", {{1, 2}, {1, 2}}, {{1, 2}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(same_items_any_order(row.a, row.b), row.same);
        // The arguments are swapped as well, since the result must not depend on which list comes
        // first.
        EXPECT_EQ(same_items_any_order(row.b, row.a), row.same);
    }
}

// The label is passed in by the caller and need not equal the catalogue's display name, as the
// "Runner" row shows: it is found by "jogger" through the asset name alone.
TEST(PedSearchMatches, WordsSubstringsAndTheHash) {
    struct Row {
        const char* name;
        std::uint64_t hash;
        const char* label;
        const char* extra;
        const char* search;
        bool matches;
    };
    // The haystack is label, category, asset name and extra text, so Frog with extra "x" reads
    // "frog amphibian test_frog x". That is why "amphibian test_frog" matches across a joining
    // space, and "h wa" matches inside "beach walker". In the last two rows the word ends at the
    // first non-ASCII byte: "noir" starts a word of its own, while the word "caf" is shorter than
    // the needle that carries the accented letter.
    const Row rows[] = {
        {"empty search", k_frog, "Frog", "", "", true},
        {"blank search", k_frog, "Frog", "", " \t ", true},
        {"a word prefix of the label, any case", k_jogger, "Jogger", "", "  JOG ", true},
        {"inside a word is no prefix", k_jogger, "Jogger", "", "ogg", false},
        {"a word after punctuation", k_passer_by, "Passer-by", "", "by", true},
        {"the category as a word prefix", k_storyteller, "Tess", "", "sto", true},
        {"the category's second word", k_hero, "Hero", "", "char", true},
        {"the asset name", k_jogger, "Jogger", "", "test", true},
        {"the asset name's words, split at _", k_jogger, "Runner", "", "jogger", true},
        {"the extra text", k_frog, "Frog", "near the pier", "pie", true},
        {"no asset name of a category-only entry", k_worker_only, "Someone", "", "test", false},
        {"the category of a category-only entry", k_worker_only, "Someone", "", "work", true},
        {"a model not in the catalogue: the label only", 0x77, "Someone", "", "some", true},
        {"a space spans two words", k_gull, "Beach Walker", "", "h wa", true},
        {"a space spans the label and the category", k_gull, "Gull", "", "gull bi", true},
        {"a space across the joining blanks", k_frog, "Frog", "x", "amphibian test_frog", true},
        {"a text with a space is no word prefix", k_gull, "Beach Walker", "", "beach  walker",
         false},
        {"_ makes it a substring", k_extra, "Extra", "", "a_01", true},
        {"the hash's digits", k_bee, "Bee", "", "ab", true},
        {"the hash's digits after 0x", k_bee, "Bee", "", "0x4000", true},
        {"a capital 0X is lower-cased first", k_bee, "Bee", "", "0Xab007", true},
        {"0x alone matches no hash", k_bee, "Bee", "", "0x", false},
        {"0x alone still matches a word", k_bee, "0xide", "", "0x", true},
        {"digits the hash lacks", k_bee, "Bee", "", "abc", false},
        {"0 is a digit of every hash here", k_frog, "Frog", "", "0", true},
        {"the hash is written with all 16 digits", 0x1F, "x", "", "000000000000001f", true},
        {"a word prefix that is also a hash", k_deer, "Deer", "", "dee", true},
        {"neither word nor hash", k_deer, "Deer", "", "elk", false},
        {"non-ASCII ends a word", k_frog, "Caf\xC3\xA9noir", "", "noir", true},
        {"non-ASCII is compared as bytes", k_frog, "Caf\xC3\xA9", "", "caf\xC3\xA9", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ped_search_matches(row.hash, row.label, row.extra, row.search, k_fixture),
                  row.matches);
    }
}

namespace {

// The game's models: peds and a vehicle in the simulated model table, with gender words.
class ModelNames : public quarn::testing::GameTest {
protected:
    // The model is added first, because its record's address exists only from then on. Without a
    // gender the word is not written, which is the case of a word that matches no known value.
    void add_ped(std::uint64_t hash, std::optional<std::uint32_t> gender) {
        models.add(hash, quarn::offsets::model_info::k_kind_ped);
        if (gender) {
            game.poke(models.info_of(hash) + k_gender_offset, &*gender, sizeof *gender);
        }
    }
    // Counts how often the game's model lookup was called, so a test can show that a name was
    // found without asking the game.
    std::size_t lookups() const { return game.calls_to(k_lookup_offset).size(); }

    // Built on the base class's `game`, which is constructed before the members of this class.
    quarn::sim::SimModels models{game};
};

} // namespace

// The models are added as men, so an answer from the game would be there to use. The count of 0 at
// the end shows that neither function asked for it.
TEST_F(ModelNames, StoryCharactersNeedNoGameCall) {
    for (const StoryCharacter& character : story_characters) {
        add_ped(character.model, k_man);
        EXPECT_EQ(model_display_name(character.model, k_fixture), character.name);
        EXPECT_EQ(ped_display_text(character.model, k_fixture), character.name);
    }
    EXPECT_EQ(lookups(), 0u);
}

// Shows the order of the decisions: the game's kind is asked first and the catalogue after it. The
// frog has a fixture record but is not added to the game's models, so it comes out as digits and
// not as "Frog".
TEST_F(ModelNames, ModelDisplayNameByKind) {
    constexpr std::uint64_t k_car = 0x4000000000000044;
    constexpr std::uint64_t k_unknown_ped = 0x12345678ABCDEF01;
    models.add(k_car, quarn::offsets::model_info::k_kind_vehicle);
    // The unknown ped's text keeps just the low half of the hash: 0x12345678ABCDEF01 gives "Woman
    // ABCDEF01".
    add_ped(k_unknown_ped, k_woman);
    add_ped(k_jogger, k_woman);
    struct Row {
        const char* name;
        std::uint64_t hash;
        const char* text;
    };
    const Row rows[] = {
        {"a vehicle", k_car, "4000000000000044"},
        {"a ped in neither table, a woman", k_unknown_ped, "Woman ABCDEF01"},
        {"a catalogue ped", k_jogger, "Jogger (woman)"},
        {"a model the game does not know", k_frog, "1000000000000010"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(model_display_name(row.hash, k_fixture), row.text);
    }
}

// The name forms of a ped, by category and gender.
TEST_F(ModelNames, PedDisplayTextByCategoryAndGender) {
    struct Row {
        std::uint64_t hash;
        std::optional<std::uint32_t> gender; // none: the word stays 0
        const char* text;
    };
    // The first rows share the high half 1, which must not appear in the text. Both words of each
    // gender are covered, then a foreign word and a word of 0. From "Storyteller" on, the game
    // does know a gender, but the category keeps it out of the text.
    const Row rows[] = {
        {0x0000000100000002, k_woman, "Woman 00000002"},
        {0x0000000100000003, k_woman_too, "Woman 00000003"},
        {0x0000000100000004, k_man, "Man 00000004"},
        {0x00000001000000AB, k_man_too, "Man 000000AB"},
        {0x0000000100000005, 0x12345678, "Ped 00000005"},
        {0x0000000100000006, std::nullopt, "Ped 00000006"},
        {k_worker_only, k_woman, "Woman 00000015 (worker)"},
        {k_story_only, std::nullopt, "Ped 00000001 (story character)"},
        {k_jogger, k_woman, "Jogger (woman)"},
        {k_jogger + 1, std::nullopt, "Ped 000000C1"},
        {k_gang, k_man, "Gang Member (man)"},
        {k_extra, k_woman, "Extra (woman)"},
        {k_passer_by, k_man, "Passer-by; \"Ol' Joe\" [\\] Caf\xC3\xA9 (man)"},
        {k_dock_worker, k_woman, "Dock Worker (woman)"},
        {k_courier, k_man, "Courier (man)"},
        {k_stranger, k_woman, "Stranger (woman)"},
        {k_storyteller, k_woman, "Storyteller"},
        {k_hero, k_man, "Hero"},
        {k_deer, k_man, "Deer"},
        {k_frog, k_woman, "Frog"},
        {k_gull, k_woman, "Gull"},
        {k_crab, k_man, "Crab"},
        {k_fish, k_man, "Fish"},
        {k_bee, k_woman, "Bee"},
        {k_lizard, k_man, "Lizard"},
    };
    for (const Row& row : rows) {
        // This hash is one beside a catalogue record and is left unknown to the game, so both
        // sources fail at once and the text must still be "Ped" with its digits.
        if (row.hash != k_jogger + 1) {
            add_ped(row.hash, row.gender);
        }
    }
    // The texts are asked for in a second pass, when all the models are present, so a gender read
    // from a neighbour's record would show.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ped_display_text(row.hash, k_fixture), row.text);
    }
}

// The same ped reads "Jogger (woman)" with a known word. An unknown one drops the suffix
// altogether and does not fall back to "Ped", which stands in only for a missing name.
TEST_F(ModelNames, AnUndeterminedPedestrianShowsItsNameAlone) {
    add_ped(k_jogger, 0x3AB4ABB4); // one above a woman's word
    EXPECT_EQ(ped_display_text(k_jogger, k_fixture), "Jogger");
    EXPECT_EQ(model_display_name(k_jogger, k_fixture), "Jogger");
    EXPECT_EQ(model_info_gender(k_jogger), ModelInfoGender::Undetermined);
}

namespace {

// A model-info record of the test's own making, answered by the game's model lookup.
std::uint64_t g_record = 0;

QUARN_WINAPI std::uint64_t lookup_record(std::uint64_t, std::uint32_t* index, std::uint64_t) {
    *index = 1;
    // The hash is ignored: any model gets this record, and 0 stands for a model without one.
    return g_record;
}

} // namespace

// The gender word is read only from a plausible, 8-aligned record and only when its region is
// committed and readable without a guard page; anything else is undetermined, never a fault.
TEST_F(ModelNames, GenderOfARecordThatCannotBeRead) {
    using namespace quarn::sim;
    // Two pages of test memory: the record's start (and its kind byte) on the first, its gender
    // word on the second, whose protection each row sets.
    alignas(k_page_size) static std::uint8_t pages[2 * k_page_size] = {};
    const auto first = reinterpret_cast<std::uint64_t>(pages);
    const std::uint64_t second = first + k_page_size;
    // Page starts are multiples of 8 and so is 200, which makes `record` 8-aligned. Its kind byte
    // at 153 lies 47 bytes before the page boundary and its gender word at 296 lies 96 bytes after
    // it, so a row can spoil the word's page and leave the kind readable.
    const std::uint64_t record = second - 200;
    const std::uint8_t ped_kind = quarn::offsets::model_info::k_kind_ped;
    // The same contents are written at the shifted address, so the row that is not 8-aligned fails
    // for its alignment and not for a missing gender word. The two words take bytes 296 to 303 of
    // the first record and do not overlap.
    for (const std::uint64_t at : {record, record + 4}) {
        std::memcpy(reinterpret_cast<void*>(at + 153), &ped_kind, 1);
        std::memcpy(reinterpret_cast<void*>(at + k_gender_offset), &k_woman, 4);
    }
    // Both pages start as one region; the rows then change the second page alone.
    game.add_region(pages, sizeof pages, k_page_readwrite);
    game.place_function(k_lookup_offset, reinterpret_cast<void*>(&lookup_record));
    struct Row {
        const char* name;
        std::uint64_t record;
        std::uint32_t protection; // of the second page; 0: reserved, not committed
        ModelInfoGender gender;
    };
    // The three readable protections must give the gender, which shows that write access is not
    // needed. Execute-only memory is committed but not readable, and a guard page counts as
    // unreadable even with read and write access.
    const Row rows[] = {
        {"readable", record, k_page_readwrite, ModelInfoGender::Woman},
        {"read-only", record, k_page_readonly, ModelInfoGender::Woman},
        {"execute-read", record, k_page_execute_read, ModelInfoGender::Woman},
        {"not 8-aligned", record + 4, k_page_readwrite, ModelInfoGender::Undetermined},
        {"a guard page", record, k_page_readwrite | k_page_guard, ModelInfoGender::Undetermined},
        {"no access", record, k_page_noaccess, ModelInfoGender::Undetermined},
        {"execute only", record, k_page_execute, ModelInfoGender::Undetermined},
        {"not committed", record, 0, ModelInfoGender::Undetermined},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets the state of the second page anew, so its result does not depend on the
        // row before it.
        if (row.protection == 0) {
            game.regions().decommit(second, k_page_size);
        } else {
            game.regions().commit(second, k_page_size, row.protection);
        }
        g_record = row.record;
        EXPECT_EQ(model_info_gender(0x99), row.gender);
        // Hash 0x99 is in neither fixture table, so the gender word opens the text and shows that
        // an unreadable record still gives a usable name.
        EXPECT_EQ(ped_display_text(0x99, k_fixture),
                  row.gender == ModelInfoGender::Woman ? "Woman 00000099" : "Ped 00000099");
    }
    // The last row left the second page decommitted. It is made readable again so that the next
    // two checks fail for their own reasons, a missing record and a missing memory query.
    game.regions().commit(second, k_page_size, k_page_readwrite);
    g_record = 0;
    EXPECT_EQ(model_info_gender(0x99), ModelInfoGender::Undetermined) << "no record";
    g_record = record;
    // The record is valid and readable again here, so the missing query function alone must make
    // the gender undetermined. The imports are forgotten after the change, so that an address
    // resolved earlier is not used.
    game.set_import(quarn::rt::GameImport::VirtualQueryEx, nullptr);
    quarn::rt::forget_game_imports();
    EXPECT_EQ(model_info_gender(0x99), ModelInfoGender::Undetermined) << "no memory query";
    // The variable outlives the test while the record belongs to this test's setup, so it is
    // cleared.
    g_record = 0;
}

// An empty name with hash 0 still gets its row: nothing is skipped, so a row's position in the
// picker is the model's position in the list.
TEST(ModelRows, OneActionRowPerModelWithItsHash) {
    const std::vector<std::pair<std::string, std::uint64_t>> models = {
        {"Jason", k_jason_model}, {"Beach Walker", 0x1F}, {"", 0}};
    const std::vector<quarn::MenuRow> want = {
        {"Jason", "FBF1DAE41545B75D", "", quarn::RowKind::Action},
        {"Beach Walker", "000000000000001F", "", quarn::RowKind::Action},
        {"", "0000000000000000", "", quarn::RowKind::Action},
    };
    EXPECT_EQ(model_rows(models), want);
    EXPECT_TRUE(model_rows({}).empty());
}
