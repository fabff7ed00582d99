// Setting the game's time of day.
#pragma once

#include <cstdint>

namespace quarn {

// Sets the clock to `hour` (at most 23) : 00 : 00 through the game's time function; false
// (nothing done) without a game image.
bool set_clock_hour(std::uint32_t hour);

} // namespace quarn
