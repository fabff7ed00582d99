#include "sembla/body_shape.hpp"

namespace sembla {

void body_shape_step(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

} // namespace sembla
