// Hiding a drawable by zeroing its 16 bytes of render bucket masks (drawable + 0x80), and
// putting them back: the one rule of the hide test (vehicle_tick) and the `hide_abs` action.
//
// The save list holds each drawable once, with the bytes the game had there before the mod's
// first zeroing: a second hide of the same drawable changes nothing, so the put-back never lands
// the mod's own zeros. Only writable memory is touched. The put-back goes newest first and
// writes a drawable's bytes only while all 16 are still zero: a drawable the game freed or
// rewrote since is left as it is now. Home thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

enum class HideOutcome : std::uint8_t {
    Hidden,       // saved and zeroed
    AlreadySaved, // the list already holds this drawable: nothing written
    Unreadable,   // the 16 bytes cannot be read: nothing written
    NotWritable,  // readable but not writable: nothing written
};
std::string_view hide_outcome_text(HideOutcome outcome);

struct HideResult {
    HideOutcome outcome = HideOutcome::Unreadable;
    std::array<std::uint8_t, 16> saved{}; // the bytes found, for `Hidden`
};

// Zeroes the render bucket masks of `drawable` and appends what they held to `saves`, by the
// rule above. The caller has already tested that the address is a drawable.
HideResult hide_render_buckets(std::vector<SavedBounds>& saves, std::uint64_t drawable);

// Writes every saved entry back, newest first, only while its 16 bytes still read as zero and
// are writable; empties the list either way. Answers how many were written.
std::size_t put_back_render_buckets(std::vector<SavedBounds>& saves);

// The 16 bytes an entry saved, in memory order.
std::array<std::uint8_t, 16> saved_bucket_bytes(const SavedBounds& save);

} // namespace sembla
