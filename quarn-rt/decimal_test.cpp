/*
 * Checks `parse_decimal_f32` in two ways: fixed tables settle which texts count as numbers, and
 * the C library's `strtof` is the reference for the value. The value tests first require a result,
 * then compare bit patterns, so an error of one unit in the last place fails. The random texts use
 * a fixed seed, so a failing text comes back on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "quarn-rt/decimal.hpp"

namespace {

using quarn::rt::parse_decimal_f32;

// Comparing bits tells "-0" from "0", which `==` on floats would call equal.
std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST(DecimalFloat, Syntax) {
    for (const char* good : {"0", "1", "+1", "-1", ".5", "5.", "1e5", "1E+5", "1e-5", "00.000",
                             "inf", "-INF", "Infinity", "nan", "-NaN", "1.5e0"}) {
        EXPECT_TRUE(parse_decimal_f32(good).has_value()) << good;
    }
    // The whole text must be the number: "1f" and "1.2.3" start with a valid one and still fail.
    // `strtof` would skip the blank in " 1", so it cannot be the reference here.
    for (const char* bad :
         {"",   ".",    "+",   "-",   "e5",  "1e",    "1e+", "1e+x",    "1.2.3", " 1",
          "1 ", "0x10", "1_0", "++1", "+-1", "+inf5", "in",  "infinit", "1f",    "--inf"}) {
        EXPECT_FALSE(parse_decimal_f32(bad).has_value()) << bad;
    }
}

// For example, "16777217" is 2^24 + 1, midway between the floats 16777216 and 16777218; the tie
// goes to the even significand, 16777216.
TEST(DecimalFloat, HardCasesRoundCorrectly) {
    // Halfway and near-halfway values, subnormals, the largest float and its rounding edge.
    const char* rows[] = {
        "0.1",
        "3.4028235e38",
        "3.40282356e38",
        "3.4028236e38",
        "1.17549435e-38",
        "1.4e-45",
        "7.006492321624085e-46",
        "7.006492321624086e-46",
        "1e-46",
        "16777217",
        "16777219",
        "33554435",
        "8388608.5",
        "8388609.5",
        "0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280",
        "1.00000005960464477539062499999999999999999999999999999999999999999999999999999",
        "1.000000059604644775390625",
        "1.00000005960464477539062500000000000000000001",
        "123456789012345678901234567890",
        "-0",
        "0e999999999999",
        "1e-999999999",
        "1e99999",
        "2.2250738585072014e-308",
        "9999999999999999999999999999999999999999e-10",
    };
    for (const char* text : rows) {
        const float want = std::strtof(text, nullptr);
        const auto got = parse_decimal_f32(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(bits(*got), bits(want)) << text;
    }
}

TEST(DecimalFloat, AgreesWithTheCLibraryOnRandomTexts) {
    std::mt19937_64 rng(12345);
    for (int n = 0; n < 10000; ++n) {
        std::string text;
        if (rng() % 2 != 0) {
            text += "-";
        }
        const int int_digits = static_cast<int>(rng() % 12);
        for (int i = 0; i < int_digits; ++i) {
            text += static_cast<char>('0' + rng() % 10);
        }
        text += ".";
        // At least one digit here keeps the text valid when `int_digits` is 0; every seventh text
        // may run to 130 digits.
        const int frac_digits = 1 + static_cast<int>(rng() % (n % 7 == 0 ? 130 : 12));
        for (int i = 0; i < frac_digits; ++i) {
            text += static_cast<char>('0' + rng() % 10);
        }
        text += "e" + std::to_string(static_cast<int>(rng() % 100) - 55);
        const auto got = parse_decimal_f32(text);
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(bits(*got), bits(std::strtof(text.c_str(), nullptr))) << text;
    }
    // Exact float values and their neighbours' midpoints, written out in full.
    for (int n = 0; n < 10000; ++n) {
        // Clearing the sign bit and the lowest exponent bit keeps `b` finite and non-negative.
        const std::uint32_t b = static_cast<std::uint32_t>(rng()) & 0x7F7FFFFF;
        const double mid = (static_cast<double>(std::bit_cast<float>(b)) +
                            static_cast<double>(std::bit_cast<float>(b + 1))) /
                           2;
        char buf[64];
        // The double holds the midpoint exactly, and 17 digits put the text on the tie or just
        // beside it: for 0x3F000000 the midpoint 0.5000000298023223876953125 prints as
        // 0.50000002980232239, slightly above.
        std::snprintf(buf, sizeof buf, "%.17g", mid);
        const auto got = parse_decimal_f32(buf);
        ASSERT_TRUE(got.has_value()) << buf;
        ASSERT_EQ(bits(*got), bits(std::strtof(buf, nullptr))) << buf;
    }
}

} // namespace
