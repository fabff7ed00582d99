/*
 * Runs the language switch and the record lookup against a simulated game, bending its code, table
 * or settings in one place at a time. The fixture holds the switch state, and `attempts` drives it
 * through repeated calls. Calls that reach the simulated apply function are collected in
 * `g_applies`, so an empty list proves that nothing was handed over. Tests that loop over several
 * cases reset the state for each, because `done` and the failure counter would otherwise carry
 * over. The last tests build bare records and call the lookups directly.
 */
#include <cstring>
#include <string>
#include <vector>

#include "quarn/game/game_language.hpp"
#include "quarn/game/game_language_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;
using namespace quarn::testing;

namespace {

using LanguageSwitch = quarn::testing::LanguageSwitchTest;

} // namespace

TEST_F(LanguageSwitch, MeasuredBuildMatchesOnceAndIsRemembered) {
    EXPECT_TRUE(language_build_ok().matches);
    EXPECT_EQ(language_build_ok().image_base, game.image_base());
    // Compared once per process: a later change of the code is not looked at again.
    game.write_code(k_signatures[0].offset, std::vector<std::uint8_t>{0xcc});
    EXPECT_TRUE(language_build_ok().matches);
    EXPECT_TRUE(lines().empty());
}

TEST_F(LanguageSwitch, EachDifferingSignatureSwitchesTheFeatureOff) {
    for (std::size_t i = 0; i < k_signatures.size(); ++i) {
        SCOPED_TRACE(i);
        // Without this, every round after the first would answer from the remembered result and
        // compare nothing.
        forget_language_build_check();
        mark();
        std::vector<std::uint8_t> changed = k_signatures[i].bytes;
        // One flipped bit in the last byte shows that each signature is compared to its end.
        changed.back() ^= 0x01;
        game.write_code(k_signatures[i].offset, changed);
        EXPECT_FALSE(language_build_ok().matches);
        // The second call answers from memory: same result, but no second log line.
        EXPECT_FALSE(language_build_ok().matches);
        const std::vector<std::string> expected = {
            "language: game code differs from the measured build; language switching stays off"};
        EXPECT_EQ(lines(), expected);
        // Restored so that the next round differs in its own signature only.
        game.write_code(k_signatures[i].offset, k_signatures[i].bytes);
    }
}

TEST_F(LanguageSwitch, NoGameImageIsNotRemembered) {
    const std::uint64_t base = QUARN_LINK.image_base;
    // A base of 0 means the game is not known yet. Were it remembered as a differing build, one
    // early call would switch the feature off for the whole process.
    QUARN_LINK.image_base = 0;
    EXPECT_FALSE(language_build_ok().matches);
    QUARN_LINK.image_base = base;
    EXPECT_TRUE(language_build_ok().matches);
}

TEST_F(LanguageSwitch, DifferentBuildGivesUpAfter120Attempts) {
    game.write_code(k_signatures[3].offset, std::vector<std::uint8_t>{0x90});
    // 119 and then 1 pin the limit exactly: the attempt before it must leave `done` at 0.
    attempts(119);
    EXPECT_EQ(language.done, 0);
    EXPECT_EQ(lines().size(), 1u); // only the differing-code line
    attempts(1);
    EXPECT_EQ(language.done, 1);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "language: the game's language table did not show up (another game "
                          "build?); `quarn.game_language` ignored");
    attempts(5);
    // The five extra attempts return early because `done` is set, so the counter stays at 120.
    EXPECT_EQ(language.failed_attempts, 120u);
    EXPECT_TRUE(g_applies.empty());
}

