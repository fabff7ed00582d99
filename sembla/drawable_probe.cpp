#include "sembla/drawable_probe.hpp"

namespace sembla {

void run_drawable_probe(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

} // namespace sembla
