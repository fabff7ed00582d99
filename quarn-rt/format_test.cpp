/*
 * Checks the formatter against tables of expected text and against the C library's number parser.
 * The tables fix templates, integers, text and floats case by case; their rows are formatted while
 * the table is built and compared afterwards. The last test runs a pseudo-random sequence of
 * doubles and floats through the debug form and parses each text back, comparing for exact
 * equality.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "quarn-rt/format.hpp"

using quarn::rt::format;

TEST(Format, Templates) {
    struct Row {
        std::string got;
        const char* want;
    };
    // The prefix counts towards the width, so {:#06x} of 0x1F is two prefix characters plus four
    // digits. A placeholder with no argument or with an unknown spec comes back as written instead
    // of failing.
    const Row rows[] = {
        {format("plain"), "plain"},
        {format("{} and {}", 7, "seven"), "7 and seven"},
        {format("{{literal}} {}", 1), "{literal} 1"},
        {format("{:#x}", 0x6AF783D4u), "0x6af783d4"},
        {format("{:#x}", 0), "0x0"},
        {format("{:#06x}", 0x1Fu), "0x001f"},
        {format("{:#010x}", 0xABCu), "0x00000abc"},
        {format("{:#018x}", std::uint64_t{0x00007FF600001234}), "0x00007ff600001234"},
        {format("{:#018x}", std::uint64_t{0xFFFFFFFFFFFFFFFF}), "0xffffffffffffffff"},
        {format("{:08x}", 0xBEEFu), "0000beef"},
        {format("{:x}", std::int32_t{-1}), "ffffffff"},
        {format("{:#x}", std::int8_t{-2}), "0xfe"},
        {format("{}", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {format("{:>6}", 42), "    42"},
        {format("{:6}", 42), "    42"},
        {format("{:<4}|", "ab"), "ab  |"},
        {format("{:06}", -42), "-00042"},
        {format("{}", true), "true"},
        {format("{}", 'q'), "q"},
        {format("{:?}", "a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\u{1}\""},
        {format("{:?}", 'x'), "'x'"},
        {format("{:.3}", "abcdef"), "abc"},
        {format("no arg {} here"), "no arg {} here"},
        {format("{:bogus}", 5), "{:bogus}"},
        {format("unclosed {", 5), "unclosed {"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(Format, Floats) {
    struct Row {
        std::string got;
        const char* want;
    };
    // 2.25 is an exact tie in binary and goes to the even digit, 2.2, while 2.35 is stored
    // slightly above its decimal value and gives 2.4. 1e300 with one decimal is 301 digits, the
    // point and one digit: 303 characters.
    const Row rows[] = {
        {format("{}", 1.5), "1.5"},
        {format("{}", 1.0), "1"},
        {format("{}", 0.1f), "0.1"},
        {format("{}", 0.1), "0.1"},
        {format("{}", -0.0), "-0"},
        {format("{}", 1e20), "100000000000000000000"},
        {format("{}", 1e-7), "0.0000001"},
        {format("{:.1}", 2.25), "2.2"},
        {format("{:.1}", 2.35), "2.4"},
        {format("{:.1}", 0.0), "0.0"},
        {format("{:.3}", 3.14159f), "3.142"},
        {format("{:.1}", -0.04), "-0.0"},
        {format("{:?}", 1.0), "1.0"},
        {format("{:?}", 0.5f), "0.5"},
        {format("{:?}", 1e16), "1e16"},
        {format("{:?}", 1.5e-5), "1.5e-5"},
        {format("{}", std::numeric_limits<double>::infinity()), "inf"},
        {format("{}", -std::numeric_limits<float>::infinity()), "-inf"},
        {format("{}", std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {format("{:.1}", 1e300).size() == 303 ? std::string("long") : std::string("short"), "long"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.want);
    }
}

// Every double the shortest form prints must read back as the same value.
TEST(Format, ShortestFloatsReadBack) {
    // The fixed start value makes every run test the same numbers, so a failure can be repeated.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        double v;
        // Clearing the lowest exponent bit keeps the exponent from being all ones, the pattern of
        // infinity and NaN.
        const std::uint64_t bits = state & 0x7FEFFFFFFFFFFFFFu; // finite, positive
        std::memcpy(&v, &bits, sizeof v);
        const std::string text = format("{:?}", v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        float f;
        // Uses the high half because the low bits of such a generator repeat after short periods;
        // the mask clears the sign and the lowest exponent bit, as above.
        const std::uint32_t fbits = static_cast<std::uint32_t>(state >> 32) & 0x7F7FFFFFu;
        std::memcpy(&f, &fbits, sizeof f);
        const std::string ftext = format("{:?}", f);
        EXPECT_EQ(std::strtof(ftext.c_str(), nullptr), f) << ftext;
    }
}
