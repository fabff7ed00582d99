/*
 * Sorts triangles so that neighbours in the list tend to be neighbours in space.
 * morton_order_triangles finds the bounds of the positions, scales each centroid to three integers
 * within them and interleaves their bits into one key per triangle. The keys are radix sorted
 * together with the original triangle numbers, and the index list is then rewritten in that order
 * from a copy. The work takes linear time, and the corners within a triangle keep their order.
 */
#include "quarn/mesh/triangle_order.hpp"

#include <vector>

namespace quarn {

namespace {

constexpr float k_axis_top = 2097151.0f; // 2^21 - 1
// Stands in for the size of a flat axis, so that the division by the extent is never by zero.
constexpr float k_extent_min = 1e-6f;
constexpr std::uint64_t k_axis_mask = (1u << k_morton_axis_bits) - 1;
// A float this large is a multiple of 2^21: its low 21 bits are 0.
constexpr float k_no_low_bits = 0x1p44f;
// Radix sort of the codes: 11 bits a pass, six passes cover 63 bits.
constexpr std::uint32_t k_radix_bits = 11;
constexpr std::size_t k_radix_buckets = std::size_t{1} << k_radix_bits;
constexpr std::uint32_t k_radix_passes = 6;

// Spreads the low 21 bits of v to every third bit.
inline std::uint64_t spread(std::uint64_t v) {
    v &= k_axis_mask;
    v = (v | v << 32) & 0x001F00000000FFFFull;
    v = (v | v << 16) & 0x001F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

std::uint32_t axis_value(float q) {
    // Sorted out before the conversion, because casting a negative, NaN or oversized float to an
    // integer is undefined or meaningless here. Anything left is below 2^44 and fits 64 bits.
    if (!(q > 0.0f) || q >= k_no_low_bits) {
        return 0; // negative, NaN, or without low bits
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(q) & k_axis_mask);
}

struct Keyed {
    std::uint64_t code;
    std::uint32_t triangle;
};

inline std::uint64_t interleave(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The shifts put the axes on separate bits, so the ORs cannot collide: x = 3, y = 0, z = 1
    // gives 9 | 4 = 13.
    return spread(x) | spread(y) << 1 | spread(z) << 2;
}

std::size_t digit(std::uint64_t code, std::uint32_t pass) {
    return code >> (pass * k_radix_bits) & (k_radix_buckets - 1);
}

// Stable LSD radix sort by code, every pass's histogram counted in one read of the items; a pass
// in which every code has the same digit is skipped.
void sort_by_code(std::vector<Keyed>& items) {
    // The items must not be empty, since front() is read below; the caller returns early for fewer
    // than two triangles. Reordering does not change how often a digit occurs, so the counts stay
    // valid for all passes.
    std::vector<std::uint32_t> counts(k_radix_passes * k_radix_buckets, 0);
    for (const Keyed& k : items) {
        for (std::uint32_t pass = 0; pass < k_radix_passes; ++pass) {
            ++counts[pass * k_radix_buckets + digit(k.code, pass)];
        }
    }
    std::vector<Keyed> other(items.size());
    for (std::uint32_t pass = 0; pass < k_radix_passes; ++pass) {
        std::uint32_t* bucket = counts.data() + pass * k_radix_buckets;
        if (bucket[digit(items.front().code, pass)] == items.size()) {
            continue;
        }
        // Turns counts into start positions: counts of 2, 0, 3 become 0, 2, 2.
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < k_radix_buckets; ++b) {
            const std::uint32_t here = bucket[b];
            bucket[b] = sum;
            sum += here;
        }
        // Reading forwards and filling each bucket upwards keeps equal digits in their order,
        // which later passes rely on to preserve the work of earlier ones.
        for (const Keyed& k : items) {
            other[bucket[digit(k.code, pass)]++] = k;
        }
        // The swap leaves the newest order in items, so the result ends up there however many
        // passes were skipped.
        items.swap(other);
    }
}

} // namespace

std::uint64_t morton_code(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return interleave(x, y, z);
}

void morton_order_triangles(std::span<const std::array<float, 3>> positions,
                            std::span<std::uint32_t> indices) {
    const std::size_t triangles = indices.size() / 3;
    if (triangles < 2) {
        return;
    }
    std::array<float, 3> lo{};
    std::array<float, 3> hi{};
    bool seen[3] = {false, false, false};
    for (const std::array<float, 3>& p : positions) {
        for (std::size_t k = 0; k < 3; ++k) {
            // Comparisons a NaN fails: it never enters the bounds.
            if (p[k] == p[k] && (!seen[k] || p[k] < lo[k])) {
                lo[k] = p[k];
            }
            if (p[k] == p[k] && (!seen[k] || p[k] > hi[k])) {
                hi[k] = p[k];
            }
            // Has to follow both comparisons: the first number on an axis must set lo and hi
            // alike. An axis with nothing but NaN keeps 0 for both.
            seen[k] = seen[k] || p[k] == p[k];
        }
    }
    std::array<float, 3> extent{};
    for (std::size_t k = 0; k < 3; ++k) {
        const float e = hi[k] - lo[k];
        extent[k] = e > k_extent_min ? e : k_extent_min;
    }
    std::vector<Keyed> items(triangles);
    constexpr std::array<float, 3> k_origin = {0, 0, 0};
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::array<float, 3>* corner[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint32_t v = indices[3 * t + c];
            // The origin replaces a bad corner for the sort key alone; the index itself is moved
            // along unchanged.
            corner[c] = v < positions.size() ? &positions[v] : &k_origin;
        }
        std::uint32_t q[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const float sum = (*corner[0])[k] + (*corner[1])[k] + (*corner[2])[k];
            // With bounds of 0 to 10, a centroid at 5 gives 0.5 * 2097151 = 1048575.5, truncated
            // to 1048575.
            q[k] = axis_value((sum / 3.0f - lo[k]) / extent[k] * k_axis_top);
        }
        items[t] = {interleave(q[0], q[1], q[2]), static_cast<std::uint32_t>(t)};
    }
    sort_by_code(items);
    // The triangles are written back in place, so the sources must come from a copy or they could
    // be overwritten before they are read.
    const std::vector<std::uint32_t> before(indices.begin(), indices.begin() + 3 * triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        for (std::size_t c = 0; c < 3; ++c) {
            indices[3 * t + c] = before[3 * std::size_t{items[t].triangle} + c];
        }
    }
}

} // namespace quarn
