// Where the game-interface modules write their log lines: the runtime's log.
#pragma once

#include <string_view>

namespace quarn {

// Writes one line to the log (not gated by the debug flag).
void game_log_line(std::string_view line);

} // namespace quarn
