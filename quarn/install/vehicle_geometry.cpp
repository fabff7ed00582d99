/*
 * Reduces the vertex bytes of a host geometry to a few facts: the extent of its positions and the
 * commonest value of a slot. Both readers take their bytes through one helper, which turns a bad
 * size, an overflowing address or an unreadable span into an empty vector, and they pass that on
 * as no result. Separately, a lookup matches a hash against a list of names. Nothing is kept
 * between calls.
 */
#include "quarn/install/vehicle_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/packed_position.hpp"
#include "quarn/mesh/bone_names.hpp"

namespace quarn {

namespace {

namespace vd = offsets::vertex_data;

constexpr std::uint64_t k_position_slot = 0;

// The bytes of slot `slot` over the host's n vertices, read in one guarded copy; empty when the
// slot has no size within `max_size` or the span is not readable.
std::vector<std::byte> slot_bytes(const HostGeometry& host, std::size_t slot,
                                  std::uint64_t max_size) {
    const std::uint64_t size = host.slot_sizes[slot];
    const std::uint64_t n = host.vertex_count;
    // With the size capped at 16 by the callers and the vertex count below the limit, the buffer
    // allocated next stays under 16 MiB even for a garbage snapshot.
    if (size == 0 || size > max_size || n == 0 || n >= k_vertex_count_limit) {
        return {};
    }
    std::vector<std::byte> bytes(n * size);
    std::uint64_t at = 0;
    if (__builtin_add_overflow(host.vertex_data, std::uint64_t{host.slot_offsets[slot]}, &at) ||
        !read_bytes_checked(at, bytes)) {
        return {};
    }
    return bytes;
}

} // namespace

std::optional<PositionBox> packed_position_bounds(const HostGeometry& host) {
    if ((host.slot_mask & 1) == 0 || host.slot_sizes[k_position_slot] != vd::k_position_size) {
        return std::nullopt;
    }
    const std::vector<std::byte> bytes = slot_bytes(host, k_position_slot, vd::k_position_size);
    if (bytes.empty()) {
        return std::nullopt;
    }
    // The axis order is cleared in a copy, so the snapshot keeps the host's own order for other
    // users.
    VertexHeader header = host.header;
    header[vd::k_axis_order] = 0; // stored order (A, B, C)
    PositionBox box;
    box.min.fill(INFINITY);
    box.max.fill(-INFINITY);
    bool any = false;
    for (std::size_t at = 0; at < bytes.size(); at += vd::k_position_size) {
        const Vec3 p = unpack_position(header, std::span<const std::byte, 8>(&bytes[at], 8));
        const float axes[3] = {p.x, p.y, p.z};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!std::isnan(axes[i])) {
                box.min[i] = std::min(box.min[i], axes[i]);
                box.max[i] = std::max(box.max[i], axes[i]);
                any = true;
            }
        }
    }
    // A box that took in no number would still hold its infinite start values, so none is returned
    // instead.
    if (!any) {
        return std::nullopt;
    }
    return box;
}

std::optional<DominantValue> dominant_slot_value(const HostGeometry& host, std::size_t slot) {
    if (slot >= k_slot_count) {
        return std::nullopt;
    }
    const std::vector<std::byte> bytes = slot_bytes(host, slot, 16);
    if (bytes.empty()) {
        return std::nullopt;
    }
    const std::size_t size = host.slot_sizes[slot];
    // The zeroed tail lets values shorter than 16 bytes be compared as whole arrays.
    std::vector<std::array<std::uint8_t, 16>> values(bytes.size() / size);
    for (std::size_t v = 0; v < values.size(); ++v) {
        std::memcpy(values[v].data(), &bytes[v * size], size);
    }
    // Sorted ascending as unsigned byte strings, so among equal counts the later run wins.
    std::sort(values.begin(), values.end());
    DominantValue best;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i]) {
            ++j;
        }
        ++best.distinct;
        // Accepting an equal count is what makes the larger value win: for the sorted values 1, 1,
        // 5, 5 the run of 5 replaces the run of 1, with count 2 and distinct 2.
        if (j - i >= best.count) {
            best.count = static_cast<std::uint32_t>(j - i);
            best.value = values[i];
        }
        i = j;
    }
    return best;
}

std::optional<std::string_view> name_for_hash(std::span<const std::string_view> names,
                                              std::uint32_t value) {
    for (const std::string_view name : names) {
        const std::uint32_t h = bone_tag_of(name);
        // A caller may hold a full 32-bit hash or just its low half; list order decides when
        // several names match.
        if (h == value || (h & 0xFFFF) == value) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace quarn
