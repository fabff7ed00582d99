#include "quarn/install/ped_dumps.hpp"

namespace quarn {

void dump_ped_drawables(std::uint64_t ped) {
    (void)ped;
}

} // namespace quarn
