/*
 * Makes small colour textures, binds an install's textures into the game's shader groups and later
 * puts the earlier ones back. Binding waits until the present dictionaries are registered, finds a
 * texture in each, then records what a slot held before asking the game to overwrite it. The
 * own-texture table links both halves: binding lists what the slots show afterwards, and restoring
 * touches a slot only while it still shows a listed texture. Game memory is checked for
 * readability before it is followed, since the game may rebuild or free these structures between
 * ticks.
 */
#include "quarn/install/install_textures.hpp"

#include <algorithm>
#include <array>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/own_textures.hpp"
#include "quarn/install/install_record.hpp"

namespace quarn {

namespace {

namespace o = offsets;

using SetGroupTextureFn = void(QUARN_WINAPI*)(std::uint64_t group, std::uint32_t hash,
                                              std::uint64_t texture);
using PutBackTextureFn = void(QUARN_WINAPI*)(std::uint64_t shader, std::uint16_t slot,
                                             std::uint8_t value, std::uint64_t texture,
                                             std::uint64_t extra);
using ReleaseBlockFn = void(QUARN_WINAPI*)(std::uint64_t block, std::uint64_t size);

constexpr std::uint64_t k_shader_readable = 64; // of a shader, before a put-back
constexpr std::uint64_t k_block_readable = 32;  // of its parameter block
// Reaches to the end of the two-byte shader count, the last field of the group that is read here.
constexpr std::uint64_t k_group_readable = o::shader_group::k_shader_count + 2;

// The shader address is the key an override is recorded under, while the parameter block is where
// its slots are read.
struct Shader {
    std::uint64_t shader = 0;
    std::uint64_t block = 0;
};

// The group's shaders whose address and parameter block are plausible; none when nothing may be
// bound into the group: its shader array or count does not read (the game's set walks that
// array), it has no shader, or more than can all be remembered.
std::optional<std::vector<Shader>> group_shaders(std::uint64_t group) {
    const std::optional<std::uint64_t> array = read_ptr_checked(group + o::shader_group::k_shaders);
    const std::optional<std::uint16_t> count =
        read_value_checked<std::uint16_t>(group + o::shader_group::k_shader_count);
    // The count is widened before the multiplication, and the whole pointer array is checked once
    // here so that the loop below stays inside readable memory.
    if (!array || !count || *count == 0 || !is_readable(*array, std::uint64_t{*count} * 8)) {
        return std::nullopt;
    }
    // A group over the limit is refused whole, because the game's set works on the group and would
    // also change shaders with no record to undo them.
    if (*count > k_bound_shaders_max) {
        rt::debug_log("native_mesh: shader group {:#x} has {} shaders; nothing bound", group,
                      *count);
        return std::nullopt;
    }
    std::vector<Shader> out;
    for (std::uint16_t i = 0; i < *count; ++i) {
        const std::optional<std::uint64_t> shader = read_ptr_checked(*array + i * 8ull);
        const std::optional<std::uint64_t> block =
            shader ? read_ptr_checked(*shader + o::shader::k_parameter_block) : std::nullopt;
        // A shader that does not read is left out without failing the group, so the result can be
        // an empty list, which is not the same as nullopt.
        if (block) {
            out.push_back({*shader, *block});
        }
    }
    return out;
}

// Shader and slot together identify an override. The first record for a slot therefore stays, and
// it holds the texture from before the first bind.
bool recorded(std::span<const TextureOverride> overrides, std::uint64_t shader,
              std::uint16_t slot) {
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& e) { return e.shader == shader && e.slot == slot; });
}

