// Holding the game's own controls back for one frame, while the pad chord or a menu is in use, so
// that the buttons and keys the player uses there do nothing in the game.
//
// Two steps: when the build's two input functions carry the bytes this build expects, the game's
// input object is held through them; then each of 144 control actions is switched off for this
// frame through the game's control-disable command. The expected bytes are not known for the one
// supported build, so the first step stays off there; tests hand in their own.
// Home thread, or the game thread that runs the driver's input phases.
#pragma once

#include <span>

#include "quarn/game/build_signature.hpp"

namespace quarn {

// Both steps, with `signatures` (the input object's function, then the hold function) compared
// once into `check`: an empty list or a signature without bytes keeps the first step off.
void hold_back_game_controls(std::span<const CodeSignature> signatures, BuildCheck& check);

// The same with this build's signatures, compared once per process.
void hold_back_game_controls();

// Forgets this build's comparison. For test programs, which change the game image between cases.
void forget_control_hold_check();

} // namespace quarn
