// Install textures: the runtime textures an in-game mesh install draws with, bound into every
// shader of the install's shader groups, with each replaced shader texture remembered so that
// the undo can put the game's own back.
//
// The bind is deferred: an install only makes the texture dictionaries and keeps them in its
// record; a later tick binds them once the game has registered them (`bind_install_textures`).
// Every texture the mod puts into a shader is listed in the process-wide own-texture table
// (quarn/game/own_textures.hpp), which tells a repeated bind and the restore the mod's textures
// from the game's; a texture leaves the table when its dictionary is released.
//
// Game memory is read through the guarded readers only: every shader, parameter block and slot
// is tested (plausible, aligned, readable) before it is read, and a failed test skips that
// shader, slot or entry. The game is asked to set textures only on a group whose shader array
// reads (its set walks that array) with 1 to 512 shaders (every one of which is then
// remembered), and only while the own-texture table has room for what is bound. Home thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

struct MeshInstallRecord;

// The texture context: makes and releases runtime texture dictionaries. The runtime textures
// fill it; a test fills it with its own.
struct InstallTextureContext {
    void* owner = nullptr;
    // Registers a `width` x `height` RGBA dictionary `name`: its binding id, or none.
    std::optional<std::int32_t> (*create)(void* owner, std::string_view name, std::uint32_t width,
                                          std::uint32_t height,
                                          std::span<const std::uint8_t> pixels) = nullptr;
    // Releases binding `id` through the game; false when it could not be released.
    bool (*release)(void* owner, std::int32_t id) = nullptr;
};

// One shader texture slot an install replaced. 32 bytes, the mod's own record.
struct TextureOverride {
    std::uint64_t shader = 0;   // 0x00
    std::uint64_t previous = 0; // 0x08 the texture that was there (may be 0)
    std::uint64_t extra = 0;    // 0x10 a block the put-back hands over (0 for ours)
    std::uint32_t hash = 0;     // 0x18 the parameter's name hash
    std::uint16_t slot = 0;     // 0x1C its slot in the shader's parameter block
    std::uint8_t value = 0;     // 0x1E handed back to the game on restore
    friend constexpr bool operator==(const TextureOverride&, const TextureOverride&) = default;
};
static_assert(sizeof(TextureOverride) == 32);

// An entry of the texture set handed to `bind_shader_group_textures`.
enum class TextureState : std::uint32_t { Absent = 0, Present = 1, End = 2 };
struct TextureSetEntry {
    TextureState state = TextureState::Absent;
    std::uint64_t texture = 0;
};

// Shaders of one group that are visited, recorded and remembered at most: what a drawable's
// probe accepts. A larger group gets nothing bound.
inline constexpr std::size_t k_bound_shaders_max = 512;
// The solid textures are 4 x 4 pixels.
inline constexpr std::uint32_t k_solid_texture_size = 4;

// The palette texture of a mesh without an image: 256 x 2 RGBA pixels whose two rows both hold
// the palette's colours in order and `beyond` past the palette's end (at most 256 are used).
inline constexpr std::uint32_t k_palette_texture_width = 256;
inline constexpr std::uint32_t k_palette_texture_height = 2;
std::vector<std::uint8_t> palette_texture_pixels(std::span<const std::uint32_t> palette,
                                                 std::uint32_t beyond);

// A 4 x 4 texture of one RGBA colour (R in the lowest byte) named `name`: its binding id.
std::optional<std::int32_t> install_solid_texture(const InstallTextureContext& context,
                                                  std::string_view name, std::uint32_t colour);

// The first plausible, 4-aligned texture of the runtime dictionary of binding `id`: the asset
// entry must be a texture dictionary (kind 9), its store slot plausible, its hash and texture
// arrays plausible and 8-aligned with counts above 0.
std::optional<std::uint64_t> dictionary_texture(std::int32_t id);
// True when binding `id`'s asset entry is a texture dictionary.
bool binding_registered(std::int32_t id);

// Binds the present textures of `set` (diffuse, normal, specular; an End entry stops the list)
// into the group by their parameter hashes. Every slot whose texture is not one of the mod's own
// is recorded in `overrides` (once per shader and slot); answers how many were recorded.
std::size_t bind_shader_group_textures(std::uint64_t group, std::span<const TextureSetEntry> set,
                                       std::vector<TextureOverride>& overrides);
// Binds `texture` under each of `hashes` into the group, recording like the group bind.
std::size_t bind_shader_param_texture(std::uint64_t group, std::span<const std::uint32_t> hashes,
                                      std::uint64_t texture,
                                      std::vector<TextureOverride>& overrides);

// Binds the record's textures once (its textures-bound flag). Leaves the flag clear while a
// binding is not registered yet, so that a later tick tries again; sets it without binding when
// the install is no longer in place.
void bind_install_textures(MeshInstallRecord& record);

// Puts each override's previous texture back, in list order, where the slot still holds one of
// the mod's textures; answers how many it put back.
std::size_t restore_texture_overrides(std::span<const TextureOverride> overrides);

// True when a shader of one of the groups (at most 512 each) binds `texture` under the
// diffuse, normal, specular or extra diffuse parameter.
bool shader_groups_draw(std::span<const std::uint64_t> groups, std::uint64_t texture);

// The texture in an override's slot now, through the same tests the restore makes; none when
// the shader, its block or the slot does not read.
std::optional<std::uint64_t> override_slot_texture(const TextureOverride& entry);

} // namespace quarn
