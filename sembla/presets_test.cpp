/*
 * Checks how Gildora's presets are read, from the smallest step to the largest: one line, a whole
 * text, the package folder, and finally the menu rows built from the result. The first tests hand
 * strings to the parsers and need no game. The `Presets` tests write files into a simulated game
 * folder and then call `load_gildora_presets`, which takes one preset per file below `presets/`
 * and turns to `presets.txt` when those files give none. Files must be written before the call,
 * and each call reads the folder anew, so one test can change files between two calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/presets.hpp"
#include "sembla/rules.hpp"
#include "sembla/strings/mod_strings.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace sembla;
using quarn::OutfitItem;
using quarn::sim::Fault;
using quarn::sim::HostFault;

namespace {

constexpr char k_package[] = "mods/quarn_gildora/";

// The order is kept and repeated names stay, so comparing the result with a list checks the
// sorting as well as the selection.
std::vector<std::string> names_of(const std::vector<GildoraPreset>& presets) {
    std::vector<std::string> names;
    for (const GildoraPreset& preset : presets) {
        names.push_back(preset.name);
    }
    return names;
}

// Gildora's package folder in the simulated game folder, read through the game's own file
// functions.
class Presets : public testing::Test {
protected:
    // `host` and `game` are constructed before this body runs, so these calls already have the
    // simulated host and game in place.
    Presets() {
        quarn::rt::reset_entry_state_for_tests();
        quarn::rt::accept_game_table();
        quarn::rt::forget_game_imports();
    }
    // This body runs before `game` and `host` are destroyed. It forgets the imports and resets the
    // entry state again, so that neither carries over from this test's game into the next test.
    ~Presets() override {
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }
    // Writes a file of the package ('/' between folders).
    void write(std::string_view path, std::string_view text) {
        host.folder().write(std::string(k_package) + std::string(path), text);
    }
    // Compares the end of each recorded path, so the caller needs no root folder. A longer file
    // name with the same ending matches too: "presets.txt" would also find "my_presets.txt".
    bool opened(std::string_view path) const {
        for (const quarn::sim::FileOpen& open : host.file_opens()) {
            if (open.path.ends_with(path)) {
                return true;
            }
        }
        return false;
    }

    // `game` is built on `host`, so `host` must be declared first. Members are destroyed in
    // reverse order, which also ends the game before its host.
    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
};

} // namespace

// A line is name, model and items. The model is hexadecimal with at most one plus sign and no 0x,
// while the numbers of an item may carry 0x. Model 0 stands for no model and then needs at least
// one good item, so "look|0|" gives nothing but "look|7A" is enough.
TEST(ParsePresetLine, ModelAndItems) {
    struct Row {
        const char* line;
        std::optional<PresetLine> want;
    };
    // Bad items are dropped one by one, not with the whole line. The line is split at its first
    // two bars, so in "look|1|1:2,3:4|5:6" the items are "1:2" and the malformed "3:4|5:6", which
    // leaves one. 100000000 does not fit 32 bits, so that item goes, and with model 0 the line
    // gives no preset. The model may fill 64 bits: sixteen F digits pass, and leading zeros do not
    // count toward the limit.
    const Row rows[] = {
        {"look|0|1A:2B", PresetLine{0, {{0x1A, 0x2B}}}},
        {"look|0", std::nullopt},
        {"look|0|", std::nullopt},
        {"look|7A|", PresetLine{0x7A, {}}},
        {"look|7A", PresetLine{0x7A, {}}},
        {"look|0x7A|1:2", std::nullopt},
        {"look|+7a|1:2,3:4", PresetLine{0x7A, {{1, 2}, {3, 4}}}},
        {"  look |  7A  | 1:2 , 3:4  ", PresetLine{0x7A, {{1, 2}, {3, 4}}}},
        {"|7A|", PresetLine{0x7A, {}}},
        {"look", std::nullopt},
        {"", std::nullopt},
        {"look||1:2", std::nullopt},
        {"look|+|1:2", std::nullopt},
        {"look|-|1:2", std::nullopt},
        {"look|-5|1:2", std::nullopt},
        {"look|++5|1:2", std::nullopt},
        {"look|7 A|", std::nullopt},
        {"look|7G|", std::nullopt},
        {"look|FFFFFFFFFFFFFFFF|", PresetLine{0xFFFFFFFFFFFFFFFF, {}}},
        {"look|00000000000000000001|", PresetLine{1, {}}},
        {"look|10000000000000000|", std::nullopt},
        {"look|0|0x10:0x20", PresetLine{0, {{0x10, 0x20}}}},
        {"look|0|zz,1,2:", std::nullopt},
        {"look|0|zz,5:6,2:", PresetLine{0, {{5, 6}}}},
        {"look|1|1:2,3:4|5:6", PresetLine{1, {{1, 2}}}},
        {"look|1|1:2|3:4", PresetLine{1, {}}},
        {"look|0|100000000:1", std::nullopt},
        {"look\xFF|7A|", PresetLine{0x7A, {}}},
        {"look|7A\xFF|", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(parse_preset_line(row.line), row.want);
    }
}

// LF ends a line and a CR directly before it is dropped, while a CR elsewhere belongs to the name.
// Byte-order marks are removed at the start of the text, however many there are, but not at the
// start of later lines. Two presets may share a name; neither replaces the other.
TEST(ParsePresetsText, LinesNamesAndByteOrderMarks) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<GildoraPreset> want;
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"one line", "Beach|7A|1:2", {{"Beach", {{1, 2}}, 0x7A}}},
        {"CR LF and a last line without end",
         "one|1|\r\ntwo|0|3:4\r\nthree|3|",
         {{"one", {}, 1}, {"two", {{3, 4}}, 0}, {"three", {}, 3}}},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "first|1|\nsecond|2|",
         {{"first", {}, 1}, {"second", {}, 2}}},
        {"several byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "first|1|",
         {{"first", {}, 1}}},
        {"a mark inside is part of the name",
         "a|1|\n\xEF\xBB\xBF"
         "b|2|",
         {{"a", {}, 1},
          {"\xEF\xBB\xBF"
           "b",
           {},
           2}}},
        {"the name trimmed", "  Sunday best \t|1|", {{"Sunday best", {}, 1}}},
        {"an empty name is skipped", "|1|1:2\n  |2|\nnamed|3|", {{"named", {}, 3}}},
        {"lines that make no preset", "# notes\nbad|0\n\nok|4|\nbad|0x4|", {{"ok", {}, 4}}},
        {"a lone CR stays in the line", "a\rb|5|", {{"a\rb", {}, 5}}},
        {"the same name twice", "x|1|\nx|2|", {{"x", {}, 1}, {"x", {}, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_presets_text(row.text), row.want);
    }
}

// Reading stops after the 500th preset; lines that make none do not count.
TEST(ParsePresetsText, AtMost500Presets) {
    std::string text;
    for (int k = 1; k <= 600; ++k) {
        const std::string number = std::to_string(k);
        text.append("p").append(number).append("|").append(number).append("|\n");
        // Neither line makes a preset: the first has no name, the second no model and no items. If
        // such lines counted toward the limit, reading would stop at p167 instead of p500.
        text.append("|1|\nskipped|0\n");
    }
    const std::vector<GildoraPreset> presets = parse_presets_text(text);
    ASSERT_EQ(presets.size(), 500u);
    EXPECT_EQ(presets.front().name, "p1");
    EXPECT_EQ(presets.back().name, "p500");
    // The decimal digits "500" are read as a hexadecimal model, hence 0x500 and not 500.
    EXPECT_EQ(presets.back().model, 0x500u);
}

// Every prefix of a text, and the text with any one byte changed, reads without fault into no
// more presets than it has lines.
TEST(ParsePresetsText, TruncationAndCorruptionSweeps) {
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: the B, e, a and c of "Beach" would become part of \xBF.
    const std::string text = "\xEF\xBB\xBF"
                             "Beach|7A|1A:2B,0x3:4\r\n|1|\nSunday|+0|5:6|7:8\nCaf\xC3\xA9|FFFF|\n";
    // The last line may lack its LF, so there can be one more line than there are LF bytes. The
    // loop checks the rule for every preset kept: a name that is not empty, and a model or at
    // least one item.
    const auto check = [](std::string_view variant) {
        const std::vector<GildoraPreset> presets = parse_presets_text(variant);
        const auto lines =
            static_cast<std::size_t>(std::count(variant.begin(), variant.end(), '\n'));
        EXPECT_LE(presets.size(), lines + 1);
        for (const GildoraPreset& preset : presets) {
            EXPECT_FALSE(preset.name.empty());
            EXPECT_TRUE(preset.model != 0 || !preset.items.empty());
        }
    };
    // Both ends are included, so the empty text and the whole text are checked. A prefix is a view
    // without a terminator of its own: a reader that ran past its length would see the rest of the
    // text.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        check(std::string_view(text).substr(0, length));
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The bytes are a null, the separators, a line end, a byte that is invalid in UTF-8 and
        // the first letter after the hex digits. Each is put at every position, starting again
        // from the unchanged text.
        for (const char byte : {'\0', '|', ':', ',', '\n', '\xFF', 'G'}) {
            SCOPED_TRACE(at);
            std::string changed = text;
            changed[at] = byte;
            check(changed);
        }
    }
}

// A preset from a file is named by its path below `presets/` without the ending, so "ignored name"
// is lost and "sub/b" keeps its folder. The last check shows that one preset from the folder is
// enough to leave `presets.txt` unopened.
TEST_F(Presets, OneFilePerPresetThenPresetsTxtIsUnread) {
    write("presets/a.txt", "ignored name|7A|1:2");
    write("presets/sub/b.txt", "|0|3:4");
    write("presets.txt", "from the text|1|");
    const std::vector<GildoraPreset> presets = load_gildora_presets();
    EXPECT_EQ(presets, (std::vector<GildoraPreset>{{"a", {{1, 2}}, 0x7A}, {"sub/b", {{3, 4}}, 0}}));
    EXPECT_FALSE(opened("presets.txt"));
}

// An underscore at the start of a file or folder name hides it and everything below. The ending
// must be ".txt" in lower case. A file gives at most one preset, from its first line that makes
// one.
TEST_F(Presets, WhichFilesOfTheFolderArePresets) {
    write("presets/kept.txt", "|1|");
    write("presets/_skipped.txt", "|2|");
    write("presets/_old/inside.txt", "|3|");
    write("presets/sub/_draft.txt", "|4|");
    write("presets/sub/kept.txt", "|5|");
    write("presets/CAPS.TXT", "|6|");
    write("presets/mixed.Txt", "|7|");
    write("presets/notes.md", "|8|");
    write("presets/folder.txt/inner.txt", "|9|"); // a folder with the ending is still a folder
    write("presets/.txt", "|A|");                 // the ending alone names a preset ""
    write("presets/none.txt", "no preset here\n|0|\n");
    // The mark and the comment line are passed over, then the line with model B gives the preset.
    // The line with model C is left unread as a preset.
    write("presets/second_line.txt", "\xEF\xBB\xBF# a comment\r\n|B|1:2\r\n|C|\n");
    const std::vector<GildoraPreset> presets = load_gildora_presets();
    EXPECT_EQ(names_of(presets), (std::vector<std::string>{"", "folder.txt/inner", "kept",
                                                           "second_line", "sub/kept"}));
    // Index 3 because the empty name sorts first, followed by "folder.txt/inner" and "kept".
    EXPECT_EQ(presets[3], (GildoraPreset{"second_line", {{1, 2}}, 0xB}));
}

TEST_F(Presets, FoldersToTheDepthOfEight) {
    std::string path = "presets";
    for (int level = 1; level <= 9; ++level) {
        const std::string number = std::to_string(level);
        path.append("/").append(number);
        // The file name is added to a copy, so `path` stays the folder and grows by one level each
        // round. The ninth level, with at9.txt, is one too deep and leaves eight presets.
        write(std::string(path).append("/at").append(number).append(".txt"), "|1|");
    }
    const std::vector<GildoraPreset> presets = load_gildora_presets();
    ASSERT_EQ(presets.size(), 8u);
    // The deepest file comes first because digits sort before letters: "1/2/..." goes before
    // "1/at1".
    EXPECT_EQ(presets.front().name, "1/2/3/4/5/6/7/8/at8");
    EXPECT_EQ(presets.back().name, "1/at1");
}

// A path inside the package is at most 200 bytes: a file deeper than that gives no preset.
TEST_F(Presets, PathsTheModPathCheckRefuses) {
    const std::string long_folder(150, 'f');
    write("presets/" + long_folder + "/short.txt", "|1|");                        // 168 bytes
    write("presets/" + long_folder + "/" + std::string(40, 'g') + ".txt", "|2|"); // 203 bytes
#ifndef _WIN32
    // Names that Windows itself refuses: only the native build's folder can hold them.
    write("presets/what?.txt", "|3|");
    // Here the bar is in the folder's name. The file name x.txt is fine by itself, but the whole
    // path is refused.
    write("presets/odd|folder/x.txt", "|4|");
#endif
    EXPECT_EQ(names_of(load_gildora_presets()), (std::vector<std::string>{long_folder + "/short"}));
}

// At 500 the remaining entries are passed over (in folders of ten, so that no folder is long).
TEST_F(Presets, AtMost500FromTheFolder) {
    // 51 folders of ten files make 510, ten more than the limit. Folders f00 to f49 fill it and
    // f50 is passed over. The two digits of the folder number make the order of names the order of
    // numbers.
    for (int folder = 0; folder < 51; ++folder) {
        for (int file = 0; file < 10; ++file) {
            char name[32];
            std::snprintf(name, sizeof name, "presets/f%02d/p%d.txt", folder, file);
            write(name, "|1|");
        }
    }
    const std::vector<GildoraPreset> presets = load_gildora_presets();
    ASSERT_EQ(presets.size(), 500u);
    EXPECT_EQ(presets.front().name, "f00/p0");
    EXPECT_EQ(presets.back().name, "f49/p9");
}

// The folder holds a file, but its line has model 0 and no good item. What decides is the number
// of presets found, not the number of files, so `presets.txt` is read.
TEST_F(Presets, PresetsTxtWhenTheFolderGivesNone) {
    write("presets/none.txt", "nothing|0|");
    write("presets.txt", "\xEF\xBB\xBF"
                         "Evening|7A|1:2\r\n|8|\nMorning|0|3:4\r\n");
    EXPECT_EQ(load_gildora_presets(),
              (std::vector<GildoraPreset>{{"Evening", {{1, 2}}, 0x7A}, {"Morning", {{3, 4}}, 0}}));
    EXPECT_TRUE(opened("presets.txt"));
}

TEST_F(Presets, SortedByLowerCaseName) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> order;
    };
    // Names are compared by their lower-case form and the sort is stable. "b", "B" and "b" compare
    // equal and keep the order of the text. The capital and the small e with acute also compare
    // equal, so lowering goes beyond ASCII, and both come after "zed" because their bytes are
    // higher.
    const Row rows[] = {
        {"the Part's example", "beta|1|\nAlpha|1|\nalpha2|1|", {"Alpha", "alpha2", "beta"}},
        {"equal lower-case names keep their order", "b|1|\nB|2|\na|3|\nb|4|", {"a", "b", "B", "b"}},
        {"a prefix first", "abc|1|\nab|1|\nABCD|1|", {"ab", "abc", "ABCD"}},
        {"Unicode lower case",
         "\xC3\x89mile|1|\nzed|1|\n\xC3\xA9mile|1|\nEve|1|",
         {"Eve", "zed", "\xC3\x89mile", "\xC3\xA9mile"}},
        {"bytes above ASCII after it", "\xCE\xA9|1|\nomega|1|", {"omega", "\xCE\xA9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each round overwrites the file of the round before. No files exist below `presets/` yet;
        // they would keep this text from being read.
        write("presets.txt", row.text);
        EXPECT_EQ(names_of(load_gildora_presets()), row.order);
    }
    // From here the folder gives presets, so the `presets.txt` left by the last row no longer
    // counts. The same three names show that presets from files are sorted by the same rule.
    write("presets/beta.txt", "|1|");
    write("presets/Alpha.txt", "|1|");
    write("presets/alpha2.txt", "|1|");
    EXPECT_EQ(names_of(load_gildora_presets()),
              (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

// The three cases build on each other. The first load must come before any `write`, because
// writing a file creates the package folder.
TEST_F(Presets, NothingToReadGivesNoPresets) {
    EXPECT_TRUE(load_gildora_presets().empty()) << "no package folder";
    write("other.txt", "x|1|");
    EXPECT_TRUE(load_gildora_presets().empty()) << "no presets anywhere";
    write("presets.txt", "x|1|");
    // Set after the file is written and for every read from then on, so `presets.txt` exists but
    // its content cannot be had. The result is an empty list, not an error.
    host.inject(HostFault::ReadFails, {.times = quarn::sim::k_always});
    EXPECT_TRUE(load_gildora_presets().empty()) << "an unreadable presets.txt";
}

TEST_F(Presets, AnUnreadableFileIsSkipped) {
    write("presets/a.txt", "|1|");
    write("presets/b.txt", "|2|");
    // The fault is tied to the path, so opening b.txt still works and loading goes on after the
    // failure.
    host.inject(HostFault::CreateFileFails, {.path_contains = "a.txt"});
    EXPECT_EQ(names_of(load_gildora_presets()), (std::vector<std::string>{"b"}));
}

TEST_F(Presets, InvalidUtf8IsReadAsReplacementCharacters) {
    // E9 would begin a longer UTF-8 sequence, but the bar after it does not continue one. It
    // becomes one replacement character, EF BF BD, and the bar still separates the fields. FF and
    // FE give one replacement character each.
    write("presets.txt", "Caf\xE9|1|\n\xFF\xFE|2|");
    EXPECT_EQ(names_of(load_gildora_presets()),
              (std::vector<std::string>{"Caf\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(PresetRows, OneRowPerPresetWithItsCharacterAndItemCount) {
    const quarn::Catalog catalog = mod_catalog();
    const std::vector<GildoraPreset> presets = {
        {"Clothes", {{1, 2}}, 0},
        {"Jason's look", {{1, 2}, {3, 4}}, k_jason_model},
        {"Model only", {}, 0x7A},
    };
    const std::string help = quarn::tr(catalog, "presets.desc");
    // The expected texts come from the catalogue, so a change of wording does not break the test.
    // The second argument shows the three forms for the character: a text of its own for model 0,
    // the name of a known model, and sixteen hex digits for an unknown one.
    const auto detail = [&](std::uint64_t count, std::string_view who) {
        return quarn::tr_plural(catalog, "presets.detail", count, {{"who", who}});
    };
    const std::vector<quarn::MenuRow> want = {
        {"Clothes", detail(1, quarn::tr(catalog, "presets.clothes_only")), help,
         quarn::RowKind::Action},
        {"Jason's look", detail(2, "Jason"), help, quarn::RowKind::Action},
        {"Model only", detail(0, "000000000000007A"), help, quarn::RowKind::Action},
    };
    EXPECT_EQ(preset_rows(presets), want);
    // The expected rows are built with the same translation calls as the real ones, so both sides
    // could agree on a text that lacks its arguments. These two checks make sure that the count
    // and the character do reach the text.
    EXPECT_NE(want[0].detail, want[1].detail);
    EXPECT_NE(want[0].detail.find(quarn::tr(catalog, "presets.clothes_only")), std::string::npos);
}

// An empty list gives one row and not an empty menu. It is an Action row like the others, so code
// that handles a chosen row must not take its index for that of a preset.
TEST(PresetRows, NoPresetsIsOneRowSayingSo) {
    const quarn::Catalog catalog = mod_catalog();
    const std::vector<quarn::MenuRow> want = {{quarn::tr(catalog, "presets.none"), "",
                                               quarn::tr(catalog, "presets.none_desc"),
                                               quarn::RowKind::Action}};
    EXPECT_EQ(preset_rows({}), want);
}
