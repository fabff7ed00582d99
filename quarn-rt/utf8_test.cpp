#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "quarn-rt/unicode_case_tables.hpp"
#include "quarn-rt/utf8.hpp"

using namespace quarn::rt;

namespace {
std::string lossy(std::string_view bytes) {
    return utf8_lossy(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
} // namespace

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
    struct Row {
        std::string_view in;
        std::string_view out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // cut-off three-byte sequence: one U+FFFD
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate is not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
        EXPECT_EQ(lossy(row.in), row.out);
        EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out);
    }
}

TEST(Utf8, Utf16UnpairedSurrogatesBecomeTheReplacement) {
    EXPECT_EQ(utf16_to_utf8(u"C:\\game\\", "?"), "C:\\game\\");
    EXPECT_EQ(utf16_to_utf8(u"\u00e9\U0001F600", "?"), "\xC3\xA9\xF0\x9F\x98\x80");
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone_high, "?"), "a?b") << "the unit after it converts on its own";
    const char16_t lone_low[] = {0xDC00, u'x', 0};
    EXPECT_EQ(utf16_to_utf8(lone_low, "?"), "?x");
    const char16_t high_at_end[] = {u'x', 0xDBFF, 0};
    EXPECT_EQ(utf16_to_utf8(high_at_end, "\xEF\xBF\xBD"), "x\xEF\xBF\xBD");
}

TEST(Utf8, Utf8ToUtf16RoundTripsAndReplacesInvalidBytes) {
    std::u16string out;
    append_utf16(out, "mods\\\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(out, u"mods\\\u00e9\U0001F600");
    out.clear();
    append_utf16(out, "a\xFFz");
    EXPECT_EQ(out, u"a\uFFFDz");
}

TEST(Utf8, ValidityTable) {
    struct Row {
        std::string bytes;
        bool ok;
    };
    const Row rows[] = {
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},
        {"\x80", false},
        {"\xC0\x80", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF", false},
        {"\xE2\x82", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.ok);
    }
}

// ASCII is skipped many bytes at a time: a sequence at any position of a long run is still seen.
TEST(Utf8, SequencesInsideLongAsciiRuns) {
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        const std::string before(at, 'a');
        const std::string after(17, 'z');
        EXPECT_TRUE(is_valid_utf8(before + "\xC3\xA9" + after));
        EXPECT_TRUE(is_valid_utf8(before + "\xF0\x9F\x98\x80"));
        EXPECT_FALSE(is_valid_utf8(before + "\x80" + after));
        EXPECT_FALSE(is_valid_utf8(before + "\xE2\x82"));
        EXPECT_FALSE(is_valid_utf8(before + "\xC3" + after));
    }
}

TEST(Utf8, TrimDropsUnicodeWhiteSpaceOnlyWhenWellFormed) {
    struct Row {
        std::string_view in;
        std::string_view out;
    };
    const Row rows[] = {
        {" \t\r\n\v\fx \t", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},                         // U+00A0 and U+3000
        {"\xE2\x80\x8Ax\xE2\x80\x8B", "x\xE2\x80\x8B"},         // U+200B is not white space
        {"\xC2\x85\xE1\x9A\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"}, // U+0085 U+1680 U+2028 U+2029
        {"\xC0\xA0x", "\xC0\xA0x"},                             // an overlong space is not a space
        {"x\xA0", "x\xA0"},                                     // a lone continuation byte stays
        {"x\xE3\x80", "x\xE3\x80"},                             // truncated U+3000 stays
        {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},             // one continuation byte too many
        {" \xFF ", "\xFF"},
        {"\xE2\x80\x80", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
        EXPECT_EQ(trim_unicode(row.in), row.out);
    }
}

TEST(Utf8, ScalarsAndEncoding) {
    EXPECT_TRUE(is_unicode_scalar(0));
    EXPECT_TRUE(is_unicode_scalar(0xD7FF));
    EXPECT_FALSE(is_unicode_scalar(0xD800));
    EXPECT_FALSE(is_unicode_scalar(0xDFFF));
    EXPECT_TRUE(is_unicode_scalar(0xE000));
    EXPECT_TRUE(is_unicode_scalar(0x10FFFF));
    EXPECT_FALSE(is_unicode_scalar(0x110000));
    for (const char32_t cp :
         {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(cp));
        std::string text;
        append_utf8(text, cp);
        std::size_t pos = 0;
        EXPECT_EQ(next_code_point(text, pos), cp);
        EXPECT_EQ(pos, text.size());
        EXPECT_EQ(utf8_lossy(text), text);
    }
}

TEST(Utf8, LossyOfTextReplacesEachInvalidSequence) {
    struct Row {
        std::string_view in, out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // cut short: one replacement
        {"\xE2\x82z", "\xEF\xBF\xBDz"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.in));
        EXPECT_EQ(utf8_lossy(row.in), row.out);
    }
}

