// Avatar rigs for overlay meshes: a mesh rule's file cut into rigid bone pieces (quarn/rig/
// avatar_rig.hpp) so that its overlay follows the character's skeleton instead of standing in
// its bind pose.
//
// The pieces go to the renderer the whole mesh went to: the host's 3D renderer (each piece a GLB
// in the next scene3d slot, and the rig's axes gizmo after them while a slot is free) or the
// built-in overlay (each piece a slot beside the whole mesh's, sharing its textures). One rig is
// kept per (file, scale), so rules naming the same file share it. A rig that cannot be built
// leaves the mesh whole; it never fails the rule. Game thread only, with the `ModState` borrowed
// exclusively.
#pragma once

#include <string_view>

#include "quarn/game/replace.hpp"
#include "sembla/rules.hpp"

namespace sembla {

struct ModState;

// `entry` with its rig index set when a rig was built or found for `file`; otherwise unchanged.
// With the options' game-skeleton flag the rig goes to the built-in overlay while it is in use,
// else to the host renderer; without it only a built-in overlay mesh that is not rigid gets one.
// Sets the state's rig-built flag after every attempt; a failure logs "sembla: '{file}' can't
// follow the skeleton ({error}); it is drawn in its bind pose".
quarn::OverlayEntry register_overlay_rig(ModState& state, std::string_view file,
                                         const GlbOptions& options, quarn::OverlayEntry entry);

} // namespace sembla
