/*
 * Checks the JSON reader and the decimal-to-double conversion against tables of expected results,
 * the C library's strtod and exact big integers. Accepted texts, limits, strings, lookups and
 * single numbers go through parse_json, while the two bulk rounding tests call decimal_to_double
 * directly and compare bit patterns. Another test recomputes the power-of-five table that
 * from_short multiplies by, because a wrong entry would disturb only the numbers with that
 * exponent. The lookup tests fix what callers build on: null for a missing member, whole fallbacks
 * for short vectors, and clamped indices.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "quarn-rt/big_int.hpp"
#include "quarn/gltf/json.hpp"
#include "quarn/gltf/json_number.hpp"
#include "quarn/gltf/json_number_table.hpp"

using namespace quarn;

namespace {

bool parses(std::string_view text) {
    return parse_json(text).has_value();
}

double number_of(std::string_view text) {
    const auto doc = parse_json(text);
    EXPECT_TRUE(doc.has_value()) << text;
    // NAN equals nothing, itself included, so a text that fails to parse also fails the caller's
    // EXPECT_EQ instead of reading an empty document.
    return doc ? doc->root().number() : NAN;
}

} // namespace

TEST(JsonReader, AcceptsAndRejects) {
    struct Row {
        // A std::string rather than a C string, because some rows contain NUL bytes and must carry
        // their length.
        std::string text;
        bool ok;
    };
    // The rows built with an explicit length fix the rule for padding: NUL bytes may follow the
    // value, also after whitespace, but "{}\0\n" fails because something other than NUL comes
    // after the first NUL. Leading zeros as in 007 are accepted, while a point or an exponent
    // letter without a digit after it is not.
    const Row rows[] = {
        {"", false},
        {" \t\r\n", false},
        {"[]", true},
        {"[ ]", true},
        {"{}", true},
        {"{ }", true},
        {"42", true},
        {"\"top\"", true},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{a:1}", false},
        {"1.", false},
        {"[1.]", false},
        {"1.e5", false},
        {"1e", false},
        {"1e+", false},
        {"+1", false},
        {".5", false},
        {"-", false},
        {"-a", false},
        {"-0.0", true},
        {"007", true},
        {"1E+2", true},
        {"1e400", true},
        {"truex", false},
        {"[true,false,null]", true},
        {"[tru]", false},
        {std::string("{} \0\0", 5), true},
        {std::string("{}\n\0\0", 5), true},
        {std::string("{}\0\n", 4), false},
        {"{}x", false},
        {"\xEF\xBB\xBF{}", false},
        {"\"a\tb\"", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12", false},
        {"\"\\u12G4\"", false},
        {"\"\\uD83D\\u12\"", false},
        {"\"\\uD83D\\uDE0", false},
        {"\"abc", false},
        {"\"abc\\", false},
        {"[1 2]", false},
        {"{\"a\" 1}", false},
        {"{\"a\":}", false},
        {"[", false},
        {"{\"a\":1", false},
        {"]", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parses(row.text), row.ok);
    }
}

// Plain runs, strings and the structure are scanned many bytes at a time: every position of a
// stop inside and after a long run must be found.
TEST(JsonReader, StopsInLongRunsAreFound) {
    // Lengths 0 to 39 move the stop through every offset of an 8, 16 or 32 byte block and into the
    // block after it.
    for (std::size_t at = 0; at < 40; ++at) {
        SCOPED_TRACE(at);
        const std::string run(at, 'a');
        const auto escaped = parse_json("\"" + run + "\\n" + run + "\"");
        ASSERT_TRUE(escaped);
        EXPECT_EQ(escaped->root().text(), run + "\n" + run);
        // The control byte is a literal of its own: written together with a following 'a', the hex
        // escape would swallow that letter as another digit.
        EXPECT_FALSE(parses("\"" + run + "\x01" + run + "\""));
        EXPECT_FALSE(parses("\"" + run + "\x1f\""));
        // Only bytes below 0x20 are refused raw. 0x7f and the two UTF-8 bytes above it must pass,
        // which a signed byte comparison would get wrong, as it sees 0xC3 as negative.
        EXPECT_TRUE(parses("\"" + run + "\x7f\xC3\xA9\""));
        const std::string spaces(at, ' ');
        const auto doc =
            parse_json("[" + spaces + "1" + spaces + "," + spaces + "{" + spaces + "\"k" + run +
                       "\"" + spaces + ":" + spaces + "[]}" + spaces + "]");
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->root().size(), 2u);
        EXPECT_EQ(doc->root().element(1).key(0), "k" + run);
        // Here the stop after the last spaces is a ']' where a value is due, so skipping the run
        // must not hide the trailing comma.
        EXPECT_FALSE(parses("[" + spaces + "1" + spaces + "," + spaces + "]"));
        // The string is never closed: the ']' belongs to its contents and the text ends inside it.
        EXPECT_FALSE(parses("[\"" + run + "]"));
    }
}

TEST(JsonReader, NestingLimitIs64) {
    // The 64th open bracket is the last one allowed; one more fails even though every bracket is
    // closed.
    const std::string ok = std::string(64, '[') + std::string(64, ']');
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    EXPECT_TRUE(parses(ok));
    EXPECT_FALSE(parses(deep));
    // A hostile depth fails without exhausting the stack.
    EXPECT_FALSE(parses(std::string(1 << 20, '[')));
    EXPECT_FALSE(parses(std::string(1 << 20, '{')));
}

TEST(JsonReader, KeepsMembersInOrderWithDuplicates) {
    const auto doc = parse_json(R"({"a":1,"b":[true,"x"],"a":2})");
    ASSERT_TRUE(doc);
    const JsonValue& root = doc->root();
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.key(0), "a");
    EXPECT_EQ(root.key(2), "a");
    // Access by position reaches the second "a" with its value 2, while json_get below stops at
    // the first one and gives 1.
    EXPECT_EQ(root.member(2).number(), 2.0);
    EXPECT_EQ(json_get(root, "a")->number(), 1.0);
    const JsonValue* b = json_get(root, "b");
    ASSERT_TRUE(b && b->is_array());
    EXPECT_TRUE(b->element(0).boolean());
    EXPECT_EQ(b->element(1).text(), "x");
    EXPECT_EQ(json_get(root, "c"), nullptr);
    // Looking up a name in an array or through a null pointer gives null. Nested calls such as
    // json_get(json_get(m, "x"), "y") rely on this and need no check in between.
    EXPECT_EQ(json_get(b, "a"), nullptr);
    EXPECT_EQ(json_get(nullptr, "a"), nullptr);
}

TEST(JsonReader, NonObjectTopFindsNothing) {
    const auto doc = parse_json("[1,2]");
    ASSERT_TRUE(doc);
    EXPECT_EQ(json_get(doc->root(), "a"), nullptr);
}

TEST(JsonReader, StringEscapes) {
    struct Row {
        const char* text;
        std::string want;
    };
    // A pair is joined as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600, in UTF-8 F0 9F 98 80. With D83D D83D DE00 the first half
    // has no low half after it and becomes EF BF BD, yet the second must still be free to pair
    // with DE00.
    const Row rows[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u0041\u20AC")", "A\xE2\x82\xAC"},
        // Surrogate halves: a high half directly followed by an escaped low half is one code
        // point; every other half is U+FFFD and what follows it is read as usual.
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uD800\uDC00")", "\xF0\x90\x80\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("a\uD83D\uDE00z")", "a\xF0\x9F\x98\x80z"},
        {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\uDE00")", "\xEF\xBF\xBD"},
        {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\uD83D")", "\xEF\xBF\xBD"},
        {R"("\uD83D\n")", "\xEF\xBF\xBD\n"},
        {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
        {R"("\uD83D\u0078")", "\xEF\xBF\xBDx"},
        {R"("\uD83D\\uDE00")", "\xEF\xBF\xBD\\uDE00"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("plain run")", "plain run"},
        {R"("")", ""},
        {R"("\u0000")", std::string("\0", 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto doc = parse_json(row.text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->root().text(), row.want);
    }
}

TEST(JsonReader, Numbers) {
    EXPECT_EQ(number_of("007"), 7.0);
    EXPECT_EQ(number_of("1E+2"), 100.0);
    EXPECT_TRUE(std::isinf(number_of("1e400")));
    EXPECT_TRUE(std::isinf(number_of("-1e400")));
    EXPECT_EQ(number_of("1e-400"), 0.0);
    // Comparing with 0.0 would not do here, since -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(number_of("-0.0")));
    EXPECT_EQ(number_of("0.1"), 0.1);
    EXPECT_EQ(number_of("0.7071067690849304"), 0.7071067690849304);
    // This exponent does not fit 64 bits, so it has to be clamped while read. scan_json_number
    // stops taking digits once e reaches 100000 or more, here at 999999, which is still far
    // outside the table's range.
    EXPECT_EQ(number_of("1e99999999999999999999"), INFINITY);
    EXPECT_EQ(number_of("1e-99999999999999999999"), 0.0);
    // Just below the smallest normal double, 2.2250738585072014e-308, where from_short gives up
    // and the exact path rounds to fewer bits.
    EXPECT_EQ(number_of("2.2250738585072011e-308"), 2.2250738585072011e-308);
    EXPECT_EQ(number_of("4.9406564584124654e-324"), 4.9406564584124654e-324);
    EXPECT_EQ(number_of("1.7976931348623157e308"), 1.7976931348623157e308);
    // The midpoint between the largest double and 2^1024 is about 1.79769313486231581e308, so a
    // last digit of 9 lies above it and overflows, while the 7 in the line before does not.
    EXPECT_EQ(number_of("1.7976931348623159e308"), INFINITY);
    // A thousand digits still round correctly.
    std::string many = "0.";
    many.append(1000, '3');
    // The text has more digits than the 800 read_decimal keeps, so the tail can count only as one
    // extra nonzero digit.
    EXPECT_EQ(number_of(many), std::strtod(many.c_str(), nullptr));
    const std::string huge_int = std::string(400, '9');
    EXPECT_EQ(number_of(huge_int), INFINITY);
}

// decimal_to_double must agree with the C library's correctly rounded strtod on every text.
TEST(JsonReader, NumbersRoundLikeStrtod) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    auto digit = [&] { return static_cast<char>('0' + rng() % 10); };
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        if (rng() % 2) {
            s += '-';
        }
        // Up to 20 digits here and 25 in the fraction give both forms of number: those of at most
        // 19 significant digits and longer ones for the exact path. Leading zeros can occur and
        // must not count as significant.
        const int int_digits = 1 + static_cast<int>(rng() % 20);
        for (int k = 0; k < int_digits; ++k) {
            s += digit();
        }
        if (rng() % 2) {
            s += '.';
            const int frac = 1 + static_cast<int>(rng() % 25);
            for (int k = 0; k < frac; ++k) {
                s += digit();
            }
        }
        if (rng() % 2) {
            s += 'e';
            // Exponents from -350 to 349 reach past both ends of the double range, so zero and
            // infinity are among the results.
            s += std::to_string(static_cast<int>(rng() % 700) - 350);
        }
        const double want = std::strtod(s.c_str(), nullptr);
        const double got = decimal_to_double(s);
        // Bits are compared instead of values, so that a lost sign on zero is noticed.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << s;
    }
    // Exact halfway cases and values next to them.
    for (const char* s :
         {"9007199254740993", "9007199254740995", "2.5e-324", "2.4703282292062327e-324",
          "2.4703282292062328e-324", "1.00000000000000011102230246251565404236316680908203125",
          "1.00000000000000011102230246251565404236316680908203124",
          "1.00000000000000011102230246251565404236316680908203126",
          "179769313486231580793728971405301e276"}) {
        // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one,
        // ...992; 9007199254740995 goes up to ...996. The three long texts are 1 + 2^-53 and its
        // neighbours: the tie and the one ending in 4 give 1, the one ending in 6 gives the next
        // double. Half the smallest subnormal lies between 2.4703282292062327e-324 and
        // ...328e-324, so the first gives 0 and the second does not.
        SCOPED_TRACE(s);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(decimal_to_double(s)),
                  std::bit_cast<std::uint64_t>(std::strtod(s, nullptr)));
    }
}

// Short numbers (up to 19 significant digits) take a 128-bit fast path; it must agree with strtod
// everywhere, including the halfway cases and the edges of the normal range.
TEST(JsonReader, ShortNumbersRoundLikeStrtod) {
    std::mt19937_64 rng(777);
    char text[64];
    for (int i = 0; i < 300000; ++i) {
        // Every double printed with 17 digits reads back to itself.
        double x = 0;
        // Random bit patterns spread over all exponents, subnormals included. Infinities and NaNs
        // are drawn again because they do not print as numbers.
        do {
            x = std::bit_cast<double>(rng());
        } while (!std::isfinite(x));
        std::snprintf(text, sizeof text, "%.17g", x);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(decimal_to_double(text)),
                  std::bit_cast<std::uint64_t>(x))
            << text;
        // Random 19-digit mantissas over the whole exponent range.
        std::snprintf(text, sizeof text, "%llu%llue%d",
                      static_cast<unsigned long long>(1 + rng() % 9),
                      static_cast<unsigned long long>(rng() % 1000000000000000000ull),
                      static_cast<int>(rng() % 700) - 360);
        // The first digit is 1 to 9 and at most 18 more follow, so w stays below 10^19 and fits 64
        // bits. This keeps the text in the short form for every exponent from -360 to 339.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(decimal_to_double(text)),
                  std::bit_cast<std::uint64_t>(std::strtod(text, nullptr)))
            << text;
    }
    // Halfway between two doubles and either side of it, where 5^q is exact and where it is not.
    for (const char* s :
         {"9007199254740993", "9007199254740993e5", "9007199254740995e-5", "18014398509481985",
          "18014398509481983e22", "1.7976931348623158e308", "2.2250738585072014e-308",
          "2.2250738585072011e-308", "4.9e-324", "1e23", "8.98846567431158e307", "0.1",
          "123456789012345678e-40", "9999999999999999999e289", "1000000000000000000000000000000"}) {
        // Several of these lie just outside a shortcut of json_number_value. 9007199254740993 is
        // one more than the 2^53 allowed for a single multiplication or division, and 1e23 has an
        // exponent one past 22, so both go to from_short. The 31-digit power of ten is of the long
        // form and goes to the exact path.
        SCOPED_TRACE(s);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(decimal_to_double(s)),
                  std::bit_cast<std::uint64_t>(std::strtod(s, nullptr)));
    }
}

// The table of powers of five against exact big integers: entry q is the truncated 128 leading
// bits of 5^q (q >= 0), or of 2^(127 + bit length of 5^-q) / 5^-q (q < 0), at the scale the
// conversion assumes.
TEST(JsonReader, PowerOfFiveTable) {
    using namespace json_number_detail;
    for (int q = k_pow5_min; q <= k_pow5_max; ++q) {
        SCOPED_TRACE(q);
        rt::BigUint t = rt::BigUint::from(k_pow5_128[q - k_pow5_min][0]);
        t.shift_left(64);
        t.add(rt::BigUint::from(k_pow5_128[q - k_pow5_min][1]));
        // The top bit of the first word must be set: from_short counts on the product's leading
        // bit being bit 62 or 63 of its high word.
        ASSERT_EQ(t.bit_length(), 128);
        const std::int64_t s = pow5_scale(q);
        // Division is avoided by scaling both sides. For q = -1 the entry is 2^130 / 5 cut to an
        // integer, so the check becomes 5t <= 2^130 < 5(t + 1).
        rt::BigUint low = t;  // t x 5^-q, or t itself
        rt::BigUint high = t; // (t + 1) x 5^-q, or t + 1
        high.add(rt::BigUint::from(1));
        rt::BigUint exact = rt::BigUint::from(1); // 5^q x 2^s, or 2^s
        if (q >= 0) {
            exact.mul_pow5(q);
            // 5^55 still has 128 bits, so up to there s is not negative and the entry is exact.
            // 5^56 has 131 bits, s is -3, and the entry is shifted up instead of cutting bits off
            // the exact power.
            if (s >= 0) {
                exact.shift_left(s);
            } else {
                low.shift_left(-s);
                high.shift_left(-s);
            }
        } else {
            low.mul_pow5(-q);
            high.mul_pow5(-q);
            exact.shift_left(s);
        }
        // low <= exact < high
        EXPECT_LE(compare(low, exact), 0);
        // Strict, so that an entry is cut off and never too small by a whole unit; from_short's
        // error bound of less than 2^64 depends on it.
        EXPECT_LT(compare(exact, high), 0);
    }
}

TEST(JsonReader, VectorsAndIndexRule) {
    const auto doc = parse_json(
        R"({"v":[1,"s",3],"two":[1,2],"four":[1,2,3,4],"i":[3.9,-1,"3",1e30,0,-0.0,1e400]})");
    ASSERT_TRUE(doc);
    const JsonValue& r = doc->root();
    EXPECT_EQ(json_vec3(json_get(r, "v"), {0, 0, 0}), (std::array<float, 3>{1, 0, 3}));
    // Too few elements give the whole fallback, not a mix such as {1, 2, 9}. Extra elements are
    // ignored, as the next line shows.
    EXPECT_EQ(json_vec3(json_get(r, "two"), {7, 8, 9}), (std::array<float, 3>{7, 8, 9}));
    EXPECT_EQ(json_vec3(json_get(r, "four"), {0, 0, 0}), (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(json_vec4(json_get(r, "four"), {0, 0, 0, 0}), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(json_vec4(json_get(r, "v"), {5, 6, 7, 8}), (std::array<float, 4>{5, 6, 7, 8}));
    EXPECT_EQ(json_vec3(nullptr, {1, 2, 3}), (std::array<float, 3>{1, 2, 3}));
    const JsonValue* i = json_get(r, "i");
    // Fractions are cut off, so 3.9 gives 3. Negative numbers and strings give none, but -0.0
    // counts as 0.
    EXPECT_EQ(json_index(&i->element(0)), 3u);
    EXPECT_EQ(json_index(&i->element(1)), std::nullopt);
    EXPECT_EQ(json_index(&i->element(2)), std::nullopt);
    // Converting 1e30 or infinity to a 64-bit integer directly is undefined in C++. The largest
    // value stands for them instead, and a caller's comparison with a size then turns it down.
    EXPECT_EQ(json_index(&i->element(3)), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json_index(&i->element(4)), 0u);
    EXPECT_EQ(json_index(&i->element(5)), 0u);
    EXPECT_EQ(json_index(&i->element(6)), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json_index(nullptr), std::nullopt);
}

TEST(JsonReader, HostileSizesStayBounded) {
    // Past the value limit the parse fails instead of building a giant tree.
    std::string many = "[";
    // One element more than the limit, so the parse must fail whether or not the array itself is
    // counted.
    for (std::uint64_t i = 0; i < k_json_max_values + 1; ++i) {
        many += i == 0 ? "0" : ",0";
    }
    many += "]";
    EXPECT_FALSE(parses(many));
    // Long strings and long runs of whitespace are fine.
    std::string long_string(1 << 22, 'a');
    // The quotes replace the first and last letters, leaving one string of 2^22 - 2 characters.
    long_string.front() = '"';
    long_string.back() = '"';
    EXPECT_TRUE(parses(long_string));
    EXPECT_TRUE(parses(std::string(1 << 22, ' ') + "1"));
}
