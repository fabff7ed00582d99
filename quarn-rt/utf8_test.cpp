#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Utf8, SimpleUpperOfTheScriptsOfPackageNames) {
    struct Row {
        char32_t in;
        char32_t out;
    };
    const Row rows[] = {
        {U'a', U'A'},   {U'Z', U'Z'},   {0xE9, 0xC9},     {0xF7, 0xF7},
        {0xFF, 0x178},  {0x101, 0x100}, {0x100, 0x100},   {0x131, 0x131},
        {0x13A, 0x139}, {0x17E, 0x17D}, {0x3C3, 0x3A3},   {0x3C2, 0x3A3},
        {0x430, 0x410}, {0x451, 0x401}, {0x4E2D, 0x4E2D}, {U'1', U'1'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<std::uint32_t>(row.in));
        EXPECT_EQ(quarn::rt::simple_upper(row.in), row.out);
    }
}