TEST(Utf8, SimpleCaseMappingsOfEveryScript) {
    struct Row {
        char32_t in;
        char32_t upper;
        char32_t lower;
    };
    const Row rows[] = {
        {U'a', U'A', U'a'},
        {U'Z', U'Z', U'z'},
        {U'1', U'1', U'1'},
        {0xE9, 0xC9, 0xE9},
        {0xF7, 0xF7, 0xF7},          // division sign
        {0xDF, 0xDF, 0xDF},          // sharp s: only its full upper-case form is "SS"
        {0xFF, 0x178, 0xFF},         // y with diaeresis: its capital lies in Latin Extended-A
        {0x100, 0x100, 0x101},       // pairs: even capital, odd small
        {0x101, 0x100, 0x101},       //
        {0x17E, 0x17D, 0x17E},       //
        {0x13A, 0x139, 0x13A},       // the other way round
        {0x131, U'I', 0x131},        // dotless i
        {0x130, 0x130, U'i'},        // capital I with dot: its simple lower-case form
        {0x1C5, 0x1C4, 0x1C6},       // the title-case digraph Dz with caron
        {0x3C3, 0x3A3, 0x3C3},       // sigma
        {0x3C2, 0x3A3, 0x3C2},       // final sigma
        {0x3A3, 0x3A3, 0x3C3},       // capital sigma
        {0x430, 0x410, 0x430},       // Cyrillic
        {0x451, 0x401, 0x451},       //
        {0x561, 0x531, 0x561},       // Armenian
        {0x10D0, 0x1C90, 0x10D0},    // Georgian Mkhedruli and its Mtavruli capital
        {0x1F80, 0x1F88, 0x1F80},    // Greek with ypogegrammeni
        {0x2126, 0x2126, 0x3C9},     // ohm sign
        {0x212A, 0x212A, U'k'},      // kelvin sign
        {0x24D0, 0x24B6, 0x24D0},    // circled letters
        {0xFF41, 0xFF21, 0xFF41},    // full-width letters
        {0x10428, 0x10400, 0x10428}, // Deseret, beyond the BMP
        {0x1E922, 0x1E900, 0x1E922}, // Adlam, the highest block with case
        {0x4E2D, 0x4E2D, 0x4E2D},
        {0xD800, 0xD800, 0xD800},       // a surrogate is no character
        {0x110000, 0x110000, 0x110000}, // nor is a value above U+10FFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<std::uint32_t>(row.in));
        EXPECT_EQ(simple_upper(row.in), row.upper);
        EXPECT_EQ(simple_lower(row.in), row.lower);
    }
}

TEST(Utf8, LowerUnicodeIsTheFullLowerCaseForm) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"", ""},
        {"Alpha beta_2", "alpha beta_2"},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"}, // ÀÉÎ
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                  // U+0130: two
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                       // word-final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                   // at a word's start
        {"\xCE\xA3", "\xCF\x83"},                                   // alone
        {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                 // an apostrophe after
        {"\xCE\x91'\xCE\xA3 x", "\xCE\xB1'\xCF\x82 x"},             // and before
        {"\xCE\x91\xCE\xA3'\xCE\x92", "\xCE\xB1\xCF\x83'\xCE\xB2"}, // inside a word
        {"A\xFF\xCE\xA3", "a\xFF\xCF\x83"},       // an invalid byte is copied and ends the word
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // Deseret
        {"already lower", "already lower"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(lower_unicode(row.in), row.out);
    }
}

// The generated runs ascend without overlapping and cover the whole of Unicode's mappings, so a
// fault of the generator (a run cut short or joined wrongly) shows here.
TEST(Utf8, CaseTablesAscendAndCoverUnicodesMappings) {
    const auto check_runs = [](std::span<const unicode::CaseRun> runs) {
        std::size_t mapped = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_LE(runs[k].first, runs[k].last);
            EXPECT_TRUE(runs[k].stride == 1 || runs[k].stride == 2);
            EXPECT_EQ((runs[k].last - runs[k].first) % runs[k].stride, 0u);
            EXPECT_NE(runs[k].delta, 0);
            if (k > 0) {
                EXPECT_LT(runs[k - 1].last, runs[k].first);
            }
            mapped += (runs[k].last - runs[k].first) / runs[k].stride + 1;
        }
        return mapped;
    };
    // Unicode 15 has 1,450 simple upper-case and 1,433 lower-case mappings.
    EXPECT_GE(check_runs(unicode::upper_runs()), 1400u);
    EXPECT_GE(check_runs(unicode::lower_runs()), 1400u);
    for (const auto ranges : {unicode::cased_ranges(), unicode::case_ignorable_ranges()}) {
        ASSERT_FALSE(ranges.empty());
        for (std::size_t k = 1; k < ranges.size(); ++k) {
            EXPECT_LE(ranges[k].first, ranges[k].last);
            EXPECT_LT(ranges[k - 1].last + 1, ranges[k].first) << "touching ranges are joined";
        }
    }
    // Every mapping stays a character.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_unicode_scalar(c)) {
            continue;
        }
        ASSERT_TRUE(is_unicode_scalar(simple_upper(c))) << static_cast<std::uint32_t>(c);
        ASSERT_TRUE(is_unicode_scalar(simple_lower(c))) << static_cast<std::uint32_t>(c);
    }
}
