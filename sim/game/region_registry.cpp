/*
 * Models the address space as a map of non-overlapping runs, keyed by start address, each with its
 * end, allocation base, state and protection. An allocation begins as one reserved run; changes to
 * part of it split the runs at the borders and rewrite the pieces between, and a release erases
 * them all. Split runs are not joined again, so a query merges equal neighbours as it reads. The
 * operations hold the mutex throughout, while split_at, covered and set_range take no lock and
 * rely on their caller's.
 */
#include "sim/game/region_registry.hpp"

#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace {

std::uint64_t page_down(std::uint64_t address) {
    return address & ~(k_page_size - 1);
}

// With 4 KiB pages 0x1001 goes up to 0x2000, while an address already on a border stays. The mask
// needs a page size that is a power of two.
std::uint64_t page_up(std::uint64_t address) {
    return (address + k_page_size - 1) & ~(k_page_size - 1);
}

} // namespace

bool RegionRegistry::reserve(std::uint64_t base, std::uint64_t size,
                             std::uint32_t allocation_protect, std::uint32_t type) {
    std::lock_guard lock(mutex_);
    const std::uint64_t start = page_down(base);
    // Rounding base + size, not size alone, takes in each page touched: 0x1000 bytes at 0x1800
    // cover 0x1000 to 0x3000.
    const std::uint64_t end = page_up(base + size);
    // Size 0 needs its own test, since an unaligned base would still round out to one page. The
    // second test also catches a sum that wrapped.
    if (size == 0 || end <= start) {
        return false;
    }
    // As runs never overlap, two neighbours settle it: the first run from start on must not begin
    // before end, and the one before must not reach past start.
    auto next = runs_.lower_bound(start);
    if (next != runs_.end() && next->first < end) {
        return false;
    }
    if (next != runs_.begin() && std::prev(next)->second.end > start) {
        return false;
    }
    runs_[start] = {end, start, allocation_protect, k_mem_reserve, 0, type};
    return true;
}

// Makes `at` a border if it lies inside a run; on an existing border or in free space nothing
// changes.
void RegionRegistry::split_at(std::uint64_t at) {
    auto it = runs_.upper_bound(at);
    if (it == runs_.begin()) {
        return;
    }
    --it;
    if (it->first < at && it->second.end > at) {
        // Copied before the end is cut, so the tail keeps the old end and the allocation base.
        Run tail = it->second;
        it->second.end = at;
        runs_[at] = tail;
    }
}

bool RegionRegistry::covered(std::uint64_t base, std::uint64_t end, bool committed_only) const {
    // Hops from the end of one run to the next; a gap shows when the run before p has already
    // ended.
    std::uint64_t p = base;
    while (p < end) {
        auto it = runs_.upper_bound(p);
        if (it == runs_.begin()) {
            return false;
        }
        --it;
        if (it->second.end <= p || (committed_only && it->second.state != k_mem_commit)) {
            return false;
        }
        p = it->second.end;
    }
    return true;
}

// The range must be covered already. The first split then guarantees a run that starts at base,
// which the find below relies on.
void RegionRegistry::set_range(std::uint64_t base, std::uint64_t end, std::uint32_t state,
                               std::uint32_t protection) {
    split_at(base);
    split_at(end);
    for (auto it = runs_.find(base); it != runs_.end() && it->first < end; ++it) {
        it->second.state = state;
        it->second.protect = protection;
    }
}

std::optional<std::uint32_t> RegionRegistry::commit(std::uint64_t base, std::uint64_t size,
                                                    std::uint32_t protection) {
    std::lock_guard lock(mutex_);
    const std::uint64_t start = page_down(base);
    const std::uint64_t end = page_up(base + size);
    if (end <= start || !covered(start, end, false)) {
        return std::nullopt;
    }
    // The first page's old protection, read before set_range overwrites it; 0 if that page was
    // only reserved.
    const std::uint32_t old = std::prev(runs_.upper_bound(start))->second.protect;
    set_range(start, end, k_mem_commit, protection);
    return old;
}

std::optional<std::uint32_t> RegionRegistry::protect(std::uint64_t base, std::uint64_t size,
                                                     std::uint32_t protection) {
    std::lock_guard lock(mutex_);
    const std::uint64_t start = page_down(base);
    const std::uint64_t end = page_up(base + size);
    // Unlike commit, this wants each page committed already.
    if (end <= start || !covered(start, end, true)) {
        return std::nullopt;
    }
    const std::uint32_t old = std::prev(runs_.upper_bound(start))->second.protect;
    set_range(start, end, k_mem_commit, protection);
    return old;
}

bool RegionRegistry::decommit(std::uint64_t base, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    const std::uint64_t start = page_down(base);
    const std::uint64_t end = page_up(base + size);
    if (end <= start || !covered(start, end, false)) {
        return false;
    }
    // The pages stay part of their allocation and can be committed again.
    set_range(start, end, k_mem_reserve, 0);
    return true;
}

std::uint64_t RegionRegistry::release(std::uint64_t allocation_base) {
    std::lock_guard lock(mutex_);
    std::uint64_t end = 0;
    // Only the exact allocation base finds a run; another address gives 0. The base is compared at
    // each step because another allocation may follow without a gap.
    for (auto it = runs_.find(allocation_base);
         it != runs_.end() && it->second.allocation_base == allocation_base;) {
        end = it->second.end;
        it = runs_.erase(it);
    }
    return end == 0 ? 0 : end - allocation_base;
}

MemoryBasicInformation RegionRegistry::query(std::uint64_t address) const {
    std::lock_guard lock(mutex_);
    MemoryBasicInformation info{};
    const std::uint64_t page = page_down(address);
    info.base_address = page;
    auto it = runs_.upper_bound(page);
    if (it != runs_.begin() && std::prev(it)->second.end > page) {
        auto run = std::prev(it);
        const Run& first = run->second;
        std::uint64_t end = first.end;
        // Later runs of the same allocation with the same attributes join the answer.
        for (auto next = std::next(run); next != runs_.end() && next->first == end; ++next) {
            const Run& r = next->second;
            if (r.allocation_base != first.allocation_base || r.state != first.state ||
                r.protect != first.protect) {
                break;
            }
            end = r.end;
        }
        info.allocation_base = first.allocation_base;
        info.allocation_protect = first.allocation_protect;
        // Counted from the queried page, not the run's start: in a run from 0x10000 to 0x14000,
        // address 0x12345 gives 0x2000.
        info.region_size = end - page;
        info.state = first.state;
        info.protect = first.state == k_mem_commit ? first.protect : 0;
        info.type = first.type;
        return info;
    }
    // A free region reaches up to the next run, or to the end of user space behind the last one.
    const std::uint64_t next = it == runs_.end() ? k_user_space_end : it->first;
    info.region_size = next > page ? next - page : 0;
    info.state = k_mem_free;
    info.protect = k_page_noaccess;
    return info;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
RegionRegistry::allocation_of(std::uint64_t address) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.upper_bound(address);
    if (it == runs_.begin() || std::prev(it)->second.end <= address) {
        return std::nullopt;
    }
    // The address may lie in any piece, so the walk restarts at the base to measure the whole
    // allocation.
    const std::uint64_t base = std::prev(it)->second.allocation_base;
    std::uint64_t end = 0;
    for (auto r = runs_.find(base); r != runs_.end() && r->second.allocation_base == base; ++r) {
        end = r->second.end;
    }
    return std::make_pair(base, end - base);
}

} // namespace quarn::sim
