/*
 * Pins down how settings text becomes pairs and how the getters read them, on texts in memory and
 * without a file. The reader tests compare whole lists of pairs, first for a table of small texts,
 * then for one sample cut at each length and altered at each byte. The two sweeps need no lists
 * written by hand: they compare one parse with another, relying on the parser going strictly
 * forward, so that later text cannot change the pairs of earlier lines. The lookup tests also
 * start from text, so trimming and unquoting take part in their results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sembla/mod_settings.hpp"

using namespace sembla;

namespace {

using Pairs = std::vector<ModSetting>;

// A settings file as players write them, with every kind of line.
constexpr std::string_view k_sample = "# Sembla settings\r\n"
                                      "enabled = true\r\n"
                                      "[ MOD ]\r\n"
                                      "enabled = true\r\n"
                                      "rules = \"jason -> mandy, * -> glb:a.glb @ default\"\r\n"
                                      "\r\n"
                                      "  # scale = 3\n"
                                      "scale=1.25\n"
                                      "[mods]\n"
                                      "skipped = 1\n"
                                      "[Mod]\n"
                                      "shadow = 'off'\n"
                                      "debug";

} // namespace

TEST(ModSettingsReader, SectionsLinesAndQuotes) {
    struct Row {
        std::string_view name;
        std::string_view text;
        Pairs pairs;
    };
    // Each row gives the exact pairs in order, with the case of the keys as written. In
    // "[mod]\n[mod] # x = y" the second line does not end in "]", so it is no header; the section
    // opened by the first line is still open, and the cut at "=" leaves the key "[mod] # x" and
    // the value "y".
    const Row rows[] = {
        {"blanks and capitals in the header", "[ MOD ]\nkey = 1\n", {{"key", "1"}}},
        {"lines before the first header", "a = 1\n[mod]\nb = 2", {{"b", "2"}}},
        {"other sections close it, several mod sections count",
         "[mod]\na=1\n[mods]\nb=2\n[]\nc=3\n[Mod]\nd=4",
         {{"a", "1"}, {"d", "4"}}},
        {"an unclosed header is an ordinary line", "[mod]\n[mod\na = 1", {{"a", "1"}}},
        {"a header with a comment after it is no header", "[x]\n[mod] # note\na = 1", {}},
        {"... and becomes a pair when it holds =", "[mod]\n[mod] # x = y", {{"[mod] # x", "y"}}},
        {"a lone bracket", "[mod]\n[\n]\na=1", {{"a", "1"}}},
        {"comments are whole lines only",
         "[mod]\n# a = 1\n  #b=2\nc = 3 # not a comment",
         {{"c", "3 # not a comment"}}},
        {"lines without = are skipped", "[mod]\nflag\n\n\r\nk = v", {{"k", "v"}}},
        {"empty key and empty value", "[mod]\n=v\nk=\n", {{"", "v"}, {"k", ""}}},
        {"only the first = cuts", "[mod]\nrules = a = b", {{"rules", "a = b"}}},
        {"CR LF lines", "[mod]\r\na = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"Unicode blanks are trimmed",
         "[mod]\n\xC2\xA0key\xE3\x80\x80=\xE2\x80\x83v\xC2\xA0",
         {{"key", "v"}}},
        {"duplicates stay in order", "[mod]\na=1\nA=2\na=3", {{"a", "1"}, {"A", "2"}, {"a", "3"}}},
        {"one pair of quotes", "[mod]\nv = \"2\"", {{"v", "2"}}},
        {"an opening quote alone stays", "[mod]\nv = \"2", {{"v", "\"2"}}},
        {"mixed quotes stay", "[mod]\nv = '2\"", {{"v", "'2\""}}},
        {"single quotes", "[mod]\nv = 'x y'", {{"v", "x y"}}},
        {"inner quotes stay, no escapes", "[mod]\nv = \"a\"b\\n\"", {{"v", "a\"b\\n"}}},
        {"a lone quote", "[mod]\nv = \"", {{"v", "\""}}},
        {"empty quotes", "[mod]\nv = \"\"", {{"v", ""}}},
        {"quotes are taken off after the trim only", "[mod]\nv = \" x \"", {{"v", " x "}}},
        {"a byte-order mark before the first header", "\xEF\xBB\xBF[mod]\na = 1", {{"a", "1"}}},
        {"only one mark is dropped", "\xEF\xBB\xBF\xEF\xBB\xBF[mod]\na = 1", {}},
        {"a mark later is text", "[mod]\n\xEF\xBB\xBF=1", {{"\xEF\xBB\xBF", "1"}}},
        {"empty text", "", {}},
        {"the sample",
         k_sample,
         {{"enabled", "true"},
          {"rules", "jason -> mandy, * -> glb:a.glb @ default"},
          {"scale", "1.25"},
          {"shadow", "off"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_mod_settings(row.text).pairs, row.pairs);
    }
}

TEST(ModSettingsLookup, TheLastOccurrenceDecidesEvenWhenUnusable) {
    // Both keys have a usable value first and an unusable one later in another case, so a getter
    // that fell back to the earlier pair would return true or 9 instead of none.
    const ModSettings settings =
        parse_mod_settings("[mod]\nEnabled = yes\nenabled = MAYBE\nlevel = 9\nLEVEL = 300\n");
    EXPECT_EQ(settings.get("ENABLED"), "MAYBE");
    EXPECT_EQ(settings.get_bool("enabled"), std::nullopt);
    EXPECT_EQ(settings.get_u8("level"), std::nullopt);
    EXPECT_EQ(settings.get("missing"), std::nullopt);
    EXPECT_EQ(settings.get("enable"), std::nullopt) << "lengths must be equal";
}

TEST(ModSettingsLookup, BooleanWords) {
    struct Row {
        std::string_view value;
        std::optional<bool> expected;
    };
    const Row rows[] = {
        {"1", true},         {"on", true},       {"Yes", true},       {"TRUE", true},
        {"0", false},        {"no", false},      {"off", false},      {"False", false},
        {"2", std::nullopt}, {"", std::nullopt}, {"y", std::nullopt}, {"true!", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // The empty value gives the line "flag =", which is still a pair; its none comes from the
        // conversion, while the check after the loop covers a key that is absent.
        const ModSettings settings = parse_mod_settings("[mod]\nflag = " + std::string(row.value));
        EXPECT_EQ(settings.get_bool("flag"), row.expected);
    }
    EXPECT_EQ(ModSettings{}.get_bool("flag"), std::nullopt);
}

TEST(ModSettingsLookup, SmallNumbers) {
    struct Row {
        std::string_view value;
        std::optional<std::uint8_t> expected;
    };
    // 255 and 256 stand on either side of the upper limit, and the long row of digits must be
    // refused rather than wrap into the range. The quoted 12 is a number because the parser has
    // already taken the quotes off.
    const Row rows[] = {
        {"+7", 7},
        {"007", 7},
        {"255", 255},
        {"0", 0},
        {"\"12\"", 12},
        {"256", std::nullopt},
        {"-1", std::nullopt},
        {"7.0", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0x7", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const ModSettings settings = parse_mod_settings("[mod]\nn = " + std::string(row.value));
        EXPECT_EQ(settings.get_u8("n"), row.expected);
    }
}

// Every prefix keeps the pairs of its whole lines and adds at most the one of its cut line.
TEST(ModSettingsReader, TruncationSweep) {
    const Pairs whole = parse_mod_settings(k_sample).pairs;
    // The bound is inclusive, so the sweep runs from the empty text to the whole sample.
    for (std::size_t n = 0; n <= k_sample.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string_view prefix = k_sample.substr(0, n);
        const std::size_t last_lf = prefix.rfind('\n');
        // Keeps the text up to and including its last LF, that is, the lines the cut left whole;
        // with no LF there is none.
        const std::string_view lines =
            last_lf == std::string_view::npos ? std::string_view() : prefix.substr(0, last_lf + 1);
        const Pairs of_lines = parse_mod_settings(lines).pairs;
        // The cut line may give a pair that the whole sample does not have: a cut after "scale=1."
        // yields the value "1.". That is why this list is compared with the one of the whole lines
        // and not with `whole`.
        const Pairs of_prefix = parse_mod_settings(prefix).pairs;
        // The size is asserted first because std::equal with three iterators reads as many
        // elements from the second list as the first has, and would run past the end of a shorter
        // one.
        ASSERT_LE(of_lines.size(), whole.size());
        EXPECT_TRUE(std::equal(of_lines.begin(), of_lines.end(), whole.begin()));
        ASSERT_GE(of_prefix.size(), of_lines.size());
        EXPECT_LE(of_prefix.size(), of_lines.size() + 1);
        EXPECT_TRUE(std::equal(of_lines.begin(), of_lines.end(), of_prefix.begin()));
    }
}

// A byte changed to any syntax character changes at most the pairs from its own line on; the
// pairs of the lines before it stay.
TEST(ModSettingsReader, CorruptionSweep) {
    // Besides syntax characters there are a zero byte and two bytes that are not valid UTF-8 among
    // the sample's ASCII, since the parser must take any bytes.
    const char hostile[] = {'\n', '\r', '=', '[', ']', '#', '"', '\'', '\0', '\xFF', '\xEF'};
    for (std::size_t at = 0; at < k_sample.size(); ++at) {
        // Searching from at - 1 counts an LF as part of the line it ends. Position 0 is handled
        // apart, as at - 1 would wrap and the search would find the last LF of the sample. When
        // there is no LF before the byte, npos + 1 gives 0, the start of the first line.
        const std::size_t line_start = at == 0 ? 0 : k_sample.rfind('\n', at - 1) + 1;
        const Pairs before = parse_mod_settings(k_sample.substr(0, line_start)).pairs;
        for (char c : hostile) {
            std::string text(k_sample);
            // Overwriting keeps the length, so the text before line_start is the same as in the
            // sample.
            text[at] = c;
            SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int(c));
            const Pairs pairs = parse_mod_settings(text).pairs;
            // Only a lower bound holds, as one byte can add a pair as well as remove some: "debug"
            // with its second byte changed to "=" becomes the pair "d" and "bug".
            ASSERT_GE(pairs.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), pairs.begin()));
            for (const ModSetting& pair : pairs) {
                // An LF put into the middle of a pair must split the line and never end up inside
                // a key or value.
                EXPECT_EQ(pair.key.find('\n'), std::string::npos);
                EXPECT_EQ(pair.value.find('\n'), std::string::npos);
            }
        }
    }
}
