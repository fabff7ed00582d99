/*
 * Checks the simulated vehicle's buffers and its name-hash function the way a library meets them
 * in the game image: by region query, by raw bytes and by a call through the function's address.
 */
#include "sim/game/sim_vehicle.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"

using namespace quarn::sim;

namespace {

class SimVehicleTest : public ::testing::Test {
protected:
    SimHost host;
    SimGame game{host};
    SimDrawables arena{game};
};

bool mapped_readable(SimGame& game, std::uint64_t address) {
    // The mask 0xEE covers the six readable protections (0x02, 0x04, 0x08, 0x20, 0x40, 0x80), so
    // no-access (0x01) and execute-only (0x10) pages count as unreadable.
    const MemoryBasicInformation info = game.regions().query(address);
    return info.state == k_mem_commit && (info.protect & 0xEE) != 0 &&
           (info.protect & k_page_guard) == 0;
}

TEST_F(SimVehicleTest, BuffersEndAtAPageBeforeAnUntouchablePage) {
    SimVehicle vehicle(arena);
    for (const SimGeometry& g : vehicle.records().geometries) {
        const std::uint64_t data_end = g.vertex_data + g.vertex_data_bytes;
        const std::uint64_t words_end = g.meshlet_words + 4ull * g.meshlet_word_count;
        for (const std::uint64_t end : {data_end, words_end}) {
            EXPECT_EQ(end % k_page_size, 0u);
            // With the last byte readable and the next one not, reading a single byte past either
            // buffer faults instead of returning stray data.
            EXPECT_TRUE(mapped_readable(game, end - 1));
            EXPECT_FALSE(mapped_readable(game, end));
        }
    }
}

TEST_F(SimVehicleTest, NameHashAnswersThroughItsCheckedPrologue) {
    SimVehicle vehicle(arena);
    std::uint8_t code[8];
    std::memcpy(code, reinterpret_cast<const void*>(game.address(k_sim_fn_name_hash)), 8);
    const std::uint8_t expected[8] = {0x48, 0x89, 0xCA, 0xB9, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(code, expected, 8), 0);
    using NameHashFn = std::uint32_t(QUARN_WINAPI*)(const char*);
    const auto fn = reinterpret_cast<NameHashFn>(game.address(k_sim_fn_name_hash));
    EXPECT_EQ(fn("lazer"), k_sim_vehicle_model_hash);
    EXPECT_EQ(fn("CHASSIS"), 0xD418625Eu);
    // Both calls above entered at the checked bytes, so two recorded calls of the body show that
    // the entry passes each one on.
    EXPECT_EQ(game.calls_to(k_sim_fn_name_hash_body).size(), 2u);
}

TEST_F(SimVehicleTest, WithoutTheNameHashItsCodeIsAbsent) {
    SimVehicle vehicle(arena, {}, false);
    EXPECT_FALSE(mapped_readable(game, game.address(k_sim_fn_name_hash)));
}

} // namespace
