// The game functions the per-draw ped textures reach, and the code the stand-ins' lip-sync
// hand-over calls into, as the library meets them:
//
//   SimPedDraw draw(game);             // four recording stubs at the build's offsets
//   draw.write_lip_sync_code();        // the seven code ranges of the measured build
//   ... library code ...
//   EXPECT_EQ(game.calls_to(k_sim_fn_set_texture_param).size(), 2u);
//
// The stubs only record their calls (SimGame) and answer fixed values of the simulation's own
// choosing, since what the game's functions do inside is not documented. The code ranges are
// the bytes the build holds at those offsets; a test changes a byte with SimGame::write_code.
// Stubs and ranges do not overlap. Offsets restated here from the documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn::sim {

class SimGame;

// (A, drawn object, u32) -> u64; (P1, P2, key*, out*, a5, a6) -> u64; (D, E, F, u32 part, u8)
// -> u64; (texture, object, u32 name hash).
inline constexpr std::uint64_t k_sim_fn_ped_draw = 0x293C10;
inline constexpr std::uint64_t k_sim_fn_texture_lookup = 0x2A8970;
inline constexpr std::uint64_t k_sim_fn_part_setup = 0x4E2F530;
inline constexpr std::uint64_t k_sim_fn_set_texture_param = 0x5160E40;
// What the three wrapped stubs answer.
inline constexpr std::uint64_t k_sim_ped_draw_answer = 0xD1A7;
inline constexpr std::uint64_t k_sim_texture_lookup_answer = 0x100C;
inline constexpr std::uint64_t k_sim_part_setup_answer = 0x5E70;

// The game's five-byte relative calls into the three wrapped functions: three draw calls, two
// part setups, two lookups.
struct SimCallSite {
    std::uint64_t site;
    std::uint64_t target;
};
inline constexpr SimCallSite k_sim_ped_draw_call_sites[] = {
    {0x3AE8C6, k_sim_fn_ped_draw},        {0x3AE92D, k_sim_fn_ped_draw},
    {0x3AE994, k_sim_fn_ped_draw},        {0x27A5F8E, k_sim_fn_part_setup},
    {0x27A6630, k_sim_fn_part_setup},     {0x27A5C41, k_sim_fn_texture_lookup},
    {0x27A6443, k_sim_fn_texture_lookup},
};

struct SimCodeRange {
    std::uint64_t offset;
    std::span<const std::uint8_t> bytes;
};
// The seven ranges, in the order the lip-sync check compares them.
std::span<const SimCodeRange> lip_sync_code_ranges();

class SimPedDraw {
public:
    explicit SimPedDraw(SimGame& game);
    SimPedDraw(const SimPedDraw&) = delete;
    SimPedDraw& operator=(const SimPedDraw&) = delete;

    // Writes the seven ranges as execute-read code.
    void write_lip_sync_code();
    // Writes the game's call (E8 and the distance to its target) at each of the seven call
    // sites, as execute-read code.
    void write_call_sites();
    // How many of the seven sites hold something other than the game's call.
    std::size_t call_sites_changed() const;

private:
    SimGame& game_;
};

} // namespace quarn::sim
