/*
 * Forwards the replace engine's calls to the host renderer bridge and the rig registry, holding no
 * state beyond a reference to the one and a pointer to the other.
 */
#include "quarn/rig/replace_outlets.hpp"

#include "quarn/rig/bone_rig.hpp"

namespace quarn {

bool HostRendererOutlets::submit(const Scene3dView& view,
                                 std::span<const Scene3dInstance> instances) {
    return scene3d_submit(renderer_, view, instances);
}

void HostRendererOutlets::clear() {
    scene3d_clear(renderer_);
}

std::size_t HostRendererOutlets::rig_count() const {
    return rigs_ == nullptr ? 0 : rigs_->size();
}

std::size_t HostRendererOutlets::compose_rig_pose(std::uint32_t rig,
                                                  std::vector<Scene3dInstance>& list,
                                                  const PedRef& ped) {
    // Covers both a missing registry and an index past its end; the list is left as it was.
    if (rigs_ == nullptr || rig >= rigs_->size()) {
        return 0;
    }
    // Qualified because the member of the same name hides the free function.
    return quarn::compose_rig_pose((*rigs_)[rig], list, ped);
}

std::unique_ptr<ReplaceOutlets> host_renderer_outlets(RigRegistry* rigs) {
    return std::make_unique<HostRendererOutlets>(host_renderer(), rigs);
}

} // namespace quarn
