// The triangle order every installer uses before building meshlets: triangles sorted along a
// Morton (Z-order) curve through their centroids, so that meshlets come out spatially compact.
//
// Pure and total: a corner index past the positions counts as the origin, coordinates that are
// not numbers never move the bounds, and indices that make no whole triangle stay where they are.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quarn {

// Bits per axis of the Morton code (three axes in 63 bits).
inline constexpr std::uint32_t k_morton_axis_bits = 21;

// The 63-bit code of three 21-bit axis values: bit i of x at 3i, of y at 3i + 1, of z at 3i + 2.
std::uint64_t morton_code(std::uint32_t x, std::uint32_t y, std::uint32_t z);

// Reorders the whole triangles of `indices` (three per triangle) in place by the Morton code of
// their centroids, smallest first; equal codes keep their order. Per axis the centroid is
// quantised as (c - min) / max(max - min, 1e-6) * 2097151 over the positions' bounds, truncated
// (0 for a negative or NaN value) and kept to its low 21 bits.
void morton_order_triangles(std::span<const std::array<float, 3>> positions,
                            std::span<std::uint32_t> indices);

} // namespace quarn
