#include "sembla/overlay/fragment_hook.hpp"

namespace sembla {

void remove_fragment_draw_hook() {}

} // namespace sembla
