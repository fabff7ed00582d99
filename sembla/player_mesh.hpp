// The player's mesh install step of the mod's tick: when the first rule is a mesh rule that
// targets the player, the rule's external mesh is built into the player's own drawable (and kept
// there while the player keeps that drawable); when that cannot be done the mesh is drawn by the
// overlay renderer instead.
//
// Not built yet: until it is, the step installs nothing and always lets the tick's overlay and
// replace-engine step run. Home thread only, with the `ModState` borrowed by the tick.
#pragma once

#include <cstdint>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// What the step tells the tick.
enum class MeshStepAnswer : std::uint8_t {
    RunOverlayStep, // the overlay and replace-engine step runs in this tick
    SkipOverlayStep // the player's built-in mesh is current (or a cutscene runs over it)
};

// Runs once per tick after the start delay.
MeshStepAnswer player_mesh_install_step(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
