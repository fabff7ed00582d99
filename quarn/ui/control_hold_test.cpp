// Holding the game's controls back on the simulated game: the 144 control-disable commands in
// their order, and the input-object step behind its two code signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/control_hold.hpp"
#include "sim/game/sim_commands.hpp"

namespace {

using namespace quarn;
using Calls = std::vector<std::vector<std::uint64_t>>;

// The game build's layout, stated again here.
constexpr std::uint64_t k_disable_command = 0x4BC94F0;
// Offsets from the start of the game image; the fixture places its functions and value at the same
// ones the code under test looks up.
constexpr std::uint64_t k_input_object_fn = 0xA335F0;
constexpr std::uint64_t k_hold_input_fn = 0x2233910;
constexpr std::uint64_t k_hold_input_value = 0xA9B3F54;

// The game's control actions the pad menu switches off, in order.
constexpr std::array<std::uint32_t, 144> k_controls = {
    0x4CF871D0, 0xD2EE3B1E, 0x82196002, 0x3ABBE990, 0xD25EFDCD, 0xDC264018, 0xDD833287, 0xD2C28BB4,
    0xBE354011, 0x68F04D71, 0x03136198, 0x7CDDBE3E, 0xA1A6ECB5, 0xB5380F59, 0x4FA6140C, 0x977E4D98,
    0x3D192A64, 0xE31C6A41, 0x8E9CB888, 0x8DDDC16E, 0xD0910414, 0x4CE9B3CB, 0x80F28E95, 0xAC4BD4F1,
    0xFCCCCBD8, 0x16B3B441, 0x911CB09E, 0x4403F97F, 0xAD7FCC5B, 0x65F9EC5B, 0x43DBF61F, 0x308588E6,
    0xFBD7B3E6, 0x6319DB71, 0x05CA7C52, 0xA65EBAB4, 0xDEB34313, 0xC7B5340A, 0x156F7119, 0xD82E0BD2,
    0x4A903C11, 0x972F8D1E, 0x580C4473, 0x080B8809, 0x4D8FB4C1, 0xFDA83190, 0x8FD015D8, 0xD27782E3,
    0x7065027D, 0xB4E465B4, 0xA987235F, 0xD2047988, 0x9959A6F0, 0x7F8D09B8, 0xE6CB2F9E, 0x827E9EE8,
    0xD9D0E1C0, 0x8FFC75D6, 0xDB096B85, 0xDE794E3E, 0xCEFD9220, 0xB73BCA77, 0xF19BE385, 0x07CE1E61,
    0x0283C582, 0xF84FA74F, 0x406ADFAE, 0xE30CD707, 0xB2F377E8, 0x215BD5F2, 0x72C288E6, 0x1BFC061D,
    0xB5EEEFB7, 0x2277FAE9, 0x73846677, 0x06052D11, 0xE6360A8E, 0xEB2AC491, 0xBE8593AF, 0xA1202C7B,
    0xF8982F00, 0x7DBCD016, 0x4E42696E, 0xFD0F0C2C, 0xCC1075A7, 0xD0842EDF, 0xF78D7337, 0x55B98C7D,
    0xE4568AA1, 0xE40CE39E, 0xCEE12B50, 0x6328239B, 0x7DCA9C75, 0xE8342FF2, 0xEBF53058, 0xFFBFF139,
    0x272BD8BA, 0x948B3EA7, 0x5B9FD4E2, 0x6E1F639B, 0xF1E2852C, 0x8A81C00C, 0xDEBD7EF6, 0x16D73E1D,
    0x9DF54706, 0x97A8FD98, 0x65D24C98, 0x63A0D258, 0xFEFAB9B4, 0xF1301666, 0x5B3690F2, 0xD7CAFCEF,
    0xF4330038, 0xF1C341BA, 0x4915AC0A, 0x22E0F7E7, 0x9785CE13, 0xCAE9B017, 0xD3D76761, 0x1036A436,
    0xC870B7ED, 0xF03EE151, 0x585E942D, 0x7232BAB3, 0x084DFF95, 0x31589AD1, 0xBD143FC6, 0x3C8AB570,
    0xE67E1E57, 0x0DC15ADD, 0xB1DA5574, 0x1AF81D9E, 0x82A9B758, 0x37933367, 0x22A3B800, 0xA4DB0458,
    0x771D6E13, 0xE624C062, 0x91E9231C, 0x2B314A1E, 0x26E9CD17, 0xAADDC975, 0xD04E9FE2, 0xC8722109,
};

// What the simulated object function answers. It is a file-level value because a plain function
// pointer carries no state, and the rows below need to change the answer.
std::uint64_t g_object = 0;
QUARN_WINAPI std::uint64_t input_object(std::uint32_t) {
    return g_object;
}

// Prepares a game in which everything the input step needs is present, so that each test decides
// the outcome through the signatures and the returned object alone.
class ControlHoldTest : public quarn::testing::GameTest {
protected:
    ControlHoldTest() {
        game.place_function(k_input_object_fn, reinterpret_cast<void*>(&input_object));
        // Placed without a body of its own: the tests use only its recorded calls and the bytes at
        // its offset.
        game.place_function(k_hold_input_fn);
        game.write<std::uint32_t>(k_hold_input_value, 0x5A5A);
        // A real block of the simulated game's memory, which the pointer check accepts; the row
        // where both signatures match relies on that.
        g_object = reinterpret_cast<std::uint64_t>(game.game_alloc(64, 16));
    }
    // The first bytes found at a function's offset, as a signature that matches them.
    std::vector<std::uint8_t> code_at(std::uint64_t offset) {
        std::vector<std::uint8_t> bytes(12);
        game.peek(game.address(offset), bytes.data(), bytes.size());
        return bytes;
    }
    sim::SimCommandRecorder disable{game, k_disable_command};
};

// Uses the overload without arguments, and so this build's own signatures and the process-wide
// check.
TEST_F(ControlHoldTest, EveryControlActionIsSwitchedOffForThisFrameInOrder) {
    hold_back_game_controls();
    Calls expected;
    for (const std::uint32_t control : k_controls) {
        // One entry per command, with its three arguments in push order; the first is 0,
        // 0x4CF871D0, 1.
        expected.push_back({0, control, 1});
    }
    // Comparing whole lists fixes number and order together: a missing, extra or swapped control
    // fails here.
    EXPECT_EQ(disable.calls(), expected);
    EXPECT_TRUE(game.calls_to(k_input_object_fn).empty())
        << "this build's signatures are not known: the input object is left alone";
}

// The object function is called only when both signatures match, and the hold function only when
// the answer also passes the pointer check. The second row separates the two: it asks but does not
// hold.
TEST_F(ControlHoldTest, TheInputObjectIsHeldOnlyBehindMatchingSignatures) {
    const std::vector<std::uint8_t> object_code = code_at(k_input_object_fn);
    const std::vector<std::uint8_t> hold_code = code_at(k_hold_input_fn);
    std::vector<std::uint8_t> other_code = hold_code;
    // Flipping every bit changes the byte whatever it was, for example 0x48 to 0xB7, so this copy
    // can't match by chance.
    other_code[3] ^= 0xFF;
    struct Row {
        const char* name;
        std::vector<std::uint8_t> object_bytes;
        std::vector<std::uint8_t> hold_bytes;
        std::uint64_t object;
        bool asked;
        bool held;
    };
    const Row rows[] = {
        {"both match", object_code, hold_code, g_object, true, true},
        {"the object is not a plausible pointer", object_code, hold_code, 0x1234, true, false},
        {"the second signature differs", object_code, other_code, g_object, false, false},
        {"a signature without bytes", {}, hold_code, g_object, false, false},
    };
    // Kept apart because the rows overwrite g_object; the argument check and the reset at the end
    // of each round need the real address.
    const std::uint64_t object = g_object;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game.clear_calls();
        disable.clear();
        g_object = row.object;
        const std::array<CodeSignature, 2> signatures = {{
            {"INPUT_OBJECT", k_input_object_fn, row.object_bytes},
            {"HOLD_INPUT", k_hold_input_fn, row.hold_bytes},
        }};
        // A fresh value for each row, or the first row's result would decide the rows after it.
        BuildCheck check = BuildCheck::NotCompared;
        hold_back_game_controls(signatures, check);
        // The second call plays the next frame with the same check: the game calls double, while
        // the comparison is not repeated.
        hold_back_game_controls(signatures, check);
        EXPECT_EQ(game.calls_to(k_input_object_fn).size(), row.asked ? 2u : 0u);
        const auto holds = game.calls_to(k_hold_input_fn);
        // This has to stop the test on a mismatch, since holds[0] is read below and an empty list
        // has no such element.
        ASSERT_EQ(holds.size(), row.held ? 2u : 0u);
        if (row.held) {
            EXPECT_EQ(holds[0].args[0], object);
            EXPECT_EQ(holds[0].args[1], 120u);
            EXPECT_EQ(holds[0].args[2], 0x5A5Au);
        }
        // Two calls of 144 commands make 288 in each row.
        EXPECT_EQ(disable.count(), 2 * 144u) << "the commands run either way";
        g_object = object;
    }
    const auto texts = log_texts();
    // The one line comes from the third row. The fourth never gets as far as the comparison,
    // because signatures_known turns down a signature without bytes first.
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "pad menu: the game's input hold is off (unknown game build: HOLD_INPUT "
                         "differs)"),
              1)
        << "compared once, logged once";
}

} // namespace
