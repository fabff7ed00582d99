// The replace engine's outlets (quarn/game/replace.hpp) over the host renderer bridge and the
// rig list: what the mod, and the framework's test mod, hand to the engine they make.
//
// Submit and clear go to the host renderer's exports, each looked up once in the renderer's
// cells; the rig count is the registry's length. A rig is posed on a ped's skeleton by the pose
// composer (bone_rig.hpp); a rig index beyond the registry appends nothing, and the engine
// places the whole mesh. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quarn/game/replace.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/host_renderer.hpp"

namespace quarn {

class HostRendererOutlets final : public ReplaceOutlets {
public:
    // `rigs` may be null (no rig); both must outlive the outlets.
    HostRendererOutlets(HostRenderer& renderer, RigRegistry* rigs)
        : renderer_(renderer), rigs_(rigs) {}

    bool submit(const Scene3dView& view, std::span<const Scene3dInstance> instances) override;
    void clear() override;
    std::size_t rig_count() const override;
    std::size_t compose_rig_pose(std::uint32_t rig, std::vector<Scene3dInstance>& list,
                                 const PedRef& ped) override;

private:
    HostRenderer& renderer_;
    RigRegistry* rigs_;
};

// Outlets over the process-wide renderer cells.
std::unique_ptr<ReplaceOutlets> host_renderer_outlets(RigRegistry* rigs = nullptr);

} // namespace quarn
