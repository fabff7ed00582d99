// The simulated game's ped variation table, as far as the mesh upkeep reads it: the group count
// and the groups' address at their image offsets, 272-byte groups (16 control bytes, then 16
// slots of u32 A, u32 B and an object address), objects with an entry count and an array of
// block pointers, each block three 40-byte entries whose words lead to a value object (u32 at
// +0x50) and a count object (u32 at +8); and the preparation function the game is called at
// before the table is read with the release after it, as stubs that record their calls.
//
//   SimPedVariations table(game);
//   table.build({{{.b = 7, .values = {11, 12}}}, {{.b = 9, .values = {12}}}});
//   ... library code ...
//   EXPECT_EQ(game.calls_to(k_sim_fn_prepare_variations).size(), 1u);
//
// Offsets are the game's, stated here again from the documents. Every record lives in the game
// heap, so it reads like game memory; a test breaks single words with `poke` on the addresses
// the builder reports.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::sim {

class SimGame;

inline constexpr std::uint64_t k_sim_variation_count = 0x7895A20;
inline constexpr std::uint64_t k_sim_variation_groups = 0x7895A28;
inline constexpr std::uint64_t k_sim_fn_prepare_variations = 0x4B40;
inline constexpr std::uint64_t k_sim_prepare_variations_arg = 0x7895A98;
// The game's lock functions: the preparation takes the lock at the argument, this gives it back.
inline constexpr std::uint64_t k_sim_fn_release_variations = 0x4D9DAB0;

// One slot: its key B and, per entry, the value X (0 for an entry whose value object holds 0)
// with the entry's count (0 marks an entry the reader skips).
struct SimVariationSlot {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::vector<std::uint32_t> values;
    std::uint32_t count = 1; // the count word of every entry of the slot
    bool occupied = true;
};
using SimVariationGroup = std::vector<SimVariationSlot>; // at most 16 slots

// Where the builder put the records of one slot.
struct SimVariationSlotRecords {
    std::uint64_t slot = 0;   // the 16-byte slot in its group
    std::uint64_t object = 0; // its object
    std::vector<std::uint64_t> entries;
};

class SimPedVariations {
public:
    // Places the recording preparation and release stubs.
    explicit SimPedVariations(SimGame& game);
    SimPedVariations(const SimPedVariations&) = delete;
    SimPedVariations& operator=(const SimPedVariations&) = delete;

    // Lays the groups out in the game heap and points the table's globals at them.
    void build(const std::vector<SimVariationGroup>& groups);
    // The count word as the game would hold it (also counts out of range).
    void set_count(std::uint32_t count);
    void set_groups_address(std::uint64_t address);

    std::uint64_t groups() const { return groups_; }
    // Records per group, per slot, in the order built.
    const std::vector<std::vector<SimVariationSlotRecords>>& records() const { return records_; }

private:
    SimGame& game_;
    std::uint64_t groups_ = 0;
    std::vector<std::vector<SimVariationSlotRecords>> records_;
};

} // namespace quarn::sim
