/*
 * Checks the tagged encoding against literal bytes, then the decoder against cut, corrupted and
 * malformed input, and last the reading of integers. A shared list with one value of each kind
 * feeds both the exact-bytes test and the prefix and corruption test, so the byte offsets written
 * in the latter depend on that list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/bus_value.hpp"

using namespace quarn::rt;

namespace {

// The encoded sizes are 9, 9, 2, 8 and 13 bytes, 41 in all; changing a value can move the
// boundaries the prefix test expects. The text has four characters but five bytes, which shows
// that the length counts bytes. The component 0x7FC00001 is a NaN pattern when seen as a float, so
// a trip through float arithmetic or comparison would show up.
std::vector<BusValue> sample_values() {
    return {BusValue{std::int64_t{-2}}, BusValue{1.5}, BusValue{true},
            BusValue{std::string("caf\xC3\xA9")}, BusValue{BusVec3{{1, 0x7FC00001, 0xFFFFFFFF}}}};
}

} // namespace

TEST(BusValue, EncodesEveryKindWithItsTagAndDecodesBack) {
    const std::vector<BusValue> values = sample_values();
    const std::vector<std::uint8_t> bytes = encode_bus_values(values);
    const std::vector<std::uint8_t> expected = {
        1,    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // Int -2
        2,    0,    0,    0,    0,    0,    0,    0xF8, 0x3F, // Float 1.5
        3,    1,                                              // Bool true
        4,    5,    0,    'c',  'a',  'f',  0xC3, 0xA9,       // Str
        5,    1,    0,    0,    0,    1,    0,    0xC0, 0x7F,
        0xFF, 0xFF, 0xFF, 0xFF, // Vec3 bit for bit
    };
    EXPECT_EQ(bytes, expected);
    const auto decoded = decode_bus_values(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, values);
    EXPECT_EQ(decode_bus_values({})->size(), 0u) << "empty bytes are an empty list";
}

TEST(BusValue, LongTextsAreCutAtACharacterBoundary) {
    const std::string ascii(70000, 'a');
    std::vector<BusValue> values = {BusValue{ascii}};
    auto bytes = encode_bus_values(values);
    // One tag byte and two length bytes come before the text.
    ASSERT_EQ(bytes.size(), 3u + 65535u);
    EXPECT_EQ(bytes[1] | (bytes[2] << 8), 65535);

    // A two-byte character across byte 65,535: the cut falls before it.
    std::string split(65534, 'b');
    // C3 lands at index 65,534 and A9 at 65,535. The byte at the limit is thus a continuation
    // byte, and the cut steps back by one.
    split += "\xC3\xA9tail";
    values = {BusValue{split}};
    bytes = encode_bus_values(values);
    EXPECT_EQ(bytes[1] | (bytes[2] << 8), 65534);
    const auto decoded = decode_bus_values(bytes);
    ASSERT_TRUE(decoded.has_value()) << "what is cut is still valid UTF-8";
    EXPECT_EQ(std::get<std::string>((*decoded)[0]), std::string(65534, 'b'));
}

TEST(BusValue, MalformedBytesFailAsAWhole) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Rows with a good value in front of the fault, such as {3, 1, 3}, show that values already
    // decoded are not handed out. C0 AF is an overlong form of "/", which UTF-8 forbids.
    const Row rows[] = {
        {"a bool tag as the last byte", {3, 1, 3}},
        {"a text whose length runs past the end", {4, 4, 0, 'a', 'b', 'c'}},
        {"a text that is not UTF-8", {4, 2, 0, 0xC0, 0xAF}},
        {"tag 0", {0}},
        {"tag 6 after a good value", {3, 0, 6}},
        {"an int cut short", {1, 1, 2, 3}},
        {"a vec3 cut short", {5, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a length field cut short", {4, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(decode_bus_values(row.bytes).has_value());
    }
}

TEST(BusValue, EveryPrefixAndEveryTagCorruptionDecodesOrFailsCleanly) {
    const std::vector<std::uint8_t> bytes = encode_bus_values(sample_values());
    // The bound is inclusive so that the uncut input is tried as well.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const auto decoded = decode_bus_values(std::span<const std::uint8_t>(bytes.data(), length));
        // Values end at 9, 18, 20, 28 and 41 bytes: only those prefixes decode.
        const bool boundary = length == 0 || length == 9 || length == 18 || length == 20 ||
                              length == 28 || length == bytes.size();
        EXPECT_EQ(decoded.has_value(), boundary);
    }
    // Overwrites every byte in turn, payload included, so either outcome is allowed. A 4 in the
    // first byte turns the Int into a text of length 0xFFFE, which fails; a changed byte inside
    // the Float's payload still decodes.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{4}, std::uint8_t{0xFF}}) {
            std::vector<std::uint8_t> corrupt = bytes;
            corrupt[at] = value;
            const auto decoded = decode_bus_values(corrupt);
            if (decoded) {
                // Each value takes at least two bytes, so a longer list would mean the cursor had
                // stalled.
                EXPECT_LE(decoded->size(), corrupt.size());
            }
        }
    }
}

TEST(BusValue, ReadsIntegersFromIntsAndWholeFloats) {
    // 3.5 fails the truncation test and 1e16 the limit, while -8.99e15 shows that the limit
    // applies to the magnitude. The Bool and the text "3" are not converted.
    const std::vector<BusValue> values = {BusValue{std::int64_t{7}},
                                          BusValue{3.0},
                                          BusValue{3.5},
                                          BusValue{1e16},
                                          BusValue{-8.99e15},
                                          BusValue{true},
                                          BusValue{std::string("3")},
                                          BusValue{__builtin_nan("")}};
    struct Row {
        std::size_t index;
        std::optional<std::int64_t> expected;
    };
    // Index 8 is one past the last value.
    const Row rows[] = {{0, 7},
                        {1, 3},
                        {2, std::nullopt},
                        {3, std::nullopt},
                        {4, -8990000000000000},
                        {5, std::nullopt},
                        {6, std::nullopt},
                        {7, std::nullopt},
                        {8, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(bus_value_as_int(values, row.index), row.expected);
    }
}
