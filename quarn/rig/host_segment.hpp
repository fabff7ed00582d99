// Rig pieces on the host renderer: each piece becomes a GLB of its own (rig_glb_writer.hpp),
// registered in the next free scene3d slot.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/glb/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/host_renderer.hpp"

namespace quarn {

// The context of `register_rig_segment`.
struct HostSegmentSlots {
    std::uint32_t counter = 0;        // the caller's working copy of the scene3d slot counter
    HostRenderer* renderer = nullptr; // null: the process-wide cells
};

// The GLB of one piece: its local positions (bounds over the finite coordinates only), the
// source mesh's normals (0, 1, 0 where it has none) and colours (opaque white where it has
// none), the low 16 bits of the local indices, and the mesh's first material (factors clamped to
// 0..1, a non-finite one at its default; no material: white, metallic 0, roughness 0.6).
std::vector<std::uint8_t> rig_segment_glb(const GlbMesh& mesh, const RigSegmentMesh& piece);

// A `RigSegmentCallback` over a `HostSegmentSlots`: registers the piece's GLB at the counter's
// slot and advances the counter. `Refused` "no free scene3d mesh slots remaining" above slot 63;
// the host bridge's errors as they are (the counter then stays).
Result<std::uint32_t> register_rig_segment(void* slots, const GlbMesh& mesh,
                                           const RigSegmentMesh& piece);

} // namespace quarn
