#include "sembla/saved_swap.hpp"

namespace sembla {

void load_start_swap(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

} // namespace sembla