TEST_F(LanguageSwitch, ImplausibleTablesAreCountedNotRead) {
    struct Row {
        std::uint32_t count;
        std::uint64_t entries;
    };
    // An `entries` of 0 keeps the real pointer, so the first three rows fail by their count alone:
    // zero, no power of two, and a power of two above 256. The others pair a good count with a bad
    // pointer, one very low and two near the top of the user range.
    const Row rows[] = {
        {0, 0}, {3, 0}, {512, 0}, {4, 0xFFFF}, {4, 0x7FFFFFFF0000}, {4, 0x7FFFFFFF8000},
    };
    const std::uint64_t real = game.read<std::uint64_t>(k_table_entries);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        SCOPED_TRACE(row.entries);
        reset_state();
        game.write<std::uint32_t>(k_table_count, row.count);
        game.write<std::uint64_t>(k_table_entries, row.entries == 0 ? real : row.entries);
        attempts(1);
        EXPECT_EQ(language.failed_attempts, 1u);
        EXPECT_EQ(language.done, 0);
    }
    // A table of empty entries only did not show up either.
    reset_state();
    // The entry has all four texts but hash 0, and the hash alone decides whether it counts.
    make_table({{0, 1, {"a", "b", "c", "d"}}});
    attempts(1);
    EXPECT_EQ(language.failed_attempts, 1u);
}

TEST_F(LanguageSwitch, AttemptsAre500msApart) {
    game.write<std::uint32_t>(k_table_count, 0);
    run_language_switch(language, 1000);
    // The attempt at 1000 set the next time to 1500, so 1499 is 1 ms early and must not count.
    // 1500 itself is allowed.
    run_language_switch(language, 1499);
    EXPECT_EQ(language.failed_attempts, 1u);
    run_language_switch(language, 1500);
    EXPECT_EQ(language.failed_attempts, 2u);
    EXPECT_EQ(language.next_check_ms, 2000u);
}

TEST_F(LanguageSwitch, NothingRequestedReadsNothing) {
    language.requested.reset();
    quarn::testing::g_query_count = 0;
    attempts(3);
    // The return comes before the build comparison, so not even the game's code is looked at.
    EXPECT_EQ(quarn::testing::g_query_count, 0);
    EXPECT_EQ(language.failed_attempts, 0u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(LanguageSwitch, UnknownLanguageListsTheGamesLanguages) {
    language.requested = "Klingon";
    // Two attempts but one line: an unknown language ends the switch at once, without counting up
    // to a limit.
    attempts(2);
    EXPECT_EQ(language.done, 1);
    const std::vector<std::string> expected = {
        "language: `Klingon` is not one of the game's languages (en-US, fr-FR, de-DE)"};
    EXPECT_EQ(lines(), expected);
}

TEST_F(LanguageSwitch, BlankRequestMatchesNoMissingText) {
    make_table({{k_english, 0x01, {"en-US", "English", "english", ""}}});
    language.requested = "   ";
    attempts(1);
    EXPECT_EQ(language.done, 1);
    EXPECT_TRUE(g_applies.empty());
}

TEST_F(LanguageSwitch, RequestForTheRunningLanguageOnlyConfirms) {
    // Letter case, surrounding blanks and which of the entry's texts is used make no difference;
    // all four spellings find the same entry.
    for (const char* text : {"english", " ENGLISH\t", "en-us", "EN"}) {
        SCOPED_TRACE(text);
        reset_state();
        mark();
        language.requested = text;
        attempts(3);
        const std::vector<std::string> expected = {"language: the game runs in English (english)"};
        EXPECT_EQ(lines(), expected);
        EXPECT_EQ(language.done, 1);
        EXPECT_TRUE(g_applies.empty());
    }
}

TEST_F(LanguageSwitch, SwitchIsAppliedThenConfirmedOnALaterAttempt) {
    language.requested = "  FRANCAIS ";
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(g_applies[0].settings, reinterpret_cast<std::uint64_t>(settings_));
    EXPECT_EQ(g_applies[0].block % 16, 0u);
    EXPECT_EQ(applied_language(0), k_french);
    // Every other byte is the game's current settings.
    std::vector<std::uint8_t> expected(settings_ + 2120, settings_ + 2120 + 1784);
    std::memcpy(expected.data() + 1060, &k_french, 4);
    EXPECT_EQ(g_applies[0].bytes, expected);
    // Handing the settings over is not success; only the game's own current hash ends the switch.
    EXPECT_EQ(language.done, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"language: switching to French (francais)"});

    game.write<std::uint32_t>(k_current_hash, k_french); // the game has switched
    // The first attempt confirms and the second finds `done` set, so there is still one apply and
    // one line for each step.
    attempts(2);
    EXPECT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(language.done, 1);
    const std::vector<std::string> both = {"language: switching to French (francais)",
                                           "language: the game runs in French (francais)"};
    EXPECT_EQ(lines(), both);
}

TEST_F(LanguageSwitch, PendingLanguageOfTheSettingsIsAppliedAsTheDefault) {
    // The requested language is now the one already pending, so the default hash has to be handed
    // over in its place.
    put<std::uint32_t>(3180, k_french);
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(applied_language(0), k_default_hash);
}

TEST_F(LanguageSwitch, LanguageOutsideTheEditionGetsItsFlagsAndIsPutBack) {
    language.requested = "de";
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(applied_language(0), k_german);
    // The entry had 0x02 and the current language has 0x01. They share no bit, hence the longer
    // log line, and the byte becomes 0x02 | 0x01 = 0x03.
    EXPECT_EQ(entry_flags(2), 0x03);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"language: switching to German (deutsch), which this "
                                       "edition doesn't offer by itself"});
    undo_language_writes(language);
    EXPECT_EQ(entry_flags(2), 0x02);
    EXPECT_TRUE(language.flag_writes.empty());
}

