/*
 * Runs the settings readers on small texts that go through the real parser, so the tests cover the
 * parser's syntax and the readers' rules together. Most tests feed a text in, then compare the
 * resulting fields and the warnings, often word for word and in order. The tables of rows put
 * values at and just beyond each bound, and a refused value must leave the default in place. No
 * simulated host or game is needed, because the functions take text or entries and return plain
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn/core/startup_settings.hpp"

using namespace quarn;

namespace {

// Drops the parser's own warnings, so the counts in the tests are those of the readers alone. Text
// without a section header belongs to `[quarn]`, which is why the `[quarn]` tests can leave the
// header out.
std::vector<rt::SettingsEntry> entries_of(std::string_view text) {
    return rt::parse_config(text).entries;
}

} // namespace

// Each bound is inclusive: the value at the bound is taken, the next one is refused and the
// default stays.
TEST(StartupSettings, QuarnBoundsJustInsideAndOutside) {
    struct Row {
        const char* text;
        std::uint64_t model_wait_ms;
        std::uint64_t pad_menu_hold_ms;
        std::size_t warnings;
    };
    // In the second row both values are one too high, so the defaults 5000 and 600 stay and two
    // warnings come. `0x1_388` shows hexadecimal with a separator: 4096 + 768 + 128 + 8 = 5000,
    // exactly the bound. The last number is 2 to the power of 64, one more than 64 bits hold; it
    // is refused by the parser, not wrapped to 0, and the hold time that the row doesn't set stays
    // at 600.
    const Row rows[] = {
        {"model_wait_ms = 60000\npad_menu_hold_ms = 5000", 60000, 5000, 0},
        {"model_wait_ms = 60001\npad_menu_hold_ms = 5001", 5000, 600, 2},
        {"model_wait_ms = 0\npad_menu_hold_ms = 0", 0, 0, 0},
        {"model_wait_ms = -1\npad_menu_hold_ms = 0x1_388", 5000, 5000, 1},
        {"model_wait_ms = 18446744073709551616", 5000, 600, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> warnings;
        const FrameworkSettings settings = read_quarn_table(entries_of(row.text), warnings);
        EXPECT_EQ(settings.model_wait_ms, row.model_wait_ms);
        EXPECT_EQ(settings.pad_menu_hold_ms, row.pad_menu_hold_ms);
        EXPECT_EQ(warnings.size(), row.warnings);
    }
}

TEST(StartupSettings, QuarnValuesAndTheirWarnings) {
    std::vector<std::string> warnings;
    // Mixes spellings of true and false, an unbounded number, two keys that are accepted without
    // being read here and one unknown key. Just `log_file` and `colour` may warn.
    const FrameworkSettings settings = read_quarn_table(entries_of(R"(
enabled = off
log_file = nope
profile_ms = 0xFFFF_FFFF_FFFF_FFFF
profile_actions = YES
pad_menu_chord = LB + A
game_language = " AUTO "
language = anything at all
runtime = 3
colour = blue
enabled = no
)"),
                                                        warnings);
    EXPECT_FALSE(settings.enabled) << "a key set twice is judged once, by its last value";
    EXPECT_TRUE(settings.log_file);
    EXPECT_EQ(settings.profile_ms, ~std::uint64_t{0});
    EXPECT_TRUE(settings.profile_actions);
    // The mask has one bit for each of the two named buttons.
    EXPECT_EQ(settings.pad_menu_chord, 0x1100);
    EXPECT_FALSE(settings.game_language.has_value());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "bad value for `quarn.log_file`: nope",
                            "unknown setting `quarn.colour`",
                        }));
}

TEST(StartupSettings, ChordErrorsKeepTheDefaultChord) {
    struct Row {
        const char* value;
        const char* warning;
    };
    // One row for each kind of refusal: a trigger in the chord, too few buttons, and the same
    // button twice. The reason in brackets comes from the chord parser's error.
    const Row rows[] = {
        {"A + LT", "bad value for `quarn.pad_menu_chord`: A + LT (triggers (LT / RT) can't be in "
                   "a chord)"},
        {"A", "bad value for `quarn.pad_menu_chord`: A (a chord needs at least two buttons)"},
        {"A+A", "bad value for `quarn.pad_menu_chord`: A+A (a button is named twice)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::vector<std::string> warnings;
        const FrameworkSettings settings =
            read_quarn_table(entries_of(std::string("pad_menu_chord = ") + row.value), warnings);
        EXPECT_EQ(settings.pad_menu_chord, 0x0022);
        // Has to stop the test on failure, because the next line reads the first warning.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], row.warning);
    }
}

TEST(StartupSettings, GameLanguageIsTrimmedText) {
    std::vector<std::string> warnings;
    // The quotes protect the blanks from the parser, so it is the reader that trims them. The case
    // of "pt-BR" must survive.
    EXPECT_EQ(read_quarn_table(entries_of("game_language = ' pt-BR '"), warnings).game_language,
              "pt-BR");
    // An empty value means the same as "auto" and is no error, so the list is still empty at the
    // end.
    EXPECT_FALSE(read_quarn_table(entries_of("game_language = ''"), warnings).game_language);
    EXPECT_TRUE(warnings.empty());
}

TEST(StartupSettings, SpeechBoundsAndModes) {
    struct Row {
        const char* text;
        float size;
        float seconds;
        float distance;
        std::uint8_t mode;
        std::size_t warnings;
    };
    // The first two rows sit on the bounds, with each of the three settings tried at both ends;
    // the next two step just outside and must leave the defaults 1, 0 and 25 with a warning each.
    // `inf` and `nan` parse as floats in many readers, so they get a row of their own. The mode
    // rows cover singular, plural, case, blanks, a repeated key and a misspelling.
    const Row rows[] = {
        {"size = 2.0\nsecs = 30\ndistance = 2", 2.0f, 30.0f, 2.0f, 0, 0},
        {"size = 0.5\nsecs = 0\ndistance = 100", 0.5f, 0.0f, 100.0f, 0, 0},
        {"size = 2.01\nsecs = 30.01\ndistance = 1.99", 1.0f, 0.0f, 25.0f, 0, 3},
        {"size = 0.49\nsecs = -0.1\ndistance = 100.01", 1.0f, 0.0f, 25.0f, 0, 3},
        {"distance = inf\nsize = nan", 1.0f, 0.0f, 25.0f, 0, 2},
        {"mode = \" Subtitles \"", 1.0f, 0.0f, 25.0f, 2, 0},
        {"mode = bubble", 1.0f, 0.0f, 25.0f, 1, 0},
        {"mode = BUBBLES", 1.0f, 0.0f, 25.0f, 1, 0},
        {"mode = subtitle\nmode = auto", 1.0f, 0.0f, 25.0f, 0, 0},
        {"mode = bubbels", 1.0f, 0.0f, 25.0f, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> warnings;
        // The header is needed here, since without it the keys would count as `[quarn]` settings.
        const SpeechSettings speech =
            read_speech_table(entries_of(std::string("[speech]\n") + row.text), warnings);
        // Exact comparison of floats is fine: the expected values, such as 0.5, 25 and 100, have
        // exact binary forms.
        EXPECT_EQ(speech.size, row.size);
        EXPECT_EQ(speech.seconds, row.seconds);
        EXPECT_EQ(speech.distance, row.distance);
        EXPECT_EQ(speech.mode, row.mode);
        EXPECT_EQ(warnings.size(), row.warnings);
    }
}

TEST(StartupSettings, SpeechFlagsAndUnknownKeys) {
    std::vector<std::string> warnings;
    const SpeechSettings speech = read_speech_table(
        entries_of("[speech]\nenabled = 0\nambient = maybe\nvolume = 3"), warnings);
    EXPECT_EQ(speech.enabled, 0);
    // `maybe` is refused, so the default of 1 must be written back unchanged.
    EXPECT_EQ(speech.ambient, 1);
    EXPECT_EQ(warnings, (std::vector<std::string>{"bad value for `speech.ambient`: maybe",
                                                  "unknown setting `speech.volume`"}));
}

TEST(StartupSettings, ForeignSectionsWarnOnceInOrderOfFirstAppearance) {
    std::vector<std::string> warnings;
    // `[zeta]` comes twice with other sections between, yet may warn once. `[mod.sub]` counts as
    // `mod`, the text before the first ".", and is therefore known.
    add_foreign_section_warnings(entries_of(R"(
[zeta]
a = 1
b = 2
[mod.sub]
c = 3
[alpha]
d = 4
[zeta]
e = 5
[keys]
menu = F8
)"),
                                 warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "unknown section `[zeta]` (known: [quarn], [keys], [mod], [speech])",
                            "unknown section `[alpha]` (known: [quarn], [keys], [mod], [speech])",
                        }));
}

TEST(StartupSettings, ForeignSectionWarningsAreCapped) {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
        // A dotted key outside any section is taken as a full key, so `s7.k` makes a section `s7`
        // without a header. That gives 1500 foreign sections, of which the last 500 go unreported.
        text += "s" + std::to_string(i) + ".k = 1\n";
    }
    std::vector<std::string> warnings;
    add_foreign_section_warnings(entries_of(text), warnings);
    ASSERT_EQ(warnings.size(), k_max_section_warnings);
    // Shows that the cap keeps the first sections of the file and not, say, the first by name or
    // the last ones read.
    EXPECT_EQ(warnings.front(), "unknown section `[s0]` (known: [quarn], [keys], [mod], [speech])");
}

// The `[mod.xxx]` sections are the mod's own: their pairs are kept with their full keys, and a
// key repeated in a source keeps its first place with its last value.
TEST(StartupSettings, SavedSettingsKeepKeysModAndModSubsections) {
    const rt::SettingsDoc saved = rt::parse_config(R"(
[keys]
menu = F9
a.b = F1
[mod]
enabled = true
[mod.overlay]
scale = 2
[quarn]
enabled = false
[mod.overlay.deep]
x = 1
[mod]
enabled = false
[other]
k = v
)");
    std::vector<std::string> warnings;
    const std::vector<rt::SettingsEntry> kept = accept_saved_settings(saved, warnings);
    std::vector<std::string> keys;
    for (const rt::SettingsEntry& entry : kept) {
        keys.push_back(entry.key + "=" + entry.value);
    }
    // `a.b` is gone because a `[keys]` name may not hold a dot, while the same shape under `mod`
    // stays. `[mod]` is opened twice, and its `enabled` keeps the early place with the later
    // value.
    EXPECT_EQ(keys, (std::vector<std::string>{"keys.menu=F9", "mod.enabled=false",
                                              "mod.overlay.scale=2", "mod.overlay.deep.x=1"}));
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "settings.toml: section `[quarn]` ignored (only [mod...] and [keys] are read "
                  "there)",
                  "settings.toml: section `[other]` ignored (only [mod...] and [keys] are read "
                  "there)",
              }));
}

TEST(StartupSettings, SavedTopLevelKeysAreTheQuarnSection) {
    std::vector<std::string> warnings;
    // No header means `[quarn]`, so a saved file cannot switch the framework off: the pair is
    // dropped and the section is named in the warning.
    EXPECT_TRUE(accept_saved_settings(rt::parse_config("enabled = false\n"), warnings).empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("section `[quarn]` ignored"), std::string::npos);
}

TEST(StartupSettings, HostTextEndsAtTheFirstNulAndMustBeUtf8) {
    // The arrays have no terminator added by the compiler, so the span covers just the bytes
    // listed, and "b" after the NUL must not show up.
    const char with_nul[] = {'a', '=', '1', '\0', 'b'};
    EXPECT_EQ(host_config_text(with_nul), "a=1");
    const char full[] = {'x', '=', 'y'};
    EXPECT_EQ(host_config_text(full), "x=y") << "no NUL: every byte is the text";
    // The bad byte stands before the NUL, inside the text. One such byte empties the whole text,
    // including the part in front of it.
    const char bad[] = {'x', '=', '\xFF', '\0'};
    EXPECT_EQ(host_config_text(bad), "");
}

TEST(StartupSettings, ParseWarningsNameTheirSource) {
    std::vector<std::string> warnings;
    // The comment and the blank line count, which puts the bad line at 3.
    add_parse_warnings(rt::parse_config("# c\n\nnot a pair\n"), "quarn.toml", warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{"quarn.toml line 3: expected `key = value`"}));
}
