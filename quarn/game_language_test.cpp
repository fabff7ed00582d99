#include <cstring>
#include <string>
#include <vector>

#include "quarn/game_language.hpp"
#include "quarn/game_test_support.hpp"
#include "quarn/runtime.hpp"
#include "quarn/unload.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// The measured build's code at its offsets.
struct Signature {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};
const std::vector<Signature> k_signatures = {
    {0x5073a10, {0x48, 0x8d, 0x81, 0x48, 0x08, 0x00, 0x00, 0xc3}},
    {0x22427f0, {0xe9, 0xfb, 0x23, 0x00, 0x00}},
    {0x5b03783, {0xff, 0x50, 0x48, 0x8b, 0x90, 0x24, 0x04, 0x00, 0x00, 0x85, 0xd2}},
    {0x2234d82, {0x0f, 0xb6, 0x8c, 0x0e, 0xb8, 0x00, 0x00, 0x00, 0x0f, 0xa3, 0xc1}},
    {0x2234cf3, {0x8b, 0x05, 0x07, 0xf1, 0x21, 0x05}},
    {0x2217641, {0x39, 0x0d, 0x29, 0x16, 0xfa, 0x04}},
};
constexpr std::uint64_t k_apply_jump = 0x22427f0;
constexpr std::uint64_t k_apply_body = 0x22427f5 + 0x23fb; // where the jump leads
constexpr std::uint64_t k_settings_current_fn = 0x5073a10;
constexpr std::uint64_t k_table_count = 0x7453e00;
constexpr std::uint64_t k_table_entries = 0x7453e08;
constexpr std::uint64_t k_current_hash = 0x71b8c70;
constexpr std::uint64_t k_settings_holder = 0xaad3ce0;
constexpr std::uint64_t k_settings_vtable = 0x6194cc0;
constexpr std::uint32_t k_default_hash = 140877528;

constexpr std::uint32_t k_english = 0x11110001;
constexpr std::uint32_t k_french = 0x22220002;
constexpr std::uint32_t k_german = 0x33330003;

// What the apply-settings body saw.
struct ApplyCall {
    std::uint64_t settings;
    std::uint64_t block;
    std::vector<std::uint8_t> bytes;
};
std::vector<ApplyCall> g_applies;

QUARN_WINAPI void fake_apply(std::uint64_t settings, const std::uint8_t* block) {
    g_applies.push_back({settings, reinterpret_cast<std::uint64_t>(block),
                         std::vector<std::uint8_t>(block, block + 1784)});
}

struct EntrySpec {
    std::uint32_t hash;
    std::uint8_t flags;
    const char* texts[4];
};

class LanguageSwitch : public quarn::testing::GameTest {
protected:
    LanguageSwitch() {
        forget_language_build_check();
        g_applies.clear();
        for (const Signature& s : k_signatures) {
            game.write_code(s.offset, s.bytes);
        }
        game.place_function(k_apply_body, reinterpret_cast<void*>(&fake_apply));
        make_table({{k_english, 0x01, {"en-US", "English", "english", "en"}},
                    {k_french, 0x01, {"fr-FR", "French", "francais", "fr"}},
                    {k_german, 0x02, {"de-DE", "German", "deutsch", "de"}},
                    {0, 0, {"xx", "Empty", "empty", "xx"}}});
        game.write<std::uint32_t>(k_current_hash, k_english);
        make_settings();
        runtime.driver_game_language = "French";
    }
    ~LanguageSwitch() override { forget_language_build_check(); }