TEST_F(LanguageSwitch, FlagByteChangedByTheGameIsLeftAtUndo) {
    language.requested = "de";
    attempts(1);
    ASSERT_EQ(entry_flags(2), 0x03);
    // No longer the 0x03 that was written, so undo must leave it: putting 0x02 back would also
    // drop the 0x04 set since.
    entry_flags(2) = 0x07;
    undo_language_writes(language);
    EXPECT_EQ(entry_flags(2), 0x07);
}

TEST_F(LanguageSwitch, BusySettingsGiveUpOnceAfter600Attempts) {
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
    };
    // Four ways to make the settings unusable, all ending in the same counted failure. `width` is
    // how many low bytes of `value` are written at `offset`; offset 0 holds the function table
    // pointer.
    const Row rows[] = {
        {"busy byte 9352", 9352, 1, 1},
        {"busy byte 9355", 9355, 1, 1},
        {"pending field 0", 3180, 0, 4},
        {"other function table", 0, 0x12345678, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_state();
        mark();
        std::uint8_t saved[8];
        std::memcpy(saved, settings_ + row.offset, row.width);
        std::memcpy(settings_ + row.offset, &row.value, row.width);
        language.requested = "French";
        attempts(599);
        EXPECT_EQ(language.done, 0);
        EXPECT_TRUE(lines().empty());
        // The first of these is attempt 600 and gives up; the other nine must add no line.
        attempts(10);
        EXPECT_EQ(language.done, 1);
        EXPECT_EQ(lines(), std::vector<std::string>{"language: the game's settings stayed "
                                                    "busy; `quarn.game_language` ignored"});
        EXPECT_TRUE(g_applies.empty());
        // The next row needs usable settings again, so that only its own change is tested.
        std::memcpy(settings_ + row.offset, saved, row.width);
    }
}

TEST_F(LanguageSwitch, OneCounterForEveryReason) {
    game.write<std::uint32_t>(k_table_count, 0);
    // 100 stays below the table's limit of 120, so the switch is still running when the reason for
    // failing changes.
    attempts(100);
    game.write<std::uint32_t>(k_table_count, 4);
    settings_[9352] = 1;
    // 100 + 499 = 599, one short of the limit. With a counter for each reason, the next attempt
    // would be only the 500th and would not give up.
    attempts(499);
    EXPECT_EQ(language.done, 0);
    attempts(1);
    EXPECT_EQ(language.done, 1);
    EXPECT_EQ(language.failed_attempts, 600u);
}

