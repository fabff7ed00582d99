/*
 * Tests address ranges against the process's memory map and copies bytes once the range has
 * passed. Plain arithmetic on the bounds comes first and costs no query; then the regions under
 * the range are walked one by one. The checked readers and writers build on those two steps and
 * add alignment rules for the address, the value read, or both. RegionWalkReader skips the walk
 * for reads inside the region it last accepted.
 */
#include "quarn/game/guarded_memory.hpp"

#include "quarn-rt/win32.hpp"

namespace quarn {

namespace {

// Matters for empty ranges only: length 0 at 0x10000 ends below this and is refused, while length
// 0 at 0x10001 passes.
constexpr std::uint64_t k_range_end_min = k_user_min + 1;

// The end of [address, address + length), or none when the sum wraps or leaves the user range.
std::optional<std::uint64_t> user_range_end(std::uint64_t address, std::uint64_t length) {
    if (!is_user_address(address)) {
        return std::nullopt;
    }
    std::uint64_t end = 0;
    // Without this test, 0x7FFFFFFEFFFF plus a length of 2^64 - 1 would wrap to 0x7FFFFFFEFFFE and
    // look like a valid end.
    if (__builtin_add_overflow(address, length, &end)) {
        return std::nullopt;
    }
    // The end is exclusive and may equal k_user_end: 8 bytes at 0x7FFFFFFEFFF8 pass, 9 do not.
    if (end < k_range_end_min || end > k_user_end) {
        return std::nullopt;
    }
    return end;
}

// Walks the regions of [address, end) and asks each one for `mask`.
bool regions_allow(std::uint64_t address, std::uint64_t end, std::uint32_t mask) {
    std::uint64_t p = address;
    // An empty range never enters the loop and is allowed without a query.
    while (p < end) {
        const quarn::rt::MemProbe region = quarn::rt::query_memory(p);
        if (region.state != quarn::rt::k_probe_committed) {
            return false; // not committed, or the probe cannot run
        }
        // The guard bit is set beside an ordinary protection such as read-write, so the mask alone
        // would let a guard page through, and touching one raises an exception.
        if ((region.protect & k_guard_protection) != 0 ||
            (region.protect & k_readable_protection) == 0 || (region.protect & mask) == 0) {
            return false;
        }
        std::uint64_t next = 0;
        if (__builtin_add_overflow(region.base, region.size, &next)) {
            // An end that wraps counts as the top of the address space, which lies past any
            // accepted range and so finishes the walk.
            next = UINT64_MAX;
        }
        // A region that does not reach past p would loop for ever.
        if (next <= p) {
            return false;
        }
        p = next;
    }
    return true;
}

// Has no alignment rule of its own; callers add theirs. The byte copy makes odd addresses valid to
// read.
std::optional<std::uint64_t> read_word64(std::uint64_t address) {
    if (!is_readable(address, 8)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), 8);
    return value;
}

} // namespace

bool is_readable(std::uint64_t address, std::uint64_t length) {
    // Needed because the region walk would accept an empty range.
    if (length == 0) {
        return false;
    }
    const std::optional<std::uint64_t> end = user_range_end(address, length);
    return end && regions_allow(address, *end, k_readable_protection);
}

bool is_writable(std::uint64_t address, std::uint64_t length) {
    const std::optional<std::uint64_t> end = user_range_end(address, length);
    return end && regions_allow(address, *end, k_writable_protection);
}

std::optional<std::uint64_t> read_ptr_checked(std::uint64_t address) {
    const std::optional<std::uint64_t> value = read_word64(address);
    // Tests the value, not the address it came from. A stored 0x10004 passes here but fails the
    // 8-byte form below.
    if (!value || !is_plausible_pointer(*value, 4)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> read_ptr8_checked(std::uint64_t address) {
    const std::optional<std::uint64_t> value = read_word64(address);
    if (!value || !is_plausible_pointer(*value, 8)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> read_u16_checked(std::uint64_t address) {
    // The alignment test runs first, so a misaligned address is refused without a query.
    if (!is_plausible_pointer(address, 4) || !is_readable(address, 2)) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), 2);
    return value;
}

std::optional<std::uint32_t> read_u32_checked(std::uint64_t address) {
    if (!is_plausible_pointer(address, 4) || !is_readable(address, 4)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), 4);
    return value;
}

std::optional<std::uint64_t> read_u64_checked(std::uint64_t address) {
    if (!is_plausible_pointer(address, 4)) {
        return std::nullopt;
    }
    return read_word64(address);
}

bool read_bytes_checked(std::uint64_t address, std::span<std::byte> out) {
    // One test covers the whole range before the first byte is copied, so a refusal leaves `out`
    // as it was. An empty span is refused here too.
    if (!is_readable(address, out.size())) {
        return false;
    }
    const auto* source = reinterpret_cast<const std::byte*>(address);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = source[i];
    }
    return true;
}

bool write_bytes_checked(std::uint64_t address, std::span<const std::byte> bytes) {
    // Empty input needs its own test because is_writable accepts a length of 0.
    if (bytes.empty() || !is_writable(address, bytes.size())) {
        return false;
    }
    auto* target = reinterpret_cast<std::byte*>(address);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        target[i] = bytes[i];
    }
    return true;
}

namespace mesh {

std::optional<std::uint64_t> read_ptr_checked(std::uint64_t address) {
    if (!is_plausible_pointer(address, 4)) {
        return std::nullopt;
    }
    // The qualified name reaches the outer reader; unqualified, this function would call itself.
    return quarn::read_ptr_checked(address);
}

} // namespace mesh

bool RegionWalkReader::read(std::uint64_t address, std::span<std::byte> out) {
    if (out.empty()) {
        return false;
    }
    const std::optional<std::uint64_t> end = user_range_end(address, out.size());
    if (!end) {
        return false;
    }
    // Both bounds start at 0, so the first read always falls outside and queries the map.
    if (address < base_ || *end > end_) {
        ++queries_;
        const quarn::rt::MemProbe region = quarn::rt::query_memory(address);
        const bool readable = region.state == quarn::rt::k_probe_committed &&
                              (region.protect & k_guard_protection) == 0 &&
                              (region.protect & k_readable_protection) != 0;
        std::uint64_t region_end = 0;
        // The region must really contain the address. On failure the bounds kept from an earlier
        // read stay in force.
        if (!readable || __builtin_add_overflow(region.base, region.size, &region_end) ||
            address < region.base || region_end <= address) {
            return false;
        }
        base_ = region.base;
        end_ = region_end;
        // The range starts in the new region but runs past it. With a region end of 0x20000, 24
        // bytes at 0x1FFF0 end at 0x20008 and take the full walk.
        if (*end > end_) {
            return read_bytes_checked(address, out); // across regions: every one is tested
        }
    }
    // The whole range lies inside the remembered region here. Its protection is not asked again,
    // which is why a reader must not outlive its walk.
    const auto* source = reinterpret_cast<const std::byte*>(address);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = source[i];
    }
    return true;
}

std::optional<std::uint32_t> RegionWalkReader::u32(std::uint64_t address) {
    std::uint32_t value = 0;
    if (!is_plausible_pointer(address, 4) ||
        !read(address, std::as_writable_bytes(std::span(&value, 1)))) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> RegionWalkReader::u64(std::uint64_t address) {
    std::uint64_t value = 0;
    // Four-byte alignment is enough even for 8 bytes, as in read_u64_checked.
    if (!is_plausible_pointer(address, 4) ||
        !read(address, std::as_writable_bytes(std::span(&value, 1)))) {
        return std::nullopt;
    }
    return value;
}

} // namespace quarn
