#include "sembla/overlay/debug_camera.hpp"

namespace sembla {

void debug_camera_tick(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

} // namespace sembla
