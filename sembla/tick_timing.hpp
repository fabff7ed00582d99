// The mod tick's clock: every countdown is a 32-bit float of seconds that steps by exactly 1/60
// per tick, whatever the real frame time.
#pragma once

namespace sembla {

inline constexpr float k_tick_step = 1.0f / 60.0f;

// Counts `timer` down by one tick; true when it ran out (at or below 0), and then it starts
// again at `period`.
inline bool countdown(float& timer, float period) {
    timer -= k_tick_step;
    if (timer > 0) {
        return false;
    }
    timer = period;
    return true;
}

} // namespace sembla
