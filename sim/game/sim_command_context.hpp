// The game's native-command context as the simulated commands see it: the argument and result
// slots a command reads and writes.
#pragma once

#include <cstdint>

namespace quarn::sim {

struct SimCommandContext {
    std::uint64_t* args;
    std::uint64_t* results;
    std::uint32_t arg_count;
    std::uint32_t result_count;
};

} // namespace quarn::sim
