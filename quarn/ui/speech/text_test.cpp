/*
 * Checks the speech font's table and advances, and the cleaning and wrapping built on them. The
 * helpers below convert font units to pixels and split a box's text back into lines, so the wrap
 * tests can measure every returned line and compute the expected box size themselves. Those
 * measurements rest on the same text_width the font tests pin to literal advances, so a wrong
 * advance shows there first. The tests share no state and run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quarn/ui/speech/font_metrics.hpp"
#include "quarn/ui/speech/text.hpp"

using namespace quarn;

namespace {

// Pixel widths as the wrapping measures them.
float text_px(std::string_view text) {
    // An em is 2048 units and the text is 20 px to the em: "A" is 1401 units, so 1401 x 20 / 2048
    // = 13.7 px.
    return text_width(text, false) * 20.0f / 2048.0f;
}
float name_px(std::string_view name) {
    return text_width(name, true) * 17.0f / 2048.0f;
}

// Undoes the joining of a box's lines. An empty text gives one empty line, matching a box's
// minimum of one, and a break at the very end would give an empty last line.
std::vector<std::string> lines_of(const SpeechBox& box) {
    std::vector<std::string> lines;
    std::string_view text = box.text;
    while (true) {
        const std::size_t at = text.find('\r');
        lines.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(at + 1);
    }
}

// Puts `between` only between the copies, so the result has no white space at its ends and counts
// as already cleaned, as wrapping expects.
std::string repeat(std::string_view word, int times, std::string_view between = " ") {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += i == 0 ? "" : std::string(between);
        out += word;
    }
    return out;
}

} // namespace

TEST(SpeechFont, TheTableStartsAtTheSpaceAscendsAndHoldsTheSymbols) {
    const auto codes = speech_font_code_points();
    ASSERT_EQ(codes.size(), 216u);
    EXPECT_EQ(codes[0], U' ');
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // is_sorted accepts equal neighbours, so this search adds that no code point appears twice.
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    for (const char32_t c : codes) {
        EXPECT_TRUE(in_speech_font(c)) << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_GT(speech_advance(c, false), 0) << std::hex << static_cast<std::uint32_t>(c);
    }
    // The 17 speech symbols and the ellipsis a cut text ends in.
    for (const char32_t c : {U'\u2605', U'\u2665', U'\u2666', U'\u2660', U'\u2663', U'\u25CF',
                             U'\u25A0', U'\u25B2', U'\u260E', U'\u26A0', U'\u2620', U'\u266A',
                             U'\u2709', U'\u2713', U'\u2717', U'\u2691', U'\u2694', U'\u2026'}) {
        EXPECT_TRUE(in_speech_font(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : {U'\u007F', U'\u009F', U'\u4E00', U'\u0416', char32_t{0x1F600}}) {
        EXPECT_FALSE(in_speech_font(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(SpeechFont, AdvancesAreDejaVusAndAnUnknownCharacterMeasuresAsAQuestionMark) {
    // DejaVu Sans and Sans Bold, 2048 units to the em.
    EXPECT_EQ(speech_advance(U' ', false), 651);
    EXPECT_EQ(speech_advance(U' ', true), 713);
    EXPECT_EQ(speech_advance(U'A', false), 1401);
    EXPECT_EQ(speech_advance(U'A', true), 1585);
    EXPECT_EQ(speech_advance(U'\u2026', false), 2048);
    EXPECT_EQ(speech_advance(U'\u4E00', false), speech_advance(U'?', false));
    EXPECT_EQ(speech_advance(U'\u4E00', true), speech_advance(U'?', true));
    EXPECT_EQ(text_width("", false), 0.0f);
    // Exact float comparison works here: the advances are small whole numbers, and 4203 + 651 =
    // 4854 is held without rounding.
    EXPECT_EQ(text_width("AA A", false), 3 * 1401.0f + 651.0f);
    // The first three bytes are one character and 0xFF is one invalid sequence, so four bytes
    // measure as two question marks, not four.
    EXPECT_EQ(text_width("\xE4\xB8\x80\xFF", true), 2 * 1188.0f) << "U+4E00 and a bad byte";
}

TEST(SpeechText, CleaningFoldsWhiteSpaceAndReplacesWhatTheFontLacks) {
    struct Row {
        const char* name;
        std::string text;
        std::string cleaned;
    };
    const Row rows[] = {
        {"plain", "Hello there", "Hello there"},
        {"runs and ends", "  a \t b\n\r\nc  ", "a b c"},
        {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80y\xE2\x80\xA8", "x y"},
        {"letters outside the font", "\xD0\x96\xE6\x97\xA5!",
         "??"
         "!"},
        {"a control character",
         std::string("a\x01"
                     "b"),
         "a?b"},
        {"a NUL", std::string("a\0b", 3), "a?b"},
        {"invalid UTF-8", "a\xFF\xC3", "a??"},
        {"Latin-1 and typography", "caf\xC3\xA9 \xE2\x80\x9Cok\xE2\x80\x9D\xE2\x80\xA6",
         "caf\xC3\xA9 \xE2\x80\x9Cok\xE2\x80\x9D\xE2\x80\xA6"},
        {"only white space", " \t\n", ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clean_speech_text(row.text), row.cleaned);
    }
}

TEST(SpeechText, TheSymbolGoesBeforeTheText) {
    // The raw text goes in uncleaned, so this also shows that the display text is cleaned on the
    // way.
    EXPECT_EQ(speech_display_text(" hi  you ", std::nullopt), "hi you");
    EXPECT_EQ(speech_display_text("hi", U'\u2605'), "\xE2\x98\x85 hi");
    EXPECT_EQ(speech_display_text("  ", U'\u2665'), "\xE2\x99\xA5") << "the symbol alone";
}

TEST(SpeechWrap, BoxSizesFollowTheirFormulas) {
    struct Row {
        const char* name;
        std::string box_name;
        std::string text;
        float width;
        // The limit handed to the wrapping; `expected_lines` is what the box must end up with,
        // which may be fewer.
        std::size_t lines;
        std::uint32_t expected_lines;
    };
    const Row rows[] = {
        {"one line with a name", "Anna", "Hello there", 360, 4, 1},
        {"empty text, no name", "", "", 360, 4, 1},
        {"two lines without a name", "", repeat("word", 10), 360, 4, 2},
        {"a subtitle", "Vickie", repeat("word", 50), 900, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SpeechBox box = wrap_speech_text(row.box_name, row.text, row.width, row.lines);
        ASSERT_EQ(box.lines, row.expected_lines);
        // Measures the name the box returns, not the row's, since the wrapping may have shortened
        // it.
        float widest = name_px(box.name);
        for (const std::string& line : lines_of(box)) {
            widest = std::max(widest, text_px(line));
            EXPECT_LE(text_px(line), row.width - 20.0f) << line;
        }
        EXPECT_EQ(box.width, std::ceil(std::max(widest, 40.0f) + 24.0f));
        const float name_height = box.name.empty() ? 0.0f : 22.0f;
        EXPECT_EQ(box.height,
                  std::ceil(static_cast<float>(box.lines) * 20.0f * 1.17f + name_height + 24.0f));
    }
    const SpeechBox empty = wrap_speech_text("", "", 360, 4);
    EXPECT_EQ(empty.width, 64.0f) << "the 40 px minimum";
    // One line counts even without text: 1 x 20 x 1.17 + 24 = 47.4, rounded up to 48.
    EXPECT_EQ(empty.height, 48.0f);
    EXPECT_EQ(empty.text, "");
}

TEST(SpeechWrap, WordsFillLinesAndALongWordIsSplitInside) {
    // "Hello there" fits on one line; words move to the next line whole.
    const SpeechBox two = wrap_speech_text("", repeat("alpha", 14), 360, 4);
    for (const std::string& line : lines_of(two)) {
        EXPECT_EQ(line.front(), 'a') << "no line starts inside a word: " << line;
        // Both ends are needed: a split "alph" + "a" would pass the check on the first character
        // and fail only here.
        EXPECT_EQ(line.back(), 'a') << line;
    }
    // Fourteen words have 13 gaps, and each must survive as either a space or a break.
    EXPECT_EQ(std::count(two.text.begin(), two.text.end(), ' ') + two.lines - 1, 13)
        << "the spaces between lines became the breaks";

    // 40 W are 791 px: the word is split between its characters, lines as full as they go.
    const std::string word(40, 'W');
    const SpeechBox split = wrap_speech_text("", "go " + word, 360, 4);
    const std::vector<std::string> lines = lines_of(split);
    // A W is about 19.8 px, so 17 fit into 340 px: "go", then 17, 17 and 6 characters. That uses
    // exactly the four lines allowed, so nothing is cut.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "go") << "the long word starts a line of its own";
    std::string joined;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(text_px(lines[i]), 340.0f);
        // The last line holds only the remainder and needn't be full.
        if (i + 1 < lines.size()) {
            EXPECT_GT(text_px(lines[i] + "W"), 340.0f) << "filled: " << lines[i];
        }
        joined += lines[i];
    }
    // Equal only if the split neither drops a character nor adds a hyphen or an ellipsis.
    EXPECT_EQ(joined, word);
}

TEST(SpeechWrap, ATextLongerThanItsLinesEndsInAnEllipsis) {
    const std::string text = repeat("talking", 60);
    const SpeechBox box = wrap_speech_text("", text, 360, 4);
    const std::vector<std::string> lines = lines_of(box);
    ASSERT_EQ(lines.size(), 4u);
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_TRUE(lines[3].ends_with(ellipsis)) << lines[3];
    EXPECT_FALSE(lines[3].ends_with(" " + ellipsis)) << "white space before it is removed";
    EXPECT_LE(text_px(lines[3]), 340.0f);
    EXPECT_EQ(box.height, std::ceil(4 * 20.0f * 1.17f + 24.0f));
    // A subtitle keeps two lines.
    EXPECT_EQ(wrap_speech_text("", text, 900, 2).lines, 2u);
}

TEST(SpeechWrap, TheNameLosesCharactersUntilItFits) {
    const std::string name(60, 'M');
    const SpeechBox box = wrap_speech_text(name, "hi", 360, 4);
    // An empty name would pass the width and prefix checks below, so it is ruled out first.
    ASSERT_FALSE(box.name.empty());
    EXPECT_LE(name_px(box.name), 340.0f);
    // One more character would not fit, so no more was removed than needed.
    EXPECT_GT(name_px(box.name + "M"), 340.0f);
    EXPECT_TRUE(name.starts_with(box.name));
    // A width with no room leaves no name and no name height.
    const SpeechBox narrow = wrap_speech_text("Anna", "hi", 25, 4);
    // 25 - 20 leaves 5 px, while a bold "A" alone takes 1585 x 17 / 2048 = 13.2 px, so every
    // character goes.
    EXPECT_EQ(narrow.name, "");
    EXPECT_EQ(narrow.height, std::ceil(narrow.lines * 20.0f * 1.17f + 24.0f));
}
