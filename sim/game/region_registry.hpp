// The simulation's memory map: which pages are committed, reserved or free and with which
// protection, answered in the shape of VirtualQueryEx.
//
// It only describes memory; `sim_memory` maps it. Ranges are page-granular; a query answers the
// page that holds the address as the base and the run of following pages with the same
// attributes (same allocation, state, protection) as the size, as Windows does. Addresses that
// no region covers are free up to the next region or the top of user space. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace quarn::sim {

inline constexpr std::uint64_t k_page_size = 0x1000;
inline constexpr std::uint64_t k_allocation_granularity = 0x10000;
// The first address above user space (64-bit Windows).
inline constexpr std::uint64_t k_user_space_end = 0x7FFFFFFF0000;

// MEMORY_BASIC_INFORMATION of 64-bit Windows.
struct MemoryBasicInformation {
    std::uint64_t base_address;       // 0x00
    std::uint64_t allocation_base;    // 0x08
    std::uint32_t allocation_protect; // 0x10
    std::uint16_t partition_id;       // 0x14
    std::uint16_t unused_16;          // 0x16
    std::uint64_t region_size;        // 0x18
    std::uint32_t state;              // 0x20 MEM_COMMIT, MEM_RESERVE or MEM_FREE
    std::uint32_t protect;            // 0x24 0 unless committed
    std::uint32_t type;               // 0x28 MEM_IMAGE, MEM_PRIVATE; 0 when free
    std::uint32_t unused_2c;          // 0x2C
};
static_assert(sizeof(MemoryBasicInformation) == 48);
static_assert(offsetof(MemoryBasicInformation, region_size) == 0x18);
static_assert(offsetof(MemoryBasicInformation, state) == 0x20);
static_assert(offsetof(MemoryBasicInformation, protect) == 0x24);

class RegionRegistry {
public:
    // A new allocation of `size` bytes at `base`, every page reserved. Fails (false) when it
    // overlaps a known allocation.
    bool reserve(std::uint64_t base, std::uint64_t size, std::uint32_t allocation_protect,
                 std::uint32_t type);
    // Commits, or re-protects, the pages of [base, base + size) that lie in known allocations.
    // Fails when any page lies outside them. Answers the old protection of the first page.
    std::optional<std::uint32_t> commit(std::uint64_t base, std::uint64_t size,
                                        std::uint32_t protection);
    // Like commit, but only pages already committed may change (VirtualProtect).
    std::optional<std::uint32_t> protect(std::uint64_t base, std::uint64_t size,
                                         std::uint32_t protection);
    // Back to reserved.
    bool decommit(std::uint64_t base, std::uint64_t size);
    // Forgets the allocation that starts at `allocation_base`; answers its size (0: none).
    std::uint64_t release(std::uint64_t allocation_base);

    MemoryBasicInformation query(std::uint64_t address) const;
    // The allocation that holds `address`: base and size.
    std::optional<std::pair<std::uint64_t, std::uint64_t>>
    allocation_of(std::uint64_t address) const;

private:
    struct Run {
        std::uint64_t end;
        std::uint64_t allocation_base;
        std::uint32_t allocation_protect;
        std::uint32_t state;
        std::uint32_t protect;
        std::uint32_t type;
    };
    // Splits runs so that `at` begins one (when a run covers it).
    void split_at(std::uint64_t at);
    bool covered(std::uint64_t base, std::uint64_t end, bool committed_only) const;
    void set_range(std::uint64_t base, std::uint64_t end, std::uint32_t state,
                   std::uint32_t protection);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Run> runs_;
};

} // namespace quarn::sim
