#include "sembla/player_mesh.hpp"

namespace sembla {

MeshStepAnswer player_mesh_install_step(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
    return MeshStepAnswer::RunOverlayStep;
}

} // namespace sembla
