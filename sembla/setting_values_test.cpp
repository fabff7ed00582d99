/*
 * Pins the setting parsers down with tables of input text and expected result, then the list
 * parsers and the stored-text helpers with single calls. A row's text goes straight to the parser
 * and is also the trace label, so a failure names the input behind it. The expectations are not
 * fatal: a failed row does not hide the rows after it. No test changes shared state, so their
 * order is free. One test feeds written hash text back through a list parser, which ties the two
 * formats together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sembla/setting_values.hpp"

using namespace sembla;

namespace {

// The largest 64-bit number, and the same value as `k_no_second_hash`: the pair tests use it for a
// piece without a plus sign.
constexpr std::uint64_t k_all_ones = ~std::uint64_t{0};

template <class T>
struct NumberRow {
    std::string_view text;
    // `std::nullopt` means that the text must be refused, which keeps a refusal apart from a
    // parsed zero.
    std::optional<T> expected;
};

} // namespace

// 18446744073709551615 is 2^64 - 1 and still fits; one more fails. Overflow goes by value and not
// by digit count, so a text of more than sixteen hexadecimal digits still gives 1 when the others
// are zeros.
TEST(SettingValues, RuleNumberIsDecimalOrHexAfterOnePrefix) {
    const NumberRow<std::uint64_t> rows[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"+12", 12},
        {" 42 ", 42},
        {"0", 0},
        {"007", 7},
        {"0x+1F", 31},
        {"0x", std::nullopt},
        {"1_000", std::nullopt},
        {"+0x1", std::nullopt}, // the sign comes after the prefix
        {"0x0x1", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"0x 1", std::nullopt},
        {"18446744073709551615", k_all_ones},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0xFFFFFFFFFFFFFFFF", k_all_ones},
        {"0x10000000000000000", std::nullopt},
        {"0x00000000000000000000001", 1}, // leading zeros never overflow
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_rule_number(row.text), row.expected);
    }
}

// The prefixes go in two passes. "0x0X1F" loses "0x", then "0X", and leaves 1F. "0X0x1F" has no
// lower-case prefix in front, loses only "0X", and the "0x1F" that is left fails at its x.
TEST(SettingValues, HexU32DropsLowerThenUpperPrefixes) {
    const NumberRow<std::uint32_t> rows[] = {
        {"1F", 31},
        {"0x1F", 31},
        {"0x0x1F", 31},
        {"0X0X1F", 31},
        {"0x0X1F", 31},
        {"0X0x1F", std::nullopt}, // upper-case before lower-case
        {"+ff", 255},
        {" 0xFFFFFFFF ", 0xFFFFFFFF},
        {"00000000FFFFFFFF", 0xFFFFFFFF},
        {"100000000", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"1g", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_hex_u32(row.text), row.expected);
    }
}

// A bare "1F" must fail here although `parse_hex_u32` reads it as 31. The sign belongs after the
// prefix, so "0X+a" is 10.
TEST(SettingValues, HexU64NeedsItsPrefix) {
    const NumberRow<std::uint64_t> rows[] = {
        {"0x1F", 31},
        {"0X+a", 10},
        {" 0xFFFFFFFFFFFFFFFF", k_all_ones},
        {"1F", std::nullopt},
        {"0x", std::nullopt},
        {"0x+", std::nullopt},
        {"0x1G", std::nullopt},
        {"0x1_0", std::nullopt},
        {"0x10000000000000000", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_hex_u64_prefixed(row.text), row.expected);
    }
}

// The answer for none is itself a 32-bit number, so a written 4294967295 cannot be told from none
// and 4294967294 is the largest usable value. The quotes need not balance: two in front and one
// behind are all removed before +7 is read.
TEST(SettingValues, U32OrOffGivesAllOnesForNone) {
    struct Row {
        std::string_view text;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"12", 12},
        {"\"12\"", 12},
        {" \"\"+7\" ", 7},
        {"off", k_u32_none},
        {"\"off\"", k_u32_none},
        {"OFF", k_u32_none}, // no number either
        {"", k_u32_none},
        {"\"\"", k_u32_none},
        {"+", k_u32_none},
        {"-1", k_u32_none},
        {"4294967295", k_u32_none},
        {"4294967294", 4294967294u},
        {"4294967296", k_u32_none},
        {"0x10", k_u32_none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_u32_or_off(row.text, "off"), row.expected);
    }
    // This line alone proves little, as a failed number gives `k_u32_none` too. The next one does:
    // without the off word "5" would parse to 5.
    EXPECT_EQ(parse_u32_or_off("none", "none"), k_u32_none);
    EXPECT_EQ(parse_u32_or_off("5", "5"), k_u32_none) << "the off word is compared first";
}

// Too large and too small differ: 1e39 lies beyond the largest finite float and is refused, while
// 1e-60 rounds to 0 and is accepted.
TEST(SettingValues, FiniteF32RefusesInfinityNanAndOverflow) {
    const NumberRow<float> rows[] = {
        {"1.5", 1.5f},
        {" -2e3 ", -2000.0f},
        {"+.25", 0.25f},
        {"0.1", 0.1f},
        {"3.4028235e38", 3.4028235e38f},
        {"1e-60", 0.0f},
        {"1e39", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1,5", std::nullopt},
        {"1.5f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The comparison is exact, so "0.1" has to round to the very float of the literal 0.1f.
        EXPECT_EQ(parse_finite_f32(row.text), row.expected);
    }
}

// Each text goes through all four parsers because their fallbacks differ: an unknown word means
// Rigid for the rig, Player for the face and Off for the body. "nearby" is a word for the body
// alone.
TEST(SettingValues, WordsOfRigFacialAndBodyTargets) {
    struct Row {
        std::string_view text;
        RigKind rig;
        bool skeleton;
        FacialTarget facial;
        BodyTarget body;
    };
    const Row rows[] = {
        {"ped", RigKind::Humanoid, false, FacialTarget::Player, BodyTarget::Off},
        {" Humanoid6Bone ", RigKind::Humanoid, false, FacialTarget::Player, BodyTarget::Off},
        {"SKELETON", RigKind::Humanoid, true, FacialTarget::Player, BodyTarget::Off},
        {"bones", RigKind::Humanoid, true, FacialTarget::Player, BodyTarget::Off},
        {"native_skeleton", RigKind::Humanoid, true, FacialTarget::Player, BodyTarget::Off},
        {"QuadrupedGallop", RigKind::Quadruped, false, FacialTarget::Player, BodyTarget::Off},
        {"horse", RigKind::Quadruped, false, FacialTarget::Player, BodyTarget::Off},
        {"", RigKind::Rigid, false, FacialTarget::Player, BodyTarget::Off},
        {"disabled", RigKind::Rigid, false, FacialTarget::Off, BodyTarget::Off},
        {"Off", RigKind::Rigid, false, FacialTarget::Off, BodyTarget::Off},
        {"*", RigKind::Rigid, false, FacialTarget::AllPeds, BodyTarget::NearbyPeds},
        {"all_peds", RigKind::Rigid, false, FacialTarget::AllPeds, BodyTarget::NearbyPeds},
        {"nearby", RigKind::Rigid, false, FacialTarget::Player, BodyTarget::NearbyPeds},
        {"ME", RigKind::Rigid, false, FacialTarget::Player, BodyTarget::Player},
        {"picked", RigKind::Rigid, false, FacialTarget::Player, BodyTarget::PickedCharacter},
        {"character", RigKind::Rigid, false, FacialTarget::Player, BodyTarget::PickedCharacter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_rig_kind(row.text), row.rig);
        EXPECT_EQ(is_skeleton_rig(row.text), row.skeleton);
        EXPECT_EQ(parse_facial_target(row.text), row.facial);
        EXPECT_EQ(parse_body_target(row.text), row.body);
    }
}

TEST(SettingLists, PiecesThatDoNotParseAreSkipped) {
    using Pairs64 = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(hex_plus_pairs("0x10+0x20, 30, zz+1"), (Pairs64{{16, 32}, {48, k_all_ones}}));
    // The cut is at the first plus, so "+3" has an empty left side and "4+" an empty right one.
    // "1++2" becomes "1" and "+2", where the second plus is a sign.
    EXPECT_EQ(hex_plus_pairs("1 + 2,+3,4+,0X5+6,1++2"), (Pairs64{{1, 2}, {1, 2}}))
        << "a side left empty by the first plus fails";
    EXPECT_EQ(hex_arrow_pairs("0x10->0x20, 5 -> 6, 0X7->8, 9, ->1, 0x0x1->+2, a->b->c"),
              (Pairs64{{16, 32}, {5, 6}, {1, 2}}));
    // 10000000000000000 is 2^64 in hexadecimal, one too many for the width, and is skipped like
    // the misspelt pieces. The results close up, so their positions need not match those in the
    // text.
    EXPECT_EQ(hex_u64_items("0x1F, +2, 0X3, zz, , 0x0xA, 10000000000000000, FFFFFFFFFFFFFFFF"),
              (std::vector<std::uint64_t>{31, 2, 10, k_all_ones}));
    EXPECT_EQ(u8_items("1, +2, 256, -1, 007, 2.0,"), (std::vector<std::uint8_t>{1, 2, 7}));
    // 0x10 is dropped here, while `hex_u64_items` would read it as 16.
    EXPECT_EQ(hex_u32_items("ff, 0x10, +a, 100000000, FFFFFFFF"),
              (std::vector<std::uint32_t>{255, 10, 0xFFFFFFFF}));
    EXPECT_EQ(hex_colon_pairs("0x1:0x2, 3, a:zz, 0X0x4:5, 0x0X4 : 5, 1:2:3"),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {4, 5}}));
    EXPECT_EQ(glb_name_items("glb:a.glb, off, , b.vrm"),
              (std::vector<std::string>{"a.glb", "b.vrm"}));
    // "off" is compared after the prefix is gone, so "glb:off" is dropped as well; "OFF" differs
    // in case and stays a name.
    EXPECT_EQ(glb_name_items("glb:glb:c.glb,OFF,glb:,glb:off"),
              (std::vector<std::string>{"c.glb", "OFF"}));
    EXPECT_TRUE(hex_u64_items("").empty());
    EXPECT_TRUE(glb_name_items(",,,").empty());
}

TEST(StoredTexts, JoinHexU64WritesSixteenUpperCaseDigitsAndReadsBack) {
    EXPECT_EQ(join_hex_u64({}), "");
    const std::vector<std::uint64_t> values = {0x1F, k_all_ones, 0xFBF1DAE41545B75D};
    const std::string text = join_hex_u64(values);
    EXPECT_EQ(text, "0x000000000000001F,0xFFFFFFFFFFFFFFFF,0xFBF1DAE41545B75D");
    // Reading back works only while the writer keeps to the lower-case "0x", as the list parser
    // skips "0X" pieces.
    EXPECT_EQ(hex_u64_items(text), values);
    EXPECT_EQ(upper_hex(0xEFE7506B, 8), "EFE7506B");
    EXPECT_EQ(upper_hex(0x123456789, 8), "23456789") << "only the low digits";
}

TEST(StoredTexts, ValueOfKeyTakesTheLastMatchingLine) {
    // The last line has no LF and must still be found.
    const std::string_view store = "a\tx\r\n"
                                   "a\ty\n"
                                   "b\t\tz\r\r\n"
                                   "c\n"
                                   "swap.target\t0x1F \r";
    EXPECT_EQ(value_of_key(store, "a"), "y");
    EXPECT_EQ(value_of_key(store, "A"), std::nullopt) << "keys are case-sensitive";
    EXPECT_EQ(value_of_key(store, "b"), "\tz") << "cut at the first TAB only; CRs removed";
    EXPECT_EQ(value_of_key(store, "c"), std::nullopt) << "a line without TAB is skipped";
    EXPECT_EQ(value_of_key(store, "swap.target"), "0x1F ") << "the rest as it is";
    // "swap" is only the beginning of a stored key, which is no match.
    EXPECT_EQ(value_of_key(store, "swap"), std::nullopt);
    EXPECT_EQ(value_of_key("", "a"), std::nullopt);
}
