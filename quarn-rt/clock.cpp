/*
 * Reads the host's performance counter through two function cells and scales its ticks to
 * microseconds.
 */
#include "quarn-rt/clock.hpp"

#include "quarn-rt/host_link.hpp"

namespace quarn::rt {

std::uint64_t now_us() {
    const auto counter = cell_function<CounterFn>(QUARN_LINK.query_performance_counter);
    const auto frequency = cell_function<CounterFn>(QUARN_LINK.query_performance_frequency);
    if (counter == nullptr || frequency == nullptr) {
        return 0;
    }
    std::int64_t ticks = 0;
    std::int64_t per_second = 0;
    counter(&ticks);
    frequency(&per_second);
    if (per_second <= 0) {
        return 0;
    }
    // Multiplying first keeps the fraction: 15,000,000 ticks at 10,000,000 per second give
    // 1,500,000, not 1,000,000.
    const __int128 us = static_cast<__int128>(ticks) * 1'000'000 / per_second;
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

} // namespace quarn::rt
