// Rig pieces on the host renderer: each piece becomes a GLB of its own (rig_glb_writer.hpp),
// registered in the next free scene3d slot.
#pragma once

#include <cstdint>

#include "quarn/error.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/host_renderer.hpp"

namespace quarn {

// The context of `register_rig_segment`.
struct HostSegmentSlots {
    std::uint32_t counter = 0;        // the caller's working copy of the scene3d slot counter
    HostRenderer* renderer = nullptr; // null: the process-wide cells
};

// A `RigSegmentCallback` over a `HostSegmentSlots`: registers the piece's GLB at the counter's
// slot and advances the counter. `Refused` "no free scene3d mesh slots remaining" above slot 63;
// the host bridge's errors as they are (the counter then stays).
Result<std::uint32_t> register_rig_segment(void* slots, const GlbMesh& mesh,
                                           const RigSegmentMesh& piece);

} // namespace quarn