// Binds each (hash, texture) pair into the group: records what the slots held where that is not
// one of the mod's textures, asks the game to set them, and lists what the slots hold then.
std::size_t bind_pairs(std::uint64_t group, std::span<const std::uint32_t> hashes,
                       std::span<const std::uint64_t> textures,
                       std::vector<TextureOverride>& overrides) {
    const auto set = game_function<SetGroupTextureFn>(o::shader::k_fn_set_group_texture);
    if (hashes.empty() || set == nullptr || !is_plausible_pointer(group, 4)) {
        return 0;
    }
    const std::optional<std::vector<Shader>> shaders = group_shaders(group);
    if (!shaders) {
        return 0;
    }
    // Counts the given textures that still need a table entry. With two textures of which one is
    // already listed, one free entry is enough; a new texture given twice counts twice, which only
    // makes the test stricter.
    const std::size_t unlisted = static_cast<std::size_t>(std::count_if(
        textures.begin(), textures.end(), [](std::uint64_t t) { return !is_own_texture(t); }));
    // Without room in the table a bound texture could not be recognised later, and the restore
    // would skip its slot, so nothing is set at all.
    if (k_own_texture_slots - own_texture_count() < unlisted) {
        rt::debug_log("native_mesh: the own-texture table is full; nothing bound");
        return 0;
    }
    std::size_t count = 0;
    // This pass has to run before the set calls, which replace the very values it saves.
    for (const Shader& s : *shaders) {
        for (const std::uint32_t hash : hashes) {
            const std::optional<std::uint16_t> slot = shader_param_slot(s.shader, hash);
            if (!slot || recorded(overrides, s.shader, *slot)) {
                continue;
            }
            const std::uint64_t current = bound_texture(s.block, *slot);
            // A slot already showing a listed texture gets no record, or the undo would bring back
            // one of the mod's textures as if it were the game's. An empty slot is recorded, with
            // 0 as its earlier texture.
            if (current == 0 || !is_own_texture(current)) {
                overrides.push_back({s.shader, current, 0, hash, *slot, 0});
                ++count;
            }
        }
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        set(group, hashes[i], textures[i]);
    }
    // Reads the slots back after the set and lists what they really hold, including slots recorded
    // by an earlier bind, because the restore compares against exactly these values.
    for (const Shader& s : *shaders) {
        for (const std::uint32_t hash : hashes) {
            if (const std::optional<std::uint16_t> slot = shader_param_slot(s.shader, hash)) {
                remember_own_texture(bound_texture(s.block, *slot));
            }
        }
    }
    // Counts new records and not slots set, so binding again over slots that are already recorded
    // returns 0.
    return count;
}

bool group_readable(std::uint64_t group) {
    return is_plausible_pointer(group, 4) && is_readable(group, k_group_readable) &&
           group_shaders(group).has_value();
}

} // namespace

// Column x shows palette entry x, repeated down all rows, and columns past the end of the palette
// take `beyond`. With 3 entries, columns 0 to 2 are palette colours and the rest are `beyond`.
std::vector<std::uint8_t> palette_texture_pixels(std::span<const std::uint32_t> palette,
                                                 std::uint32_t beyond) {
    std::vector<std::uint8_t> pixels(4ull * k_palette_texture_width * k_palette_texture_height);
    for (std::size_t y = 0; y < k_palette_texture_height; ++y) {
        for (std::size_t x = 0; x < k_palette_texture_width; ++x) {
            const std::uint32_t c = x < palette.size() ? palette[x] : beyond;
            for (std::size_t b = 0; b < 4; ++b) {
                // The low byte goes first: 0x44332211 is stored as 11 22 33 44.
                pixels[4 * (y * k_palette_texture_width + x) + b] =
                    static_cast<std::uint8_t>(c >> (8 * b));
            }
        }
    }
    return pixels;
}

