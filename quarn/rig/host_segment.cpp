/*
 * Writes one rig piece as a GLB and registers it at the counter's slot, moving the counter on once
 * the host has accepted.
 */
#include "quarn/rig/host_segment.hpp"

#include "quarn/rig/segment_glb.hpp"

namespace quarn {

Result<std::uint32_t> register_rig_segment(void* context, const GlbMesh& mesh,
                                           const RigSegmentMesh& piece) {
    auto& slots = *static_cast<HostSegmentSlots*>(context);
    const std::uint32_t slot = slots.counter;
    // Checked before the GLB is built, so a full table costs no work and no host call.
    if (slot >= k_scene3d_slot_count) {
        return std::unexpected(FrameworkError::refused("no free scene3d mesh slots remaining"));
    }
    const std::vector<std::uint8_t> glb = rig_segment_glb(mesh, piece);
    HostRenderer& renderer = slots.renderer != nullptr ? *slots.renderer : host_renderer();
    if (auto registered = scene3d_register_glb(renderer, slot, glb); !registered) {
        return std::unexpected(registered.error());
    }
    slots.counter = slot + 1;
    return slot;
}

} // namespace quarn
