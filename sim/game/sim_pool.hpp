// Entity pools of the simulated game, laid out as the game keeps them.
//
// The header (at the address stored at the pool's image offset):
//   0x00 first item address, 0x08 item size (u32), 0x0C item count (u32),
//   0x28 address of the flag words (one u32 per item), 0x30 alive mask (u32).
// An item is alive when its flag word holds every bit of the alive mask. Bits 17..26 of the flag
// word count the uses of the slot: freeing an item moves them on, so the generation
// (flag word & 0x7FE0000) | slot index of a reused slot differs from the one before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::sim {

class SimGame;

// Image offsets of the pool pointers: peds, vehicles, objects, buildings, model infos.
inline constexpr std::uint64_t k_pool_pointer_offsets[] = {0xABB6918, 0xABBE8C8, 0xABBE2E8,
                                                           0xA9EC938, 0xA4B9C40};
inline constexpr std::uint32_t k_pool_count = 5;
inline constexpr std::uint32_t k_generation_mask = 0x7FE0000;
inline constexpr std::uint32_t k_generation_shift = 17;
// The game's own alive mask is not known; this one keeps clear of the generation bits.
inline constexpr std::uint32_t k_default_alive_mask = 0x80000000;

struct PoolHeader {
    std::uint64_t first_item;     // 0x00
    std::uint32_t item_size;      // 0x08
    std::uint32_t item_count;     // 0x0C
    std::uint8_t unread_10[0x18]; // 0x10
    std::uint64_t flags;          // 0x28
    std::uint32_t alive_mask;     // 0x30
    std::uint32_t unread_34;      // 0x34
};
static_assert(sizeof(PoolHeader) == 0x38);
static_assert(offsetof(PoolHeader, item_size) == 0x08);
static_assert(offsetof(PoolHeader, item_count) == 0x0C);
static_assert(offsetof(PoolHeader, flags) == 0x28);
static_assert(offsetof(PoolHeader, alive_mask) == 0x30);

struct PoolSpec {
    std::uint32_t item_size = 0x100;
    std::uint32_t item_count = 64;
    std::uint32_t alive_mask = k_default_alive_mask;
};

class SimPool {
public:
    // Items, flag words and header come from the game heap; every item starts free and zeroed.
    SimPool(SimGame& game, const PoolSpec& spec);

    PoolHeader& header() { return *header_; }
    std::uint64_t header_address() const { return reinterpret_cast<std::uintptr_t>(header_); }
    std::uint64_t item_address(std::uint32_t slot) const;
    std::uint8_t* item(std::uint32_t slot) {
        return reinterpret_cast<std::uint8_t*>(item_address(slot));
    }
    std::uint32_t& flag_word(std::uint32_t slot) { return flags_[slot]; }

    // Makes the first free slot alive with its item zeroed; answers the slot, or the item count
    // when the pool is full.
    std::uint32_t spawn();
    void spawn_at(std::uint32_t slot);
    // Frees the slot and moves its use count on.
    void kill(std::uint32_t slot);
    bool alive(std::uint32_t slot) const;
    // What the library reads as the item's generation.
    std::uint32_t generation(std::uint32_t slot) const;
    std::uint32_t item_count() const { return count_; }

private:
    PoolHeader* header_;
    std::uint32_t* flags_;
    std::uint64_t first_item_;
    std::uint32_t item_size_;
    std::uint32_t count_;
    std::uint32_t alive_mask_;
};

} // namespace quarn::sim