std::optional<std::int32_t> install_solid_texture(const InstallTextureContext& context,
                                                  std::string_view name, std::uint32_t colour) {
    if (context.create == nullptr) {
        return std::nullopt;
    }
    constexpr std::size_t k_pixels = k_solid_texture_size * k_solid_texture_size;
    std::array<std::uint8_t, k_pixels * 4> pixels{};
    for (std::size_t p = 0; p < k_pixels; ++p) {
        for (std::size_t c = 0; c < 4; ++c) {
            pixels[p * 4 + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        }
    }
    // The pixels live on this stack frame, so the callback has to copy whatever it keeps beyond
    // the call.
    return context.create(context.owner, name, k_solid_texture_size, k_solid_texture_size, pixels);
}

// The kind is compared as well as the entry's presence, so an id that belongs to another sort of
// asset does not count as registered.
bool binding_registered(std::int32_t id) {
    const std::optional<AssetEntry> entry = asset_entry(id);
    return entry && entry->kind == o::texture_store::k_asset_kind;
}

// Goes from the id to its asset entry, from the masked entry value to the store slot, and from
// there to the dictionary, returning the first texture pointer that reads. Any step that fails
// gives nullopt.
std::optional<std::uint64_t> dictionary_texture(std::int32_t id) {
    namespace td = o::texture_dictionary;
    const std::optional<AssetEntry> entry = asset_entry(id);
    if (!entry || entry->kind != o::texture_store::k_asset_kind) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> dictionary =
        store_slot_entry(entry->value & o::texture_store::k_slot_mask);
    if (!dictionary || !is_plausible_pointer(*dictionary, 4)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> hashes = read_ptr8_checked(*dictionary + td::k_hashes);
    const std::optional<std::uint64_t> textures = read_ptr8_checked(*dictionary + td::k_textures);
    const std::optional<std::uint16_t> hash_count =
        read_value_checked<std::uint16_t>(*dictionary + td::k_hash_count);
    const std::optional<std::uint16_t> texture_count =
        read_value_checked<std::uint16_t>(*dictionary + td::k_texture_count);
    if (!hashes || !textures || !hash_count || !texture_count) {
        return std::nullopt;
    }
    // The smaller of the two counts keeps the index inside both arrays should they disagree.
    const std::uint16_t count = std::min(*hash_count, *texture_count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (const std::optional<std::uint64_t> t = read_ptr_checked(*textures + i * 8ull)) {
            return t;
        }
    }
    return std::nullopt;
}

// Position in `set` picks the parameter: 0 diffuse, 1 normal, 2 specular. End stops the scan, so
// Present, End, Present binds the diffuse alone; an entry that is neither End nor usable is passed
// over and its slot keeps what it has.
std::size_t bind_shader_group_textures(std::uint64_t group, std::span<const TextureSetEntry> set,
                                       std::vector<TextureOverride>& overrides) {
    constexpr std::array<std::uint32_t, 3> k_hashes = {
        o::shader::k_diffuse_hash, o::shader::k_normal_hash, o::shader::k_specular_hash};
    std::vector<std::uint32_t> hashes;
    std::vector<std::uint64_t> textures;
    for (std::size_t i = 0; i < set.size() && i < k_hashes.size(); ++i) {
        if (set[i].state == TextureState::End) {
            break;
        }
        if (set[i].state == TextureState::Present && is_plausible_pointer(set[i].texture, 4)) {
            hashes.push_back(k_hashes[i]);
            textures.push_back(set[i].texture);
        }
    }
    return bind_pairs(group, hashes, textures, overrides);
}

std::size_t bind_shader_param_texture(std::uint64_t group, std::span<const std::uint32_t> hashes,
                                      std::uint64_t texture,
                                      std::vector<TextureOverride>& overrides) {
    if (!is_plausible_pointer(texture, 4)) {
        return 0;
    }
    // Repeats the one texture per hash, since the two lists are walked by the same index.
    const std::vector<std::uint64_t> textures(hashes.size(), texture);
    return bind_pairs(group, hashes, textures, overrides);
}

// Meant to be called again each tick until `textures_bound` leaves 0. Only the wait for
// registration leaves it at 0; success and the cases that give up both set it to 1, which ends the
// attempts.
void bind_install_textures(MeshInstallRecord& record) {
    if (record.textures_bound != 0) {
        return;
    }
    InstallBinding& diffuse = record.textures[0];
    if (!diffuse.present) {
        record.textures_bound = 1;
        return;
    }
    // Waits for the normal and specular dictionaries too, as there is no second pass that could
    // add a late one.
    for (const InstallBinding& b : record.textures) {
        if (b.present && !binding_registered(b.id)) {
            return; // not registered yet: a later tick tries again
        }
    }
    // Ticks may have passed since the install wrote its data, so this is asked right before the
    // record's shader groups are used.
    if (!install_still_in_place(record)) {
        rt::debug_log("native_mesh: the mesh is no longer in place; its textures are not bound");
        record.textures_bound = 1;
        return;
    }
    // The diffuse is required, whereas a normal or specular texture that cannot be found is merely
    // left out below.
    const std::optional<std::uint64_t> diffuse_texture = dictionary_texture(diffuse.id);
    if (!diffuse_texture) {
        record.textures_bound = 1;
        return;
    }
    std::array<TextureSetEntry, 3> set{};
    for (std::size_t i = 0; i < set.size(); ++i) {
        InstallBinding& b = record.textures[i];
        const std::optional<std::uint64_t> t =
            i == 0 ? diffuse_texture : (b.present ? dictionary_texture(b.id) : std::nullopt);
        if (t) {
            set[i] = {TextureState::Present, *t};
            b.texture = *t;
        }
    }
    // The extra diffuse parameter is not among the three of the set, so it gets the same diffuse
    // texture through a call of its own.
    const std::array<std::uint32_t, 1> extra = {o::shader::k_extra_diffuse_hash};
    std::size_t slots = 0;
    for (const std::uint64_t group : record.shader_groups) {
        // One unreadable group does not stop the others, but it is not tried again, because the
        // record is marked as bound after the loop.
        if (!group_readable(group)) {
            rt::debug_log("native_mesh: shader group {:#x} is not bound", group);
            continue;
        }
        slots += bind_shader_group_textures(group, set, record.overrides);
        slots += bind_shader_param_texture(group, extra, *diffuse_texture, record.overrides);
    }
    rt::debug_log("native_mesh: bound DiffuseTex={:#x} across {} shader slots", *diffuse_texture,
                  slots);
    record.textures_bound = 1;
}

// Looks at what the slots hold now and not at the records, so it shows whether a bind is still in
// effect. One match in any shader of any group is enough.
bool shader_groups_draw(std::span<const std::uint64_t> groups, std::uint64_t texture) {
    constexpr std::array<std::uint32_t, 4> k_hashes = {
        o::shader::k_diffuse_hash, o::shader::k_normal_hash, o::shader::k_specular_hash,
        o::shader::k_extra_diffuse_hash};
    // Zero is refused first, or an empty slot would pass for a match.
    if (texture == 0) {
        return false;
    }
    for (const std::uint64_t group : groups) {
        const std::optional<std::vector<Shader>> shaders =
            is_plausible_pointer(group, 4) ? group_shaders(group) : std::nullopt;
        for (const Shader& s : shaders.value_or(std::vector<Shader>{})) {
            for (const std::uint32_t hash : k_hashes) {
                const std::optional<std::uint16_t> slot = shader_param_slot(s.shader, hash);
                if (slot && bound_texture(s.block, *slot) == texture) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Repeats the whole walk from shader to block to slot array to slot, since the record may be older
// than the shader's present memory. A result of nullopt means the slot could not be reached.
std::optional<std::uint64_t> override_slot_texture(const TextureOverride& e) {
    if (!is_readable(e.shader, k_shader_readable)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> block =
        read_u64_checked(e.shader + o::shader::k_parameter_block);
    if (!block || !is_readable(*block, k_block_readable)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> slots =
        read_ptr_checked(*block + o::parameter_block::k_slots);
    // Slot 3 lies three slot sizes into the array. Without an array the address stays 0 and the
    // next test returns before using it.
    const std::uint64_t at = slots ? *slots + e.slot * o::parameter_block::k_slot_size : 0;
    if (!slots || !is_readable(at, o::parameter_block::k_slot_size)) {
        return std::nullopt;
    }
    return bound_texture(*block, e.slot);
}

// Returns how many slots were put back. The records are left untouched for the caller to drop.
std::size_t restore_texture_overrides(std::span<const TextureOverride> overrides) {
    const auto put_back = game_function<PutBackTextureFn>(o::shader::k_fn_put_back_texture);
    const auto release = game_function<ReleaseBlockFn>(o::shader::k_fn_release_block);
    // Without the put-back function nothing can be undone, while a missing release function only
    // means that the extra block is not released.
    if (put_back == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    for (const TextureOverride& e : overrides) {
        const std::optional<std::uint64_t> current = override_slot_texture(e);
        if (!current || !is_own_texture(*current)) {
            continue; // the game rebuilt the shader, or another override won
        }
        put_back(e.shader, e.slot, e.value, e.previous, e.extra);
        ++count;
        // The release comes second because the put-back call is still handed this block.
        if (is_plausible_pointer(e.extra, 4) && release != nullptr) {
            release(e.extra, o::shader::k_released_block_size);
        }
    }
    return count;
}

} // namespace quarn
