/*
 * Turns a plain description of groups, slots and values into the linked records of the variation
 * table. `build` allocates everything from the game heap, notes the addresses in `records_` for
 * tests that want to alter single words, and writes the table's two globals last. The setters
 * behind that last step can also be called alone, to make the globals disagree with the records.
 */
#include "sim/game/sim_ped_variations.hpp"

#include <algorithm>
#include <cstring>

#include "sim/game/sim_bytes.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {
namespace {

constexpr std::uint64_t k_group_size = 272;
constexpr std::size_t k_group_slots = 16;
constexpr std::uint64_t k_slot_size = 16;
constexpr std::uint8_t k_control_empty = 0x80;
constexpr std::uint64_t k_object_size = 0xB0;
constexpr std::uint64_t k_object_count = 0x98;
constexpr std::uint64_t k_object_blocks = 0xA0;
constexpr std::uint64_t k_entry_size = 40;
constexpr std::uint64_t k_entries_per_block = 3;
constexpr std::uint64_t k_value_object_size = 0x60;
constexpr std::uint64_t k_value_at = 0x50;
constexpr std::uint64_t k_count_object_size = 0x10;
constexpr std::uint64_t k_count_at = 0x08;
constexpr std::uint64_t k_other_object_size = 0x10;

std::uint64_t alloc(SimGame& game, std::size_t size) {
    return reinterpret_cast<std::uint64_t>(game.game_alloc(size));
}

} // namespace

SimPedVariations::SimPedVariations(SimGame& game) : game_(game) {
    game_.place_function(k_sim_fn_prepare_variations);
    game_.place_function(k_sim_fn_release_variations);
}

void SimPedVariations::build(const std::vector<SimVariationGroup>& groups) {
    records_.clear();
    // At least one group is allocated, so an empty table still has an address of its own beside
    // its count of 0.
    groups_ = alloc(game_, std::max<std::size_t>(groups.size(), 1) * k_group_size);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::uint64_t group = groups_ + g * k_group_size;
        std::vector<SimVariationSlotRecords>& made = records_.emplace_back();
        // All 16 control bytes are written, also for slots the description doesn't mention. A slot
        // marked unoccupied gets 0x80 here but still receives its records below, which keeps the
        // indices in `records_` equal to the slot numbers.
        for (std::size_t s = 0; s < k_group_slots; ++s) {
            const bool used = s < groups[g].size() && groups[g][s].occupied;
            write_raw<std::uint8_t>(group + s, used ? 0x01 : k_control_empty);
        }
        // Descriptions past the sixteenth are dropped, as a group has no room for them.
        for (std::size_t s = 0; s < std::min(groups[g].size(), k_group_slots); ++s) {
            const SimVariationSlot& spec = groups[g][s];
            SimVariationSlotRecords rec;
            // Slots follow the 16 control bytes: slot 2 is at 16 + 2 * 16 = 48, and slot 15 ends
            // at 272, the size of the group.
            rec.slot = group + k_group_slots + s * k_slot_size;
            rec.object = alloc(game_, k_object_size);
            write_raw(rec.slot, spec.a);
            write_raw(rec.slot + 4, spec.b);
            write_raw(rec.slot + 8, rec.object);
            const std::size_t n = spec.values.size();
            // Rounded up: 4 values need (4 + 2) / 3 = 2 blocks, and no values need none, though
            // the pointer array then still has one word.
            const std::size_t blocks = (n + k_entries_per_block - 1) / k_entries_per_block;
            const std::uint64_t pointers = alloc(game_, std::max<std::size_t>(blocks, 1) * 8);
            write_raw(rec.object + k_object_count, static_cast<std::uint32_t>(n));
            write_raw(rec.object + k_object_blocks, pointers);
            for (std::size_t b = 0; b < blocks; ++b) {
                write_raw(pointers + 8 * b, alloc(game_, k_entries_per_block * k_entry_size));
            }
            for (std::size_t k = 0; k < n; ++k) {
                std::uint64_t block = 0;
                std::memcpy(&block, reinterpret_cast<const void*>(pointers + 8 * (k / 3)), 8);
                // With k = 4 the entry is in block 1 at position 1, 40 bytes into the block.
                const std::uint64_t entry = block + (k % k_entries_per_block) * k_entry_size;
                const std::uint64_t value = alloc(game_, k_value_object_size);
                const std::uint64_t count = alloc(game_, k_count_object_size);
                write_raw(value + k_value_at, spec.values[k]);
                write_raw(count + k_count_at, spec.count);
                write_raw(entry + 0, value);
                write_raw(entry + 8, alloc(game_, k_other_object_size));
                write_raw(entry + 24, alloc(game_, k_other_object_size));
                write_raw(entry + 32, count);
                rec.entries.push_back(entry);
            }
            made.push_back(std::move(rec));
        }
    }
    // The globals change only once the records are complete, so they never name a half-built
    // table.
    set_count(static_cast<std::uint32_t>(groups.size()));
    set_groups_address(groups_);
}

void SimPedVariations::set_count(std::uint32_t count) {
    game_.write(k_sim_variation_count, count);
}

void SimPedVariations::set_groups_address(std::uint64_t address) {
    game_.write(k_sim_variation_groups, address);
}

} // namespace quarn::sim
