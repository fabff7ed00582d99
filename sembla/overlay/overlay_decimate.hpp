// Reduction of large overlay meshes before the software rasteriser gets them, by vertex
// clustering on a grid that gets coarser pass by pass.
//
// Vertices in one grid cell merge into their average, unless they lie on different sides of a
// texture seam (a coarse cell of the wrapped texture coordinate), belong to different material
// parts, or face different ways (the signs of their normal's components). Triangles whose
// corners fall into fewer than three clusters are dropped; the others keep their winding and
// part. Runs on the game thread, before the slot is swapped into the table, in time linear in
// the vertex and triangle counts per pass.
//
// Safe on any slot: per-vertex lists of another length than the positions leave the slot as it
// is; triangles with an index at or past the vertex count are dropped; NaN and infinite
// coordinates fall into saturated cells.
#pragma once

#include <array>
#include <cstdint>

#include "sembla/overlay/overlay_slots.hpp"

namespace sembla {

// A slot with at most this many triangle indices is left alone.
inline constexpr std::size_t k_overlay_index_limit = 144002;
// The reduction stops after this many passes whatever the index count.
inline constexpr std::uint32_t k_max_decimation_passes = 6;

// The grids of one pass: cells per largest extent of the bounding box, and per unit of texture
// coordinate.
struct ClusterGrid {
    float position = 0;
    float texture = 0;
};

// The grids of pass 1..6: 192 and 32 at first, then 0.78 and 0.75 times the previous ones, but
// at least 48 and 8.
ClusterGrid decimation_grid(std::uint32_t pass);

// What a vertex is clustered by, compared field by field.
struct OverlayClusterKey {
    std::int32_t cell_x = 0, cell_y = 0, cell_z = 0;
    std::int16_t cell_u = 0, cell_v = 0; // both 0 when the slot has no textures
    std::uint16_t part = k_no_part;      // the part of the first triangle using the vertex
    std::uint8_t facing = 0;             // bit k set when normal component k is >= 0
    friend bool operator==(const OverlayClusterKey&, const OverlayClusterKey&) = default;
};

// The key of one vertex of `slot` in a pass with `grid`: cells of (coordinate - bounds_min)
// x grid / E, E the largest extent of the slot's bounds (each at least 1e-4), and of the wrapped
// texture coordinate x texture grid; conversions saturate, NaN gives 0.
OverlayClusterKey overlay_cluster_key(const OverlaySlot& slot, const ClusterGrid& grid,
                                      const std::array<float, 3>& position,
                                      const std::array<float, 2>& uv, std::uint16_t part,
                                      const std::array<float, 3>& normal);

// Reduces `slot` in place while it has more than 144002 indices, at most six passes; a pass that
// would leave fewer than 3 indices leaves the slot as it was before it. Materials, textures and
// bounds stay. Returns the number of passes that changed the slot.
std::uint32_t decimate_overlay_mesh(OverlaySlot& slot);

} // namespace sembla
