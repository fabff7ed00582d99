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
