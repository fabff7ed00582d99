// The player's mesh install step of the mod's tick: when the first rule is a mesh rule that
// targets the player, the rule's external mesh is built into the player's own drawable (and kept
// there while the player keeps that drawable); when that cannot be done the mesh is drawn by the
// overlay renderer instead, and the player is told why once per file.
//
// The rule followed is the first of the mod's rules, but only while the replace engine's first
// rule is not a game-model rule: the swap actions and the menu change the engine's rules alone,
// and a mesh rule left behind in the mod's list must not be built back into the new character.
//
// Home thread only, with the `ModState` borrowed by the tick.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/core/services.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "sembla/overlay/decoded_texture.hpp"

namespace sembla {

struct ModState;

// What the step tells the tick.
enum class MeshStepAnswer : std::uint8_t {
    RunOverlayStep, // the overlay and replace-engine step runs in this tick
    SkipOverlayStep // the player's built-in mesh is current (or a cutscene runs over it)
};

// Runs once per tick after the start delay.
MeshStepAnswer player_mesh_install_step(ModState& state, const quarn::Ctx& ctx);

// The installs' texture registrations through the runtime textures of `services`.
quarn::InstallTextureContext install_texture_context(quarn::ServicesCell& services);

// The mesh's embedded texture for an install: of the materials that carry a base-colour image,
// by triangle count (descending, then material index ascending), the first whose image decodes.
struct EmbeddedTexture {
    DecodedTexture texture;
    std::size_t material = 0;
    std::size_t triangles = 0;
};
std::optional<EmbeddedTexture> pick_embedded_texture(const quarn::GlbMesh& mesh);

} // namespace sembla