    std::uint64_t text(const char* t) {
        const std::size_t n = std::strlen(t);
        auto* p = static_cast<char*>(game.game_alloc(n + 1));
        std::memcpy(p, t, n + 1);
        return reinterpret_cast<std::uint64_t>(p);
    }
    void make_table(const std::vector<EntrySpec>& entries) {
        auto* table = static_cast<std::uint8_t*>(game.game_alloc(192 * entries.size()));
        const std::uint64_t text_at[4] = {0x30, 0x28, 0x40, 0x48};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::uint8_t* e = table + 192 * i;
            std::memcpy(e, &entries[i].hash, 4);
            e[0xb8] = entries[i].flags;
            for (int t = 0; t < 4; ++t) {
                const std::uint64_t p = text(entries[i].texts[t]);
                std::memcpy(e + text_at[t], &p, 8);
            }
        }
        entries_ = table;
        game.write<std::uint32_t>(k_table_count, static_cast<std::uint32_t>(entries.size()));
        game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(table));
    }
    std::uint8_t& entry_flags(std::size_t i) { return entries_[192 * i + 0xb8]; }
    void make_settings() {
        settings_ = static_cast<std::uint8_t*>(game.game_alloc(9360));
        auto* holder = static_cast<std::uint8_t*>(game.game_alloc(16));
        const std::uint64_t object = reinterpret_cast<std::uint64_t>(settings_);
        std::memcpy(holder + 8, &object, 8);
        game.write<std::uint64_t>(k_settings_holder, reinterpret_cast<std::uint64_t>(holder));
        put<std::uint64_t>(0, game.address(k_settings_vtable));
        game.write<std::uint64_t>(k_settings_vtable + 64, game.address(k_apply_jump));
        game.write<std::uint64_t>(k_settings_vtable + 72, game.address(k_settings_current_fn));
        put<std::uint32_t>(3180, k_english);
        for (int i = 0; i < 1784; ++i) {
            settings_[2120 + i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        put<std::uint32_t>(2120 + 1060, k_english);
    }
    template <class T>
    void put(std::size_t offset, T value) {
        std::memcpy(settings_ + offset, &value, sizeof value);
    }
    // Runs attempts 500 ms apart from `now_`, `count` times.
    void attempts(int count) {
        for (int i = 0; i < count; ++i) {
            game_language_phase(runtime, now_);
            now_ += 500;
        }
    }
    std::uint32_t applied_language(std::size_t call) const {
        std::uint32_t value;
        std::memcpy(&value, g_applies.at(call).bytes.data() + 1060, 4);
        return value;
    }

    // The log lines since the last mark.
    void mark() { mark_ = log_texts().size(); }
    std::vector<std::string> lines() const {
        const std::vector<std::string> all = log_texts();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
    }

    std::size_t mark_ = 0;
    void reset_state() {
        runtime.language_next_check_ms = 0;
        runtime.language_value = 0;
        runtime.language_done = 0;
        runtime.language_flag_writes.clear();
    }

    Runtime runtime;
    std::uint64_t now_ = 10'000;
    std::uint8_t* entries_ = nullptr;
    std::uint8_t* settings_ = nullptr;
};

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
        forget_language_build_check();
        mark();
        std::vector<std::uint8_t> changed = k_signatures[i].bytes;
        changed.back() ^= 0x01;
        game.write_code(k_signatures[i].offset, changed);
        EXPECT_FALSE(language_build_ok().matches);
        EXPECT_FALSE(language_build_ok().matches);
        const std::vector<std::string> expected = {
            "language: game code differs from the measured build; language switching stays off"};
        EXPECT_EQ(lines(), expected);
        game.write_code(k_signatures[i].offset, k_signatures[i].bytes);
    }
}

TEST_F(LanguageSwitch, NoGameImageIsNotRemembered) {
    const std::uint64_t base = QUARN_LINK.image_base;
    QUARN_LINK.image_base = 0;
    EXPECT_FALSE(language_build_ok().matches);
    QUARN_LINK.image_base = base;
    EXPECT_TRUE(language_build_ok().matches);
}

