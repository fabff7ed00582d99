// Copy nearest NPC: the player's character becomes the nearest pedestrian, in that pedestrian's
// clothes, and the copy is kept as the saved swap.
//
// Home thread only; borrows the `ModState` for the call and the `Services` only around the store.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

class ModStateHandle;

// Peds farther than this are not copied, in metres.
inline constexpr float k_copy_nearest_radius_m = 30.0f;

// The nearest ped within 30 m (not the player; on equal distances the first the game lists)
// becomes the replacement of the player's character: Jason, or Lucia when playing as anyone
// else, or whichever of the two the current rule names alone. It wears the ped's clothes, or its
// model's default outfit when they cannot be read. The rule runs at once and is saved (source
// "copy_nearest"); a failed save is logged and told, the copy stays. Nobody near: "No nearby NPC
// found within 30m" and nothing changes.
//
// `NotInGame` without a live player; the player's and the chosen ped's read errors as they come;
// otherwise the notification's outcome (`NotInGame` when the game has no notification object).
quarn::Result<> copy_nearest_npc(const quarn::Ctx& ctx, const ModStateHandle& handle);

} // namespace sembla
