// Triangle-budget decimation by vertex clustering on a uniform grid.
//
// Vertices that fall into one grid cell, share a skinning group (the caller's group of their
// dominant joint) and a coarse texture-coordinate cell merge into one representative: the real
// vertex of the cluster nearest to the cluster's centroid, so weights, texture coordinates and
// colours stay exactly as authored. Collapsed triangles and triangles that land on the same three
// clusters as an earlier one are dropped. The cell size is searched by bisection (one grid at a
// sixth of the bounding-box diagonal, then 18 steps between that and 1/4096 of it) so that the
// result is as fine as the budget allows.
//
// Safe on any mesh: indices at or above the vertex count, attribute lists shorter than the
// positions, NaN and infinite coordinates and weights are all handled. Runs on the game thread,
// so each grid is tested in time linear in the vertex and triangle counts with little memory:
// a vertex's cell packed into 64 bits names its cluster (no table of clusters), collapsed
// triangles are picked out without branches, and only the others are hashed, in a table sized
// for the budget. Grids whose cells do not fit 64 bits, and the final grid, number their
// clusters in a hash table instead. The result is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Group of a vertex whose dominant joint is not in the caller's group table.
inline constexpr std::uint32_t k_no_joint_group = 0xFFFFFFFF;

// Returns `mesh` reduced to at most `max_triangles` triangles whenever one of the tested grids
// achieves it (else the result of the coarsest grid, which may exceed the budget). An exact copy
// when the mesh has no vertices or already fits. `joint_groups` holds one group number per skin
// joint; vertices of different groups never merge. The source is not changed. The output keeps
// the joint lists, materials and `y_up` of the source; each triangle keeps its material. A mesh
// of 2^31 vertices or more (far beyond what a 256 MiB file holds) is returned unchanged.
GlbMesh decimate_mesh(const GlbMesh& mesh, std::size_t max_triangles,
                      std::span<const std::uint32_t> joint_groups);

} // namespace quarn
