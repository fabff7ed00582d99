/*
 * Keeps a fixed array of items and a parallel array of flag words in the game heap, with a header
 * that names both. Whether a slot is alive and how often it was reused are both read from its flag
 * word.
 */
#include "sim/game/sim_pool.hpp"

#include <cstring>

#include "sim/game/sim_game.hpp"

namespace quarn::sim {

SimPool::SimPool(SimGame& game, const PoolSpec& spec)
    : item_size_(spec.item_size), count_(spec.item_count), alive_mask_(spec.alive_mask) {
    header_ = static_cast<PoolHeader*>(game.game_alloc(sizeof(PoolHeader), 16));
    // An empty pool still allocates one word and one item, so the header's addresses come from
    // real allocations.
    flags_ = static_cast<std::uint32_t*>(
        game.game_alloc(std::size_t{4} * (count_ == 0 ? 1 : count_), 16));
    first_item_ = reinterpret_cast<std::uintptr_t>(
        game.game_alloc(std::size_t{item_size_} * (count_ == 0 ? 1 : count_), 16));
    header_->first_item = first_item_;
    header_->item_size = item_size_;
    header_->item_count = count_;
    header_->flags = reinterpret_cast<std::uintptr_t>(flags_);
    header_->alive_mask = alive_mask_;
}

std::uint64_t SimPool::item_address(std::uint32_t slot) const {
    return first_item_ + std::uint64_t{slot} * item_size_;
}

std::uint32_t SimPool::spawn() {
    for (std::uint32_t slot = 0; slot < count_; ++slot) {
        if (!alive(slot)) {
            spawn_at(slot);
            return slot;
        }
    }
    return count_;
}

void SimPool::spawn_at(std::uint32_t slot) {
    std::memset(item(slot), 0, item_size_);
    // The use count has to survive a spawn; it moves on only in `kill`.
    flags_[slot] = (flags_[slot] & k_generation_mask) | alive_mask_;
}

void SimPool::kill(std::uint32_t slot) {
    // The count wraps within its ten bits: after 1023 comes 1024, which the mask turns into 0.
    const std::uint32_t uses = ((flags_[slot] & k_generation_mask) >> k_generation_shift) + 1;
    flags_[slot] = (uses << k_generation_shift) & k_generation_mask;
}

bool SimPool::alive(std::uint32_t slot) const {
    return (flags_[slot] & alive_mask_) == alive_mask_;
}

std::uint32_t SimPool::generation(std::uint32_t slot) const {
    // A slot index must stay below 1 << 17 to keep out of the count: slot 5 after one kill gives
    // 0x20005.
    return (flags_[slot] & k_generation_mask) | slot;
}

} // namespace quarn::sim
