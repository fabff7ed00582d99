// The saved swap: the one rule the mod keeps in its store (`swap.*` keys) so that it comes back
// when the game starts, and its adoption from the sibling swap mod's store.
//
// `load_start_swap` is the start hook's part of it (the one-time migration of old saves, then
// loading the own or the sibling's saved swap and making it the state's rule). The store side is
// not built yet: until then it loads nothing and leaves the state's rules from the settings.
// Home thread only.
#pragma once

#include <optional>
#include <string>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// The saved swap as read from a store: each text absent when its key is.
struct SavedSwap {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> clothing_kind;
    std::optional<std::string> clothing_val;
    std::optional<std::string> source;
    bool enabled = false;
};

// The start hook's saved-swap steps, with the state borrowed by the hook: the migration stamp,
// then, when `remember` is on, the saved swap (own store, else the sibling's) becomes `mod_rules`,
// `enabled_at_start` and `saved_swap`. Not built yet: changes nothing.
void load_start_swap(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
