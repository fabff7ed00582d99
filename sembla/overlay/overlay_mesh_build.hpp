// The built-in overlay's mesh slots made from external meshes: a whole parsed mesh normalised
// into a slot, and one piece of an avatar rig made into a slot of its own beside it.
//
// A whole mesh is centred on its vertical axis, stands on height 0 and, unless it is between
// 0.25 and 8 units tall, is brought to 1.75 units; its lists are made to keep the slot's
// invariants (one normal, texture coordinate and colour per position, every index below the
// position count) whatever the source holds, and a mesh above 144,002 indices is reduced.
//
// Pure functions, no log and no shared state: the registration (overlay_registration.hpp) reads
// the file and stores the slot, the frame tool only draws it. Safe on any `GlbMesh` and any rig
// piece: lists of any lengths, indices of any value and non-finite numbers give a slot or an
// error, never a read out of range.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "quarn/error.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "sembla/overlay/overlay_slots.hpp"
#include "sembla/overlay/overlay_textures.hpp"

namespace sembla {

// A mesh between these heights keeps its size; a taller or shorter one is brought to 1.75.
inline constexpr float k_min_kept_height = 0.25f;
inline constexpr float k_max_kept_height = 8.0f;
inline constexpr float k_normalised_height = 1.75f;
// A mesh no taller than this is flat and keeps its size.
inline constexpr float k_flat_height = 0.0001f;

// The scale of a mesh `height` units tall.
float overlay_mesh_scale(float height);

// A whole mesh's slot and what its textures cost.
struct BuiltOverlaySlot {
    OverlaySlot slot;
    std::uint32_t decode_attempts = 0;
    std::uint32_t reduction_passes = 0;
};

// The geometry of a whole mesh's slot, without materials, textures or reduction: positions
// placed, per-vertex lists made whole, triangles kept. `NoTriangles` as `build_overlay_slot`.
std::expected<OverlaySlot, quarn::GlbError> normalise_overlay_mesh(const quarn::GlbMesh& mesh);

// The slot of a whole mesh: `normalise_overlay_mesh`, the materials and their textures
// (overlay_textures.hpp), then the reduction. `NoTriangles` when it has no vertex, fewer than 3
// indices, no vertex with three finite coordinates, or no triangle left once those with two equal
// corners or a corner at or past the vertex count are dropped. `decoder` null means
// `decode_texture`.
std::expected<BuiltOverlaySlot, quarn::GlbError>
build_overlay_slot(const quarn::GlbMesh& mesh, TextureDecoder decoder = nullptr);

// Parses a whole file and builds its slot: the glTF reader's error, or the build's.
std::expected<BuiltOverlaySlot, quarn::GlbError>
load_overlay_slot(std::span<const std::uint8_t> file, TextureDecoder decoder = nullptr);

// The slot of one rig piece of `mesh`, whose whole-mesh slot is `whole`: the piece's positions
// as the rig made them, the source vertices' normals, texture coordinates and colours, the
// source triangles' materials as part ids, and the whole slot's materials and shared textures;
// reduced as a whole mesh is. `InvalidArgument` "a rig segment could not be built" for a piece
// without a vertex, with 2 indices or fewer, or whose lists disagree (a local index at or past
// its vertex count, a source vertex past the mesh's, lists of different lengths).
quarn::Result<OverlaySlot> build_segment_slot(const quarn::GlbMesh& mesh,
                                              const quarn::RigSegmentMesh& piece,
                                              const OverlaySlot& whole);

} // namespace sembla
