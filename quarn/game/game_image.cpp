/*
 * Turns build offsets into addresses in the running game, asking the host link for the base at
 * every call.
 */
#include "quarn/game/game_image.hpp"

#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"

namespace quarn {

std::uint64_t game_image_base() {
    return quarn::rt::link_ready() ? QUARN_LINK.image_base : 0;
}

std::uint64_t game_address(std::uint64_t offset) {
    const std::uint64_t base = game_image_base();
    return base == 0 ? 0 : base + offset;
}

} // namespace quarn
