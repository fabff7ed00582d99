// The mod's `[mod]` settings at start-up: read through the `Registry` (each key as "mod." + key,
// from the framework's merged settings) into a fresh `ModState`.
//
// Keys are read once each, in a fixed order, so that the `Registry`'s warnings for bad booleans
// and integers come in that order; a bad value of any other key keeps its default silently.
#pragma once

#include <cstdint>

namespace quarn {
class Registry;
}

namespace sembla {

struct ModState;

// Reads every start key into `state` (made with its initial values): `enabled`, `base_slot`
// (the three slot counters), the placement keys, `rules` or the legacy rule, `native_mesh`, the
// facial keys, the body keys and `remember`.
void read_start_settings(quarn::Registry& registry, ModState& state);

// `base_slot` as the three counters take it: the overlay base and the next host slot limited to
// 63, the next built-in overlay slot as read.
void set_base_slot(ModState& state, std::uint64_t base_slot);

} // namespace sembla
