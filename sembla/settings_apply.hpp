// Applying the mod's settings file while the game runs: the tick's settings poll hands every
// changed, valid UTF-8 file text here, and the file's `[mod]` keys then replace what start-up
// (or the last application) set.
//
// One application rebuilds everything the file describes from the file alone: the placement
// options start from their defaults, the rule list is built anew (the `rules` key, else the
// legacy single rule), and the replace engine gets the new rules. Keys that only some
// applications carry (`enabled`, `native_mesh`, the facial and body keys) leave their value
// alone when absent. A bad value falls back silently; nothing here fails. The only outputs are
// one log line and one notification.
//
// Home thread only, inside the tick with the `ModState` borrowed.
#pragma once

#include <string_view>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// Applies the settings `text` (valid UTF-8) to the state.
void apply_mod_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text);

// The poll's application: `apply_mod_settings`, then, on the process's first poll
// (`first_poll`), the saved swap loaded at start (when there is one) replaces the file's rules
// with its own rule and enabled flag, so that a remembered swap wins over the file.
void apply_polled_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text,
                           bool first_poll);

} // namespace sembla
