// Applying the mod's settings file while the game runs: the tick's settings poll hands every
// changed, valid UTF-8 file text here.
//
// Not built yet: until it is, an application changes nothing (the values of start-up stay), and
// the first poll's re-application of the saved swap has no swap to apply.
#pragma once

#include <string_view>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// Applies `text` (the file's bytes, valid UTF-8) to the state, borrowed by the tick; on the
// process's first poll (`first_poll`) the saved swap loaded at start then wins over the file's
// rules. Never fails.
void apply_polled_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text,
                           bool first_poll);

} // namespace sembla
