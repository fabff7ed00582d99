/*
 * Feeds literal settings texts to the parser and checks the entries and the numbered warnings that
 * come back. Many tests are tables whose rows go through parse_config, parse_value or one of the
 * typed value parsers, with the row's text attached to a failure. pairs_of and expect_warnings
 * turn the two halves of a parsed document into ordered comparisons. Two sweeps cut or corrupt one
 * constant fixture at each byte and check general rules instead of exact results, and other tests
 * push line length, nesting depth and the entry and warning caps. The tests share no mutable
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quarn-rt/config.hpp"

namespace {

using namespace quarn::rt;
namespace w = settings_warning;

// An entry reduced to the two fields under test. The equality and printer below let EXPECT_EQ
// compare whole vectors of these and show both sides on a failure.
struct Pair {
    std::string key;
    std::string value;
};

// Keeps document order and repeated keys, so a comparison also fails when entries are reordered or
// a duplicate is dropped.
std::vector<Pair> pairs_of(const SettingsDoc& doc) {
    std::vector<Pair> out;
    for (const SettingsEntry& e : doc.entries) {
        out.push_back({e.key, e.value});
    }
    return out;
}

bool operator==(const Pair& a, const Pair& b) {
    return a.key == b.key && a.value == b.value;
}

// GoogleTest finds this hook by argument-dependent lookup; without it a failure would dump the
// struct's bytes. The brackets make empty values and stray blanks visible.
void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.key << " = [" << p.value << "]";
}

// An expected warning: a line number counted from 1 and the exact message. The text is only a
// view, so what it points at must outlive the check.
struct Warn {
    std::uint64_t line;
    std::string_view text;
};

// Compares count, order, line and message, so a missing, extra or misplaced warning fails.
void expect_warnings(const SettingsDoc& doc, std::vector<Warn> want) {
    // A size mismatch leaves this helper at once, which keeps the indexing below in range. The
    // calling test still runs on after the return.
    ASSERT_EQ(doc.warnings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(doc.warnings[i].line, want[i].line) << "warning " << i;
        EXPECT_EQ(doc.warnings[i].text, want[i].text) << "warning " << i;
    }
}

TEST(SettingsReader, EmptyAndCommentOnlyTexts) {
    // Covers no bytes at all, a lone newline, indented comments, a CRLF ending and a comment mark
    // with nothing after it; none of them may produce an entry or a warning.
    for (std::string_view text : {"", "\n", "# only a comment\n\n   \n\t# another\r\n", "#"}) {
        SCOPED_TRACE(text);
        const SettingsDoc doc = parse_config(text);
        EXPECT_TRUE(doc.entries.empty());
        EXPECT_TRUE(doc.warnings.empty());
    }
}

// Pins how the full key is built. Before a header, a key without a dot gets the "quarn." prefix
// and a dotted key stays as written; under a header the section is put in front even of a dotted
// key, so speech.mode under [Speech] becomes speech.speech.mode. Names are lower-cased while
// values keep their case, as F8 shows, and a new header replaces the previous section rather than
// nesting in it.
TEST(SettingsReader, KeyComposition) {
    struct Row {
        std::string_view text;
        std::vector<Pair> want;
    };
    const Row rows[] = {
        {"enabled = true\nspeech.mode = bubbles",
         {{"quarn.enabled", "true"}, {"speech.mode", "bubbles"}}},
        {"[Speech]\nenabled = true\nspeech.mode = bubbles",
         {{"speech.enabled", "true"}, {"speech.speech.mode", "bubbles"}}},
        {"Log_File = 0\n[MOD.Extra]\nKey-One = x\n[keys]\nmenu = F8",
         {{"quarn.log_file", "0"}, {"mod.extra.key-one", "x"}, {"keys.menu", "F8"}}},
        {"[ quarn ]  # spaces inside the brackets are trimmed\nupdate = no",
         {{"quarn.update", "no"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const SettingsDoc doc = parse_config(row.text);
        EXPECT_EQ(pairs_of(doc), row.want);
        EXPECT_TRUE(doc.warnings.empty());
    }
}

// A rejected header must not change the current section. After [mod], the broken line "[keys"
// leaves a = 1 in mod, giving mod.a, and with no earlier section the key falls back to quarn.
TEST(SettingsReader, BadHeadersWarnAndKeepTheSection) {
    struct Row {
        std::string_view text;
        std::vector<Pair> want;
        std::vector<Warn> warnings;
    };
    // The header ends at the first closing bracket, so "[a]]" is reported as trailing text and not
    // as a bad name. A comment after the bracket is accepted, while a key on the same line is not.
    const Row rows[] = {
        {"[[quarn]]\na = 1", {{"quarn.a", "1"}}, {{1, w::k_array_of_tables}}},
        {"[mod]\n[[keys]]\na = 1", {{"mod.a", "1"}}, {{2, w::k_array_of_tables}}},
        {"[mod]\n[keys\na = 1", {{"mod.a", "1"}}, {{2, w::k_header_unclosed}}},
        {"[mod]\n[keys] menu = F8\na = 1", {{"mod.a", "1"}}, {{2, w::k_header_trailing}}},
        {"[mod]\n[my keys]\na = 1", {{"mod.a", "1"}}, {{2, w::k_bad_section}}},
        {"[]\na = 1", {{"quarn.a", "1"}}, {{1, w::k_bad_section}}},
        {"[.mod]\n[mod.]\n[a..b]\n[a/b]",
         {},
         {{1, w::k_bad_section},
          {2, w::k_bad_section},
          {3, w::k_bad_section},
          {4, w::k_bad_section}}},
        {"[keys] # a comment is fine\nmenu = F8", {{"keys.menu", "F8"}}, {}},
        {"[a]]\nx = 1", {{"quarn.x", "1"}}, {{1, w::k_header_trailing}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const SettingsDoc doc = parse_config(row.text);
        EXPECT_EQ(pairs_of(doc), row.want);
        expect_warnings(doc, row.warnings);
    }
}

TEST(SettingsReader, KeyLines) {
    struct Row {
        std::string_view line;
        std::string_view key;   // empty: the line warns
        std::string_view value; // or the warning text
    };
    // The first equals sign splits the line, so "a=b=c" has the value "b=c". A missing equals
    // sign, a bad key and a missing value have separate messages, and a comment right after the
    // equals sign counts as a missing value.
    const Row rows[] = {
        {"a = b", "quarn.a", "b"},
        {"a=b=c", "quarn.a", "b=c"},
        {"just words", "", w::k_expected_pair},
        {"= value", "", w::k_bad_key},
        {"a b = 1", "", w::k_bad_key},
        {"a..b = 1", "", w::k_bad_key},
        {".a = 1", "", w::k_bad_key},
        {"k\xC3\xA9y = 1", "", w::k_bad_key},
        {"a =", "", w::k_missing_value},
        {"a = # only a comment", "", w::k_missing_value},
        {"a = [1, 2]", "", w::k_array_value},
        {"a = {x = 1}", "", w::k_array_value},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const SettingsDoc doc = parse_config(row.line);
        if (row.key.empty()) {
            EXPECT_TRUE(doc.entries.empty());
            expect_warnings(doc, {{1, row.value}});
        } else {
            EXPECT_EQ(pairs_of(doc),
                      (std::vector<Pair>{{std::string(row.key), std::string(row.value)}}));
            EXPECT_TRUE(doc.warnings.empty());
        }
    }
}

// Calls parse_value directly, so this covers a single pass; parse_config goes on to unquote the
// result, as the next test shows.
TEST(SettingsReader, ValueForms) {
    struct Row {
        std::string_view text;
        bool ok;
        std::string_view want; // value, or error text
    };
    // A plain value ends at a comment mark even with no blank before it, so "a#b" gives "a", and
    // quotes inside it are kept. Double quotes process escapes and reject unknown ones, including
    // a backslash at the very end, while single quotes keep backslashes as they are. After a
    // closing quote only blanks or a comment may follow.
    const Row rows[] = {
        {"plain words 'and' \"quotes\"", true, "plain words 'and' \"quotes\""},
        {"value # comment", true, "value"},
        {"a#b", true, "a"},
        {R"("tab\there")", true, "tab\there"},
        {R"("line\nfeed \\ \"q\"")", true, "line\nfeed \\ \"q\""},
        {R"("bad \r escape")", false, w::k_unknown_escape},
        {R"("ends in backslash\)", false, w::k_unknown_escape},
        {R"("é\é")", false, w::k_unknown_escape},
        {R"("unclosed)", false, w::k_unclosed_basic},
        {R"(")", false, w::k_unclosed_basic},
        {R"("closed" # comment)", true, "closed"},
        {R"("closed" trailing)", false, w::k_after_quote},
        {R"("" )", true, ""},
        {R"('C:\game\new\x')", true, R"(C:\game\new\x)"},
        {R"('unclosed)", false, w::k_unclosed_literal},
        {R"(')", false, w::k_unclosed_literal},
        {R"('lit' # ok)", true, "lit"},
        {R"('lit' more)", false, w::k_after_quote},
        {"", false, w::k_missing_value},
        {"# note", false, w::k_missing_value},
        {"[x]", false, w::k_array_value},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto got = parse_value(row.text);
        // Fatal on purpose: the branches below read either the value or the error, and the wrong
        // one must not be touched.
        ASSERT_EQ(got.has_value(), row.ok);
        if (row.ok) {
            EXPECT_EQ(*got, row.want);
        } else {
            EXPECT_EQ(got.error(), row.want);
        }
    }
}

// parse_config keeps unquoting a value while it is quoted as a whole. The "deep" row loses three
// levels in turn. Unquoting that cannot go on is not an error: "'a' b" is not one quoted string
// and the inner \r escape is unknown, so both stay as they were after the last good pass, without
// a warning.
TEST(SettingsReader, RepeatedUnquoting) {
    struct Row {
        std::string_view value_text; // what follows "a = "
        std::string_view want;
    };
    const Row rows[] = {
        {R"("\"on\"")", "on"},
        {R"("'on'")", "on"},
        {R"('"on"')", "on"},
        {R"(\"on\")", "on"},
        {R"(\")", "\""},
        {R"("'a' b")", "'a' b"},
        {R"("\"\\\"deep\\\"\"")", "deep"},
        {R"("\"bad \\r\"")", R"("bad \r")"},
        {R"(\x)", R"(\x)"},
        {R"("''")", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value_text);
        const SettingsDoc doc = parse_config("a = " + std::string(row.value_text));
        ASSERT_EQ(doc.entries.size(), 1u);
        EXPECT_EQ(doc.entries[0].value, row.want);
        EXPECT_TRUE(doc.warnings.empty());
    }
}

TEST(SettingsReader, UnquotingStopsAfterSixteenPasses) {
    // Twenty levels of basic strings around a word; each pass removes one level.
    std::string value = "word";
    // Builds the nesting from the inside out by escaping quotes and backslashes and then adding
    // outer quotes: word, "word", "\"word\"" and so on. Backslashes roughly double at each level,
    // so twenty levels hold about two million of them.
    for (int i = 0; i < 20; ++i) {
        std::string next = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\') {
                next += '\\';
            }
            next += c;
        }
        next += "\"";
        value = next;
    }
    // One pass is parse_value itself; the 16 further passes leave three levels of quoting.
    std::string want = "word";
    // Builds the expected remainder with the same escaping, deriving the level count from the
    // constant so that the test follows a changed limit as long as it stays below 20.
    for (int i = 0; i < 20 - 1 - k_max_unquote_passes; ++i) {
        std::string next = "\"";
        for (char c : want) {
            if (c == '"' || c == '\\') {
                next += '\\';
            }
            next += c;
        }
        next += "\"";
        want = next;
    }
    const SettingsDoc doc = parse_config("a = " + value);
    ASSERT_EQ(doc.entries.size(), 1u);
    EXPECT_EQ(doc.entries[0].value, want);
}

TEST(SettingsReader, LinesNumbersCrLfAndByteOrderMarks) {
    const std::string text = "# one\r\n\r\n"
                             "bad line\r\n"
                             "\xEF\xBB\xBF\xEF\xBB\xBF"
                             "x = 1\r\n"
                             "\xC2\xA0\xE3\x80\x80y = 2\xE2\x80\x83\r\n"
                             "z = \"crlf kept out\"\r\n"
                             "last = 3";
    const SettingsDoc doc = parse_config(text);
    EXPECT_EQ(pairs_of(doc), (std::vector<Pair>{{"quarn.x", "1"},
                                                {"quarn.y", "2"},
                                                {"quarn.z", "crlf kept out"},
                                                {"quarn.last", "3"}}));
    expect_warnings(doc, {{3, w::k_expected_pair}});
}

// The document keeps repeated keys and get picks the latest, ignoring case; a mere prefix of a key
// does not match. Merging appends, so the merged value wins and the count is 4: three parsed
// entries and one merged.
TEST(SettingsReader, LastEntryWinsIgnoringCase) {
    SettingsDoc doc = parse_config("[mod]\nspeed = 1\nother = a\nSPEED = 2\n");
    EXPECT_EQ(doc.get("mod.speed"), "2");
    EXPECT_EQ(doc.get("MOD.Speed"), "2");
    EXPECT_EQ(doc.get("mod.spee"), std::nullopt);
    doc.merge(parse_config("[mod]\nspeed = 3\n"));
    EXPECT_EQ(doc.get("mod.speed"), "3");
    ASSERT_EQ(doc.entries.size(), 4u);
}

// A repeated key keeps its first place but takes the later value, so menu stays ahead of spawn and
// reads F9. The match needs the dot after the section name, which leaves out keysextra but lets
// keys.sub through as sub.r. Unlike get, the section name is case-sensitive.
TEST(SettingsReader, SectionEntriesKeepFirstPositionAndLaterValue) {
    const SettingsDoc doc = parse_config("[keys]\nmenu = F8\nspawn = F5\n[mod]\nx = 1\n"
                                         "[keys]\nmenu = F9\n[keysextra]\nq = 1\n"
                                         "[keys.sub]\nr = 2\n");
    const auto got = section_entries(doc.entries, "keys");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<std::string_view, std::string_view>{"menu", "F9"}));
    EXPECT_EQ(got[1], (std::pair<std::string_view, std::string_view>{"spawn", "F5"}));
    EXPECT_EQ(got[2], (std::pair<std::string_view, std::string_view>{"sub.r", "2"}));
    EXPECT_TRUE(section_entries(doc.entries, "KEYS").empty());
}

TEST(SettingsReader, InvalidUtf8IsTakenAsPlainBytes) {
    const SettingsDoc doc = parse_config("a = \xFF\xFE\n\xC2\n\xE2\x80\n[\xFF]\nb = '\x80'\n");
    EXPECT_EQ(pairs_of(doc), (std::vector<Pair>{{"quarn.a", "\xFF\xFE"}, {"quarn.b", "\x80"}}));
    expect_warnings(doc, {{2, w::k_expected_pair}, {3, w::k_expected_pair}, {4, w::k_bad_section}});
}

// The text is appended to what the string already holds. ParseWarning lists its message before its
// line, the reverse of Warn above.
TEST(SettingsReader, WarningDisplay) {
    std::string out = "settings.toml ";
    parse_warning_display({"missing value", 12}, out);
    EXPECT_EQ(out, "settings.toml line 12: missing value");
}

// Ten lines giving six entries and no warnings, with plain, double-quoted, single-quoted and
// doubly quoted values. Both sweeps rely on it parsing cleanly.
constexpr std::string_view k_fixture = "# Quarn settings\n"
                                       "enabled = true\n"
                                       "[speech]\n"
                                       "size = 1.5 # scale\n"
                                       "mode = \"bubbles\"\n"
                                       "[keys]\n"
                                       "menu = 'Ctrl+F8'\n"
                                       "spawn = \"\\\"F5\\\"\"\n"
                                       "[mod]\n"
                                       "rules = jason>0x1234, lucia>npc\n";

TEST(SettingsReader, TruncationSweep) {
    const SettingsDoc full = parse_config(k_fixture);
    ASSERT_EQ(full.entries.size(), 6u);
    ASSERT_TRUE(full.warnings.empty());
    for (std::size_t n = 0; n <= k_fixture.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string_view prefix = k_fixture.substr(0, n);
        const SettingsDoc doc = parse_config(prefix);
        // Complete lines read as in the whole text; the cut line may add one entry or warning.
        std::size_t whole_lines = 0;
        for (char c : prefix) {
            whole_lines += c == '\n';
        }
        ASSERT_LE(doc.warnings.size(), 1u);
        for (const ParseWarning& warning : doc.warnings) {
            EXPECT_EQ(warning.line, whole_lines + 1);
        }
        ASSERT_LE(doc.entries.size(), full.entries.size());
        // An entry needs its equals sign and a value, so even the cut line has its full key. Its
        // value may be shorter, such as 1 for 1.5, so the last value is compared only when the
        // prefix ends at a newline.
        for (std::size_t i = 0; i < doc.entries.size(); ++i) {
            EXPECT_EQ(doc.entries[i].key, full.entries[i].key);
            if (i + 1 < doc.entries.size() || prefix.ends_with('\n')) {
                EXPECT_EQ(doc.entries[i].value, full.entries[i].value);
            }
        }
    }
}

// Overwrites each byte in turn with characters that matter to the syntax, a NUL, and bytes that
// start or break UTF-8 sequences. The outcome varies too much to list, so only the rules for keys,
// line numbers and counts are checked.
TEST(SettingsReader, CorruptionSweep) {
    const char hostile[] = {'[',  ']',  '"', '\'', '\\',   '=',    '#',    '\n',
                            '\r', '\0', '.', ' ',  '\xFF', '\xEF', '\xC2', '{'};
    std::size_t line_count = 1;
    for (char c : k_fixture) {
        line_count += c == '\n';
    }
    for (std::size_t pos = 0; pos < k_fixture.size(); ++pos) {
        for (char bad : hostile) {
            std::string text(k_fixture);
            text[pos] = bad;
            const SettingsDoc doc = parse_config(text);
            for (const SettingsEntry& e : doc.entries) {
                ASSERT_NE(e.key.find('.'), std::string::npos) << pos;
                ASSERT_EQ(ascii_lower(e.key), e.key) << pos;
            }
            for (const ParseWarning& warning : doc.warnings) {
                ASSERT_GE(warning.line, 1u) << pos;
                // An overwritten byte can become a newline and split a line, hence the one extra
                // line allowed. A line gives at most one entry or warning, which bounds their sum
                // the same way.
                ASSERT_LE(warning.line, line_count + 1) << pos;
            }
            ASSERT_LE(doc.entries.size() + doc.warnings.size(), line_count + 1) << pos;
        }
    }
}

// Four lines of about a million bytes each: an unclosed string full of escapes, a run of quotes, a
// run of opening brackets, and a plain value that begins with an escaped quote. The first three
// warn and the last becomes an entry. Rescanning the rest of a line at each byte would take around
// 2^40 steps, which shows as a test that hardly ends.
TEST(SettingsReader, LongHostileLinesStayLinear) {
    std::string text = "a = \"";
    text.append(1 << 20, '\\');
    text += "\nb = ";
    text.append(1 << 20, '"');
    text += "\n[";
    text.append(1 << 20, '[');
    text += "\nc = \\\"";
    text.append(1 << 20, 'x');
    const SettingsDoc doc = parse_config(text);
    EXPECT_EQ(doc.warnings.size(), 3u);
    ASSERT_EQ(doc.entries.size(), 1u);
    EXPECT_EQ(doc.entries[0].key, "quarn.c");
}

// The first warnings are the ones kept, so the last one stored is on line k_max_warnings. Reading
// goes on past the cap, and the good line at the end still becomes an entry.
TEST(SettingsReader, WarningsAreCapped) {
    std::string text;
    for (std::size_t i = 0; i < k_max_warnings + 10; ++i) {
        text += "bad\n";
    }
    text += "good = 1\n";
    const SettingsDoc doc = parse_config(text);
    ASSERT_EQ(doc.warnings.size(), k_max_warnings);
    EXPECT_EQ(doc.warnings.back().line, k_max_warnings);
    ASSERT_EQ(doc.entries.size(), 1u);
    EXPECT_EQ(doc.entries[0].key, "quarn.good");
}

// Repeats of one key count towards the cap one by one. The bad line follows k_max_entries + 5
// others, hence its number.
TEST(SettingsReader, EntriesAreCapped) {
    std::string text;
    for (std::size_t i = 0; i < k_max_entries + 5; ++i) {
        text += "a=1\n";
    }
    text += "bad line\n";
    const SettingsDoc doc = parse_config(text);
    EXPECT_EQ(doc.entries.size(), k_max_entries);
    ASSERT_EQ(doc.warnings.size(), 1u); // lines past the cap are still checked
    EXPECT_EQ(doc.warnings[0].line, k_max_entries + 6);
}

// Upper case is valid here because lower-casing is a separate step. Empty parts between dots,
// blanks, other punctuation and non-ASCII letters are refused.
TEST(SettingsKeys, Validity) {
    for (std::string_view good : {"a", "A-b_c.9", "mod.extra.key", "0"}) {
        EXPECT_TRUE(is_valid_key(good)) << good;
    }
    for (std::string_view bad : {"", ".", ".a", "a.", "a..b", "a b", "a\tb", "ä", "a/b", "a=b"}) {
        EXPECT_FALSE(is_valid_key(bad)) << bad;
    }
}

// Whole words only, in any ASCII case, after trimming that includes no-break spaces. Anything else
// gives no value rather than false, so a caller can tell a typo from "off".
TEST(SettingsValues, ParseBool) {
    struct Row {
        std::string_view text;
        std::optional<bool> want;
    };
    const Row rows[] = {
        {" yes ", true},
        {"TRUE", true},
        {"On", true},
        {"1", true},
        {"0", false},
        {"off", false},
        {"No", false},
        {"false", false},
        {"2", std::nullopt},
        {"y", std::nullopt},
        {"", std::nullopt},
        {"truee", std::nullopt},
        {"\xC2\xA0on\xC2\xA0", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_bool(row.text), row.want) << row.text;
    }
}

TEST(SettingsValues, ParseU64) {
    struct Row {
        std::string_view text;
        std::optional<std::uint64_t> want;
    };
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Underscores are dropped wherever they stand, and a plus sign is accepted even after 0x, so
    // "0x+1f" is 31. Leading zeros do not mean octal. The two rows just above the maximum equal
    // 2^64 and must give no value instead of wrapping to 0.
    const Row rows[] = {
        {"1_000", 1000},
        {"0x_10", 16},
        {"0x10", 16},
        {"0XfF", 255},
        {"+7", 7},
        {" 42 ", 42},
        {"0x+1f", 31},
        {"18446744073709551615", max},
        {"0xFFFF_FFFF_FFFF_FFFF", max},
        {"18446744073709551616", std::nullopt},
        {"0x1_0000_0000_0000_0000", std::nullopt},
        {"-1", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x", std::nullopt},
        {"0x_", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"_", std::nullopt},
        {"0x+", std::nullopt},
        {"12a", std::nullopt},
        {"0b101", std::nullopt},
        {"1 000", std::nullopt},
        {"++1", std::nullopt},
        {"0", 0},
        {"007", 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_u64(row.text), row.want) << row.text;
    }
    EXPECT_EQ(strip_digit_separators("_1_2__3_"), "123");
}

TEST(SettingsValues, ParseFloatIn) {
    struct Row {
        std::string_view text;
        float min;
        float max;
        std::optional<float> want;
    };
    constexpr float big = std::numeric_limits<float>::max();
    // Both bounds are inclusive, as 10 within 0 to 10 shows. Infinities and NaN are refused even
    // with the widest range, and so is 1e39, which rounds to infinity. Underscores are not
    // accepted here, unlike in parse_u64. Results are compared exactly, so 0.1 must round to the
    // same float as the literal.
    const Row rows[] = {
        {"1.5", 0.0f, 10.0f, 1.5f},
        {" 0.1 ", 0.0f, 1.0f, 0.1f},
        {"-2.5e1", -100.0f, 0.0f, -25.0f},
        {"10", 0.0f, 10.0f, 10.0f},
        {"10.0001", 0.0f, 10.0f, std::nullopt},
        {"-0.5", 0.0f, 1.0f, std::nullopt},
        {"inf", -big, big, std::nullopt},
        {"-infinity", -big, big, std::nullopt},
        {"NaN", -big, big, std::nullopt},
        {"1e39", -big, big, std::nullopt},
        {"1_000", 0.0f, big, std::nullopt},
        {"", 0.0f, 1.0f, std::nullopt},
        {"abc", 0.0f, 1.0f, std::nullopt},
        {".5", 0.0f, 1.0f, 0.5f},
        {"5.", 0.0f, 10.0f, 5.0f},
        {"+3", 0.0f, 10.0f, 3.0f},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_float_in(row.text, row.min, row.max), row.want) << row.text;
    }
}

// Lengths must match as well as letters. The two bytes of a non-ASCII capital pass through
// unchanged, so it does not equal its small form.
TEST(SettingsText, AsciiCaseFunctions) {
    EXPECT_TRUE(ascii_eq_ci("Quarn.Enabled", "quarn.enabled"));
    EXPECT_FALSE(ascii_eq_ci("quarn", "quar"));
    EXPECT_FALSE(ascii_eq_ci("\xC3\x84", "\xC3\xA4")); // only ASCII folds
    EXPECT_EQ(ascii_lower("MiXeD \xC3\x84 Z"), "mixed \xC3\x84 z");
}

} // namespace
