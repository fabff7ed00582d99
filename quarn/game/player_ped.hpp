// Switching the player onto another ped: the game's player switch command, the swap onto a new
// ped of a chosen model beside the player, and the test that the player's own ped is still
// there to go back to.
//
// The own-ped and swap-ped records live in the game state (quarn/game/game_records.hpp); they are
// held for writing only around their own updates. Home thread only.
#pragma once

#include <cstdint>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"

namespace quarn {

// Makes `ped` the player through the game's switch command. `Refused` "the player switch" when
// the game answers 0 or the player ped is not this ped afterwards.
Result<> player_switch(const PedRef& ped);

// Switches the player onto a new ped of `model`, made 1.5 m to the player's side. The first
// switch keeps the player's own ped (moved to that side spot); a switch from an earlier swap
// ped removes that ped. `NotInGame` without a player; `Refused` "get out of the vehicle first";
// the errors of creation and of the switch (the new ped is removed again then).
Result<> switch_player_ped(GameStateCell state, std::uint64_t now, std::uint64_t model);

// True when the own-ped record is present and that ped is alive with its generation.
bool original_ped_alive(GameStateCell state);

} // namespace quarn
