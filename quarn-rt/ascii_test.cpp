/*
 * Checks the ASCII helpers mainly at their edges: the bytes just outside each accepted range,
 * non-ASCII bytes that must pass through unchanged, and empty input. The table-driven tests name
 * the failing row through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include "quarn-rt/ascii.hpp"

using namespace quarn::rt;

TEST(Ascii, CaseFunctions) {
    EXPECT_TRUE(ascii_eq_ci("Quarn.Enabled", "quarn.enabled"));
    EXPECT_FALSE(ascii_eq_ci("quarn", "quar"));
    EXPECT_FALSE(ascii_eq_ci("\xC3\x84", "\xC3\xA4")); // only ASCII folds
    EXPECT_EQ(ascii_lower("MiXeD \xC3\x84 Z"), "mixed \xC3\x84 z");
    EXPECT_EQ(ascii_lower_char('@'), '@'); // the bytes next to A and Z stay
    EXPECT_EQ(ascii_lower_char('['), '[');
}

TEST(Ascii, HexDigitTakesBothCasesAndNothingElse) {
    struct Row {
        char c;
        int want;
    };
    // The rejected bytes include the direct neighbours of the ranges: '/' and ':' around the
    // digits, '@' and 'G' around A-F, '`' and 'g' around a-f.
    const Row rows[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
                        {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC3', -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.c));
        EXPECT_EQ(hex_digit(row.c), row.want);
    }
}

TEST(Ascii, TrimTakesOnlyAsciiSpace) {
    struct Row {
        std::string_view in;
        std::string_view out;
    };
    // The first row has all six space bytes at both ends and an inner space that must survive.
    const Row rows[] = {
        {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // U+00A0 is not ASCII space
        {"\x1F"
         "x\x7F",
         "\x1F"
         "x\x7F"},
        {"   ", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
        EXPECT_EQ(trim_ascii_space(row.in), row.out);
    }
}
