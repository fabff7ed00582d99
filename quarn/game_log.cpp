#include "quarn/game_log.hpp"

namespace quarn {

void game_log_line(std::string_view line) {
    (void)line; // the runtime's log takes it once it is linked in
}

} // namespace quarn
