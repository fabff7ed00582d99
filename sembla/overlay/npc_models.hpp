// The NPC replacement models of the mesh upkeep: every file the `npc_glbs` setting names, with
// up to three detail levels and the baked texture of each, and the runtime texture sets the
// upkeep binds into the game.
//
// A model named "a.glb" has its full level in that file, its middle level in "a_mid.glb" and its
// low level in "a_low.glb"; only an exact lower-case ".glb" suffix is cut, so "x.vrm" looks for
// "x.vrm_mid.glb" and "A.GLB" for "A.GLB_mid.glb". A level's baked texture is its `.tex` side
// file (sembla/overlay/tex_file.hpp). Mesh files are read with the 256 MiB limit, parsed (safe on
// untrusted input) and given the automatic skin when they have none; a vertex's joint index at
// or past the mesh's joint count loses its weight. Home thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/ui/textures.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace sembla {

// One detail level: the mesh (skinned) and its baked texture, when the side file was good.
struct NpcModel {
    quarn::GlbMesh mesh;
    std::optional<BakedTexture> texture;
};

// How one entry of a `TextureSet` stands; `NoSet` in the normal entry marks the empty set.
enum class TextureEntryState : std::uint8_t { Absent = 0, Present = 1, NoSet = 2 };

struct TextureSetEntry {
    TextureEntryState state = TextureEntryState::Absent;
    quarn::TextureDict texture; // while Present
};

// The three runtime textures of one model level: the diffuse, a flat normal and a grey
// specular. A plain value: the dictionaries it names stay registered and are never released by
// the upkeep. Made empty (`NoSet` in the normal entry) and filled when the diffuse is made.
struct TextureSet {
    quarn::TextureDict diffuse;
    TextureSetEntry normal{TextureEntryState::NoSet, {}};
    TextureSetEntry specular;

    bool empty() const { return normal.state == TextureEntryState::NoSet; }
};

// One replacement model: its name exactly as `npc_glbs` wrote it, its levels (0 the full level,
// then `_mid` and `_low` as far as they loaded, so index 1 is whichever loaded first) and one
// texture set per level, all empty when made.
struct NpcModelLevels {
    std::string name;
    std::vector<NpcModel> levels;
    std::vector<TextureSet> texture_sets;
};

// The mesh of a model file's bytes as the upkeep uses it: parsed, every joint index at or past
// the joint count without weight, and the automatic skin on a mesh that has no weights.
std::expected<quarn::GlbMesh, quarn::GlbError>
prepare_npc_mesh(std::span<const std::uint8_t> bytes);

// The level in the file `name` names (resolved as the player's mesh files are): none when the
// file cannot be read (the read logs it) or parsed ("sembla: npc model <path>: <error>").
std::optional<NpcModel> load_npc_model(std::string_view name);

// A producer over a list of names: each call yields the next model whose full level loads,
// after "sembla: npc model <name>: <n> detail level(s)", skipping (with "sembla: npc model
// <name>: NOT FOUND") every name whose full level does not, whatever other levels exist; none
// once the list is used up.
struct NpcModelCursor {
    std::span<const std::string> names;
    std::size_t next = 0;
};
std::optional<NpcModelLevels> load_npc_model_levels(NpcModelCursor& cursor);

// A 4 x 4 texture of one colour (RGBA word, R in the lowest byte); none when the game does not
// take it.
std::optional<quarn::TextureDict> solid_texture_4x4(quarn::ServicesCell& textures,
                                                    std::string_view name, std::uint32_t colour);

// Opaque white, the flat normal (128, 128, 255, 255) and the grey specular (40, 40, 40, 255).
inline constexpr std::uint32_t k_white_colour = 0xFFFFFFFF;
inline constexpr std::uint32_t k_flat_normal_colour = 0xFFFF8080;
inline constexpr std::uint32_t k_grey_specular_colour = 0xFF282828;

// The set for one texture: the diffuse from `pixels` (opaque white without), then "<name>_n" and
// "<name>_s"; an empty set when the diffuse is not made, a missing entry for either of the others.
TextureSet make_texture_set(quarn::ServicesCell& textures, std::string_view name,
                            const BakedTexture* pixels);

} // namespace sembla
