// Sliced scans of the process's memory, for the vehicle tools that look for where the game keeps
// copies of what the mod patched.
//
// A full scan is far too slow for one frame, so each scan does a bounded slice per `step`,
// remembers where it stopped and answers true once it is finished (for good: a new scan is a
// new record). `PointerScan` looks for 8-byte words equal to one of its targets inside address
// ranges; `BlockScan` looks for copies of a 256-byte sample at the sample's offset inside every
// 64 KiB of readable memory.
//
// Memory is read only inside regions the memory-map query (`quarn::rt::query_memory`, one query
// per region) answers as committed, readable and not a guard page; a failed query or a cursor
// that leaves the user range ends the scan. The game keeps running between steps, so a hit is
// only a candidate: its memory may change or be freed before the caller looks. The scans' own
// buffers (targets, hits, sample) are never reported. Allocation happens only when a hit list
// grows. Home thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/game/guarded_memory.hpp"

namespace quarn {

// [start, end) of addresses.
struct ScanRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend constexpr bool operator==(const ScanRange&, const ScanRange&) = default;
};

struct ScanHit {
    std::uint64_t address = 0;
    std::uint64_t value = 0;
    friend constexpr bool operator==(const ScanHit&, const ScanHit&) = default;
};

// Bytes one pointer-scan step reads at most (192 MiB).
inline constexpr std::uint64_t k_pointer_step_bytes = 0xC000000;
// Once more hits than this are recorded the pointer scan reads nothing further: a common value
// (0, 1) would otherwise fill the list with millions of useless hits.
inline constexpr std::size_t k_pointer_hit_cap = 4096;
// Comparisons one block-scan step makes at most.
inline constexpr std::uint64_t k_block_step_compares = 400000;
inline constexpr std::size_t k_block_size = 256;
// Block candidates repeat every this many bytes, at the source's offset inside them.
inline constexpr std::uint64_t k_block_stride = 0x10000;

struct PointerScan {
    std::vector<std::uint64_t> targets;
    std::vector<ScanHit> hits; // in the order found; at most k_pointer_hit_cap + 1
    std::vector<ScanRange> ranges;
    std::uint64_t cursor = k_user_min; // where the next slice starts
    std::uint64_t bytes_scanned = 0;
    bool finished = false;

    // A scan for `targets` inside `ranges` (end excluded). The ranges are clamped to the user
    // range (empty ones dropped), sorted by start then end and merged where they overlap or
    // touch; the cursor starts at the first one. Without ranges the whole user range is
    // scanned from k_user_min; ranges given but all outside the user range leave nothing to
    // scan: the scan is finished at once.
    static PointerScan make(std::span<const std::uint64_t> targets,
                            std::span<const ScanRange> ranges);

    // Reads at most k_pointer_step_bytes of the ranges, in address order, from the cursor: every
    // 8-aligned word of a committed, readable, writable, non-guard region (read-only memory is
    // passed over: the scan is for pointers the game keeps in its data) that equals a target is
    // a hit, once per word. A slice that ends for the budget ends on a multiple of 8, so the
    // next one starts at the next word. Once more than k_pointer_hit_cap hits are recorded the
    // scan finishes. Answers `finished`.
    bool step();
};

struct BlockScan {
    std::vector<std::uint64_t> hits;  // addresses of copies, in the order found
    std::uint64_t source_address = 0; // where the sample was taken from; never a hit itself
    std::array<std::uint8_t, k_block_size> sample{};
    std::uint64_t cursor = k_user_min; // where the next slice starts
    std::uint64_t compare_count = 0;   // comparisons made so far
    bool finished = false;

    // Compares the sample with the 256 bytes at (the source's low 16 bits) inside every 64 KiB
    // of committed, readable, non-guard memory from the cursor up (read-only memory included),
    // at most k_block_step_compares times; a slice stopped for the budget resumes at the next
    // candidate. Answers `finished`.
    bool step();
};

// The vehicle install's rollback entry of one written geometry, as far as the alias scan reads
// it: the bytes it saved of the vertex data and of the meshlet words, and where they lie.
struct GeometryRollbackEntry {
    std::uint64_t saved_vertex_bytes = 0;  // bytes of vertex data written (and saved)
    std::uint64_t saved_meshlet_bytes = 0; // bytes of meshlet words written (and saved)
    std::uint64_t vertex_data = 0;         // address of the vertex data
    std::uint64_t meshlet_words = 0;       // address of the meshlet words
};

// One stretch of game memory the install wrote.
struct AliasTarget {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    friend constexpr bool operator==(const AliasTarget&, const AliasTarget&) = default;
};

// Two targets per entry, in entry order: its vertex data, then its meshlet words.
std::vector<AliasTarget> alias_scan_targets(std::span<const GeometryRollbackEntry> entries);

} // namespace quarn