TEST_F(LanguageSwitch, NoRecordOrNoCurrentEntryCannotSwitch) {
    // A table whose entries pointer is not 4-aligned: listed, but the game's records refuse it.
    auto* shifted = static_cast<std::uint8_t*>(game.game_alloc(192 * 4 + 2)) + 2;
    // All four records move together and keep their contents, so the address is the only thing
    // wrong with the table.
    std::memcpy(shifted, entries_, 192 * 4);
    game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(shifted));
    // Refused on the first attempt, without counting; the second adds no line.
    attempts(2);
    EXPECT_EQ(language.done, 1);
    const std::vector<std::string> expected = {
        "language: can't switch on this game build; `quarn.game_language` ignored"};
    EXPECT_EQ(lines(), expected);

    // The current language's entry offers nothing and the default language is not there.
    reset_state();
    mark();
    game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(entries_));
    // The current record is still found, but a flag byte of 0 makes `current_game_language` give
    // none, and `switch_to` refuses before applying.
    entry_flags(0) = 0;
    attempts(2);
    EXPECT_EQ(language.done, 1);
    EXPECT_EQ(lines(), expected);
    EXPECT_TRUE(g_applies.empty());
}

// ---- The game's language records ----------------------------------------------------------

namespace {

class LanguageRecords : public quarn::testing::GameTest {
protected:
    // A table of `count` records; record i has hash 100 + i and flag byte i + 1.
    void make_table(std::uint32_t count, std::uint32_t stored_count) {
        // There is always room for 8 records, and `stored_count` is separate from `count`, so a
        // bad count can be paired with a table that is otherwise good.
        auto* records = static_cast<std::uint8_t*>(game.game_alloc(192 * 8));
        for (std::uint32_t n = 0; n < count; ++n) {
            // Record 1 carries the default hash in place of 101. Its flag byte is 2, the value the
            // fallback checks expect.
            const std::uint32_t hash = n == 1 ? k_default_hash : 100 + n;
            __builtin_memcpy(records + 192 * n, &hash, 4);
            records[192 * n + 0xB8] = static_cast<std::uint8_t>(n + 1);
        }
        game.write<std::uint32_t>(k_table_count, stored_count);
        game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(records));
    }
};

} // namespace

TEST_F(LanguageRecords, CountsThatAreNoPowerOfTwoUpTo256GiveNone) {
    struct Row {
        std::uint32_t count;
        bool found;
    };
    // Hash 103 is in record 3, the last one that a count of 4 still covers.
    const Row rows[] = {{0, false}, {3, false}, {512, false}, {4, true}, {8, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        make_table(8, row.count);
        EXPECT_EQ(game_language_record(game.image_base(), 103).has_value(), row.found);
    }
    make_table(8, 8);
    // With a good table in place, 0 is refused before the search, while 999 is searched for and
    // not found.
    EXPECT_FALSE(game_language_record(game.image_base(), 0).has_value());
    EXPECT_FALSE(game_language_record(game.image_base(), 999).has_value());
    // A table pointer outside the user range is not followed.
    game.write<std::uint64_t>(k_table_entries, 0x800000000000);
    // 0x800000000000 is 2 to the power 47, the first address past the user half.
    EXPECT_FALSE(game_language_record(game.image_base(), 103).has_value());
    game.write<std::uint64_t>(k_table_entries, 0);
    EXPECT_FALSE(game_language_record(game.image_base(), 103).has_value());
}

TEST_F(LanguageRecords, CurrentLanguageFallsBackToTheDefault) {
    make_table(8, 8);
    game.write<std::uint32_t>(k_current_hash, 104);
    // Hash 104 is in record 4, whose flag byte is 4 + 1 = 5.
    EXPECT_EQ(current_game_language(game.image_base(), true), std::uint8_t{5});
    // The current hash is still 104 and its record is still there, but without `build_ok` it is
    // not even read.
    EXPECT_EQ(current_game_language(game.image_base(), false), std::uint8_t{2})
        << "without the build check: the default hash";
    game.write<std::uint32_t>(k_current_hash, 0);
    EXPECT_EQ(current_game_language(game.image_base(), true), std::uint8_t{2});
    game.write<std::uint32_t>(k_current_hash, 4242);
    EXPECT_EQ(current_game_language(game.image_base(), true), std::uint8_t{2})
        << "an unknown current hash: the default's record";
}
