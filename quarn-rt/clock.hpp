// The one clock of the program: the host's performance counter in microseconds. Every
// millisecond time is `now_us() / 1000`.
#pragma once

#include <cstdint>

namespace quarn::rt {

// Counter x 1,000,000 / frequency through the link record's two counter cells, in 128 bits so
// that a high-frequency counter cannot overflow; 0 when a cell is missing or the frequency is 0
// or below.
std::uint64_t now_us();

} // namespace quarn::rt
