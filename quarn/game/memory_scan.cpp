#include "quarn/game/memory_scan.hpp"

#include <algorithm>

#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"

namespace quarn {

namespace {

constexpr std::uint64_t k_word = 8;
// A region is taken to reach at least this far past its base, so that an answer of size 0
// still moves the cursor on.
constexpr std::uint64_t k_min_region = 4096;
constexpr std::uint64_t k_stride_mask = k_block_stride - 1;

// One memory-map region from the cursor on.
struct Region {
    std::uint64_t end;
    bool committed;
    std::uint32_t protect;

    bool readable() const {
        return committed && (protect & k_guard_protection) == 0 &&
               (protect & k_readable_protection) != 0;
    }
    bool writable() const { return readable() && (protect & k_writable_protection) != 0; }
};

// The region holding `cursor`; none when the query fails or answers a region that does not hold
// the cursor (which would read below the region, or never move on).
std::optional<Region> region_at(std::uint64_t cursor) {
    if (!is_user_address(cursor)) {
        return std::nullopt;
    }
    const quarn::rt::MemProbe probe = quarn::rt::query_memory(cursor);
    if (probe.state == quarn::rt::k_probe_unavailable) {
        return std::nullopt;
    }
    std::uint64_t end = 0;
    if (__builtin_add_overflow(probe.base, std::max(probe.size, k_min_region), &end)) {
        end = UINT64_MAX;
    }
    if (probe.base > cursor || end <= cursor) {
        return std::nullopt;
    }
    return Region{end, probe.state == quarn::rt::k_probe_committed, probe.protect};
}

bool inside(std::uint64_t address, const void* block, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    return address >= begin && address - begin < bytes;
}

// The scan's own lists hold the target values too; they are never hits.
bool own_buffer(const PointerScan& scan, std::uint64_t address) {
    return inside(address, scan.targets.data(), scan.targets.size() * sizeof(std::uint64_t)) ||
           inside(address, scan.hits.data(), scan.hits.capacity() * sizeof(ScanHit));
}

// Which words may equal a target: one compare for a single target, else a 4096-bit table of
// hashed targets that turns away almost every other word before the exact compares.
//
// The readers here read whatever the memory map calls readable, padding between other code's
// allocations included: the sanitizer's view of the heap does not apply to them.
class TargetFilter {
public:
    explicit TargetFilter(std::span<const std::uint64_t> targets) : targets_(targets) {
        for (const std::uint64_t t : targets) {
            bits_[bucket(t) / 64] |= std::uint64_t{1} << (bucket(t) % 64);
        }
    }
    // The first word of [p, stop) that may equal a target, or stop. Four words a round, with
    // no branch inside the round.
    __attribute__((no_sanitize_address)) const std::uint64_t*
    skip(const std::uint64_t* p, const std::uint64_t* stop) const {
        if (targets_.size() == 1) {
            const std::uint64_t t = targets_[0];
            while (stop - p >= 4 && ((p[0] == t) | (p[1] == t) | (p[2] == t) | (p[3] == t)) == 0) {
                p += 4;
            }
            while (p != stop && *p != t) {
                ++p;
            }
            return p;
        }
        while (stop - p >= 4 && (bit(p[0]) | bit(p[1]) | bit(p[2]) | bit(p[3])) == 0) {
            p += 4;
        }
        while (p != stop && bit(*p) == 0) {
            ++p;
        }
        return p;
    }
    bool matches(std::uint64_t word) const {
        return std::find(targets_.begin(), targets_.end(), word) != targets_.end();
    }

private:
    // The top 12 bits of a multiplicative hash: pointers differ in their middle bits.
    static std::uint32_t bucket(std::uint64_t word) {
        return static_cast<std::uint32_t>((word * 0x9E3779B97F4A7C15ull) >> 52);
    }
    std::uint64_t bit(std::uint64_t word) const {
        return bits_[bucket(word) / 64] >> (bucket(word) % 64) & 1;
    }
    std::span<const std::uint64_t> targets_;
    std::array<std::uint64_t, 64> bits_{};
};

// Reads the words of [first, end) (first 8-aligned). Answers where reading stopped: `end`, or
// just past the hit that took the list over the cap.
__attribute__((no_sanitize_address)) std::uint64_t
scan_words(PointerScan& scan, const TargetFilter& filter, std::uint64_t first, std::uint64_t end) {
    if (first >= end || end - first < k_word) {
        return end;
    }
    const auto* p = reinterpret_cast<const std::uint64_t*>(first);
    const auto* const stop = p + (end - first) / k_word;
    for (; (p = filter.skip(p, stop)) != stop; ++p) {
        const std::uint64_t word = *p;
        const auto w = reinterpret_cast<std::uintptr_t>(p);
        if (!filter.matches(word) || own_buffer(scan, w)) {
            continue;
        }
        if (scan.hits.capacity() == 0) {
            // All at once: a list that grows by copies would leave stale copies of the
            // values behind it in freed memory, for the rest of the scan to find.
            scan.hits.reserve(k_pointer_hit_cap + 1);
        }
        scan.hits.push_back({w, word});
        if (scan.hits.size() > k_pointer_hit_cap) {
            return w + k_word;
        }
    }
    return end;
}

// The first range that ends above `cursor`, or null.
const ScanRange* range_after(const std::vector<ScanRange>& ranges, std::uint64_t cursor) {
    for (const ScanRange& r : ranges) {
        if (r.end > cursor) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

PointerScan PointerScan::make(std::span<const std::uint64_t> targets,
                              std::span<const ScanRange> ranges) {
    PointerScan scan;
    scan.targets.assign(targets.begin(), targets.end());
    std::vector<ScanRange> clamped;
    for (const ScanRange& r : ranges) {
        const ScanRange c{std::max(r.start, k_user_min), std::min(r.end, k_user_end)};
        if (c.start < c.end) {
            clamped.push_back(c);
        }
    }
    std::sort(clamped.begin(), clamped.end(), [](const ScanRange& a, const ScanRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (const ScanRange& r : clamped) {
        if (!scan.ranges.empty() && r.start <= scan.ranges.back().end) {
            scan.ranges.back().end = std::max(scan.ranges.back().end, r.end);
        } else {
            scan.ranges.push_back(r);
        }
    }
    if (!scan.ranges.empty()) {
        scan.cursor = scan.ranges.front().start;
    }
    // Windows that all lie outside the user range leave nothing to look at, not everything.
    scan.finished = !ranges.empty() && scan.ranges.empty();
    return scan;
}

bool PointerScan::step() {
    if (finished) {
        return true;
    }
    const TargetFilter filter(targets);
    std::uint64_t budget = k_pointer_step_bytes;
    for (;;) {
        const ScanRange* range = nullptr;
        if (!ranges.empty()) {
            range = range_after(ranges, cursor);
            if (range == nullptr) {
                finished = true;
                return true;
            }
            cursor = std::max(cursor, range->start);
        }
        const std::optional<Region> region = region_at(cursor);
        if (!region) {
            finished = true;
            return true;
        }
        if (!region->writable()) {
            cursor = region->end;
            continue;
        }
        std::uint64_t end = std::min(region->end, k_user_end);
        if (range != nullptr) {
            end = std::min(end, range->end);
        }
        if (end - cursor > budget) {
            // On a word boundary, or the word across the end would be skipped by the next
            // slice, which starts at the next multiple of 8.
            end = (cursor + budget) & ~(k_word - 1);
            if (end <= cursor) {
                return false;
            }
        }
        const std::uint64_t first = (cursor + k_word - 1) & ~(k_word - 1);
        const std::uint64_t stop = scan_words(*this, filter, first, end);
        bytes_scanned += stop - cursor;
        budget -= std::min(budget, stop - cursor);
        cursor = stop;
        if (hits.size() > k_pointer_hit_cap) {
            finished = true;
            return true;
        }
        if (budget == 0) {
            return false;
        }
    }
}

bool BlockScan::step() {
    if (finished) {
        return true;
    }
    const auto memcmp = quarn::rt::cell_function<quarn::rt::MemcmpFn>(QUARN_LINK.memcmp);
    if (memcmp == nullptr) {
        finished = true; // nothing to compare with
        return true;
    }
    const std::uint64_t offset = source_address & k_stride_mask;
    const auto own_sample = reinterpret_cast<std::uintptr_t>(sample.data());
    std::uint64_t budget = k_block_step_compares;
    for (;;) {
        const std::optional<Region> region = region_at(cursor);
        if (!region) {
            finished = true;
            return true;
        }
        if (!region->readable()) {
            cursor = region->end;
            continue;
        }
        const std::uint64_t end = std::min(region->end, k_user_end);
        std::uint64_t candidate = (cursor & ~k_stride_mask) | offset;
        if (candidate < cursor) {
            candidate += k_block_stride;
        }
        for (; budget > 0 && candidate + k_block_size <= end; candidate += k_block_stride) {
            ++compare_count;
            --budget;
            if (memcmp(reinterpret_cast<const void*>(candidate), sample.data(), k_block_size) ==
                    0 &&
                candidate != source_address && candidate != own_sample) {
                hits.push_back(candidate);
            }
        }
        const bool more = candidate + k_block_size <= end;
        cursor = budget == 0 && more ? candidate & ~k_stride_mask : region->end;
        if (budget == 0) {
            return false;
        }
    }
}

std::vector<AliasTarget> alias_scan_targets(std::span<const GeometryRollbackEntry> entries) {
    std::vector<AliasTarget> targets;
    targets.reserve(entries.size() * 2);
    for (const GeometryRollbackEntry& e : entries) {
        targets.push_back({e.vertex_data, e.saved_vertex_bytes});
        targets.push_back({e.meshlet_words, e.saved_meshlet_bytes});
    }
    return targets;
}

} // namespace quarn