TEST_F(LanguageSwitch, DifferentBuildGivesUpAfter120Attempts) {
    game.write_code(k_signatures[3].offset, std::vector<std::uint8_t>{0x90});
    attempts(119);
    EXPECT_EQ(runtime.language_done, 0);
    EXPECT_EQ(lines().size(), 1u); // only the differing-code line
    attempts(1);
    EXPECT_EQ(runtime.language_done, 1);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "language: the game's language table did not show up (another game "
                          "build?); `quarn.game_language` ignored");
    attempts(5);
    EXPECT_EQ(runtime.language_value, 120u);
    EXPECT_TRUE(g_applies.empty());
}

TEST_F(LanguageSwitch, ImplausibleTablesAreCountedNotRead) {
    struct Row {
        std::uint32_t count;
        std::uint64_t entries;
    };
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
        EXPECT_EQ(runtime.language_value, 1u);
        EXPECT_EQ(runtime.language_done, 0);
    }
    // A table of empty entries only did not show up either.
    reset_state();
    make_table({{0, 1, {"a", "b", "c", "d"}}});
    attempts(1);
    EXPECT_EQ(runtime.language_value, 1u);
}

TEST_F(LanguageSwitch, AttemptsAre500msApart) {
    game.write<std::uint32_t>(k_table_count, 0);
    game_language_phase(runtime, 1000);
    game_language_phase(runtime, 1499);
    EXPECT_EQ(runtime.language_value, 1u);
    game_language_phase(runtime, 1500);
    EXPECT_EQ(runtime.language_value, 2u);
    EXPECT_EQ(runtime.language_next_check_ms, 2000u);
}

TEST_F(LanguageSwitch, NothingRequestedReadsNothing) {
    runtime.driver_game_language.reset();
    quarn::testing::g_query_count = 0;
    attempts(3);
    EXPECT_EQ(quarn::testing::g_query_count, 0);
    EXPECT_EQ(runtime.language_value, 0u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(LanguageSwitch, UnknownLanguageListsTheGamesLanguages) {
    runtime.driver_game_language = "Klingon";
    attempts(2);
    EXPECT_EQ(runtime.language_done, 1);
    const std::vector<std::string> expected = {
        "language: `Klingon` is not one of the game's languages (en-US, fr-FR, de-DE)"};
    EXPECT_EQ(lines(), expected);
}

TEST_F(LanguageSwitch, BlankRequestMatchesNoMissingText) {
    make_table({{k_english, 0x01, {"en-US", "English", "english", ""}}});
    runtime.driver_game_language = "   ";
    attempts(1);
    EXPECT_EQ(runtime.language_done, 1);
    EXPECT_TRUE(g_applies.empty());
}

TEST_F(LanguageSwitch, RequestForTheRunningLanguageOnlyConfirms) {
    for (const char* text : {"english", " ENGLISH\t", "en-us", "EN"}) {
        SCOPED_TRACE(text);
        reset_state();
        mark();
        runtime.driver_game_language = text;
        attempts(3);
        const std::vector<std::string> expected = {"language: the game runs in English (english)"};
        EXPECT_EQ(lines(), expected);
        EXPECT_EQ(runtime.language_done, 1);
        EXPECT_TRUE(g_applies.empty());
    }
}

TEST_F(LanguageSwitch, SwitchIsAppliedThenConfirmedOnALaterAttempt) {
    runtime.driver_game_language = "  FRANCAIS ";
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(g_applies[0].settings, reinterpret_cast<std::uint64_t>(settings_));
    EXPECT_EQ(g_applies[0].block % 16, 0u);
    EXPECT_EQ(applied_language(0), k_french);
    // Every other byte is the game's current settings.
    std::vector<std::uint8_t> expected(settings_ + 2120, settings_ + 2120 + 1784);
    std::memcpy(expected.data() + 1060, &k_french, 4);
    EXPECT_EQ(g_applies[0].bytes, expected);
    EXPECT_EQ(runtime.language_done, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"language: switching to French (francais)"});

    game.write<std::uint32_t>(k_current_hash, k_french); // the game has switched
    attempts(2);
    EXPECT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(runtime.language_done, 1);
    const std::vector<std::string> both = {"language: switching to French (francais)",
                                           "language: the game runs in French (francais)"};
    EXPECT_EQ(lines(), both);
}

TEST_F(LanguageSwitch, PendingLanguageOfTheSettingsIsAppliedAsTheDefault) {
    put<std::uint32_t>(3180, k_french);
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(applied_language(0), k_default_hash);
}

TEST_F(LanguageSwitch, LanguageOutsideTheEditionGetsItsFlagsAndIsPutBack) {
    runtime.driver_game_language = "de";
    attempts(1);
    ASSERT_EQ(g_applies.size(), 1u);
    EXPECT_EQ(applied_language(0), k_german);
    EXPECT_EQ(entry_flags(2), 0x03);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"language: switching to German (deutsch), which this "
                                       "edition doesn't offer by itself"});
    undo_language_writes(runtime);
    EXPECT_EQ(entry_flags(2), 0x02);
    EXPECT_TRUE(runtime.language_flag_writes.empty());
}

