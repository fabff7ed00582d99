#include "quarn/game_image.hpp"

#include "quarn-rt/host_link.hpp"

namespace quarn {

std::uint64_t game_image_base() {
    const quarn::rt::HostLink& link = QUARN_LINK;
    for (int i = 0; i < 8; ++i) {
        if (link.magic[i] != quarn::rt::k_link_magic[i]) {
            return 0;
        }
    }
    if (link.filled == 0) {
        return 0;
    }
    return link.image_base;
}

std::uint64_t game_address(std::uint64_t offset) {
    const std::uint64_t base = game_image_base();
    return base == 0 ? 0 : base + offset;
}

} // namespace quarn
