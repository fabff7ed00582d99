// The GLB of one rig piece for a renderer that takes binary glTF: pure, no renderer call.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"

namespace quarn {

// The GLB of one piece: its local positions (bounds over the finite coordinates only), the
// source mesh's normals (0, 1, 0 where it has none) and colours (opaque white where it has
// none), the low 16 bits of the local indices, and the mesh's first material (factors clamped to
// 0..1, a non-finite one at its default; no material: white, metallic 0, roughness 0.6).
std::vector<std::uint8_t> rig_segment_glb(const GlbMesh& mesh, const RigSegmentMesh& piece);

} // namespace quarn