TEST_F(LanguageSwitch, FlagByteChangedByTheGameIsLeftAtUndo) {
    runtime.driver_game_language = "de";
    attempts(1);
    ASSERT_EQ(entry_flags(2), 0x03);
    entry_flags(2) = 0x07;
    undo_language_writes(runtime);
    EXPECT_EQ(entry_flags(2), 0x07);
}

TEST_F(LanguageSwitch, BusySettingsGiveUpOnceAfter600Attempts) {
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
    };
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
        runtime.driver_game_language = "French";
        attempts(599);
        EXPECT_EQ(runtime.language_done, 0);
        EXPECT_TRUE(lines().empty());
        attempts(10);
        EXPECT_EQ(runtime.language_done, 1);
        EXPECT_EQ(lines(), std::vector<std::string>{"language: the game's settings stayed "
                                                    "busy; `quarn.game_language` ignored"});
        EXPECT_TRUE(g_applies.empty());
        std::memcpy(settings_ + row.offset, saved, row.width);
    }
}

TEST_F(LanguageSwitch, OneCounterForEveryReason) {
    game.write<std::uint32_t>(k_table_count, 0);
    attempts(100);
    game.write<std::uint32_t>(k_table_count, 4);
    settings_[9352] = 1;
    attempts(499);
    EXPECT_EQ(runtime.language_done, 0);
    attempts(1);
    EXPECT_EQ(runtime.language_done, 1);
    EXPECT_EQ(runtime.language_value, 600u);
}

TEST_F(LanguageSwitch, NoRecordOrNoCurrentEntryCannotSwitch) {
    // A table whose entries pointer is not 4-aligned: listed, but the game's records refuse it.
    auto* shifted = static_cast<std::uint8_t*>(game.game_alloc(192 * 4 + 2)) + 2;
    std::memcpy(shifted, entries_, 192 * 4);
    game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(shifted));
    attempts(2);
    EXPECT_EQ(runtime.language_done, 1);
    const std::vector<std::string> expected = {
        "language: can't switch on this game build; `quarn.game_language` ignored"};
    EXPECT_EQ(lines(), expected);

    // The current language's entry offers nothing and the default language is not there.
    reset_state();
    mark();
    game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(entries_));
    entry_flags(0) = 0;
    attempts(2);
    EXPECT_EQ(runtime.language_done, 1);
    EXPECT_EQ(lines(), expected);
    EXPECT_TRUE(g_applies.empty());
}

TEST_F(LanguageSwitch, UnloadPutsTheFlagByteBack) {
    runtime.driver_game_language = "German";
    game_language_phase(runtime, now_);
    ASSERT_EQ(g_applies.size(), 1u);
    ASSERT_EQ(entry_flags(2), 0x03);
    unload_runtime(runtime, now_ + 10);
    EXPECT_EQ(entry_flags(2), 0x02);
}
