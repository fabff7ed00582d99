/*
 * Forwards an hour to the game's own time function, which is looked up in the game image on each
 * call.
 */
#include "quarn/game/game_clock.hpp"

#include <algorithm>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {
namespace {

using SetTimeFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t, std::uint32_t, std::uint32_t);

} // namespace

bool set_clock_hour(std::uint32_t hour) {
    const auto set_time = game_function<SetTimeFn>(offsets::game_clock::k_fn_set_time);
    if (set_time == nullptr) {
        return false;
    }
    // Hours past the last one are clamped, not refused: 30 sets the clock to 23 and still returns
    // true.
    set_time(std::min(hour, offsets::game_clock::k_last_hour), 0, 0);
    return true;
}

} // namespace quarn
