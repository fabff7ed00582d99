/*
 * Turns the baked texture file into a texture dictionary and points the shaders of the replaced
 * drawables at it. load_vehicle_texture reads the file, adjusts its pixels and keeps the
 * dictionary in VehicleState. bind_vehicle_textures runs every tick and does nothing until that
 * dictionary yields a texture, then binds it on the drawables that have no entry in
 * vehicle_textured. That entry both marks a drawable as done and holds the overrides to undo,
 * while a switched shader index is saved apart in vehicle_shader_saves. restore_vehicle_changes
 * empties both lists, after which a drawable can be bound afresh.
 */
#include "sembla/overlay/vehicle_textures.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/ui/textures.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
using quarn::rt::format;
using quarn::rt::log;

constexpr std::uint32_t k_diffuse = o::shader::k_diffuse_hash;
// Shaders of a group the diffuse search visits at most (what a drawable's probe accepts).
constexpr std::uint32_t k_group_shaders_max = 512;

// "[c8e8c282, d7c38241]".
std::string hash_list(std::span<const std::uint32_t> hashes) {
    std::string out = "[";
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        out += format(i == 0 ? "{:08x}" : ", {:08x}", hashes[i]);
    }
    return out + "]";
}

// A shader that can't be read counts as having no diffuse slot.
bool has_diffuse(std::uint64_t drawable, std::uint32_t index) {
    const std::optional<quarn::DrawableShader> s = quarn::drawable_shader(drawable, index);
    return s && quarn::shader_param_slot(s->shader, k_diffuse).has_value();
}

// Reads model 0, geometry 0 of LOD 0, the same geometry ensure_diffuse_shader switches. Empty when
// the LOD pointer can't be read or the LOD has no models.
std::optional<std::uint16_t> first_geometry_shader(std::uint64_t drawable) {
    const std::optional<std::uint64_t> lod0 =
        quarn::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> models = quarn::read_models(*lod0);
    if (models.empty()) {
        return std::nullopt;
    }
    return quarn::geometry_shader_index(models[0], 0);
}

// Gives the first geometry a shader with a diffuse slot when its own has none.
void ensure_diffuse_shader(VehicleState& v, std::uint64_t d) {
    const std::optional<std::uint16_t> own = first_geometry_shader(d);
    // An own index that can't be read is treated like a shader without a diffuse slot, and the
    // search goes on.
    if (own && has_diffuse(d, *own)) {
        return;
    }
    const std::optional<std::uint64_t> group =
        quarn::read_ptr_checked(d + o::drawable::k_shader_group);
    const std::optional<std::uint16_t> count =
        group ? quarn::read_value_checked<std::uint16_t>(*group + o::shader_group::k_shader_count)
              : std::nullopt;
    // A count that can't be read becomes 0 and ends the search at once. The cap keeps a garbage
    // count such as 65,535 to 512 probes, and keeps j within the 16 bits it is cast to.
    const std::uint32_t n = std::min<std::uint32_t>(count.value_or(0), k_group_shaders_max);
    for (std::uint32_t j = 0; j < n; ++j) {
        if (!has_diffuse(d, j)) {
            continue;
        }
        const auto index = static_cast<std::uint16_t>(j);
        // The save is recorded only when the index was really written, so the restore has no entry
        // for a switch that did not happen.
        if (const std::optional<std::uint16_t> previous =
                quarn::set_geometry_shader_index(d, 0, 0, index)) {
            v.vehicle_shader_saves.push_back({d, 0, 0, *previous, index});
        }
        // Only the first shader with a diffuse slot is tried, even if the write failed.
        return;
    }
}

// The texture parameters of shader k of the drawable, less the kept ones.
std::optional<std::vector<std::uint32_t>> shader_samplers(const VehicleState& v, std::uint64_t d,
                                                          std::uint16_t k) {
    const std::optional<quarn::DrawableShader> s = quarn::drawable_shader(d, k);
    if (!s) {
        return std::nullopt;
    }
    namespace sp = o::shader_parameters;
    // A count that can't be read gives an empty list, not an absent one: the caller then still
    // binds, with no hashes.
    const std::uint8_t count =
        quarn::read_value_checked<std::uint8_t>(s->parameters + sp::k_count).value_or(0);
    std::vector<std::uint32_t> hashes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<std::uint32_t> h =
            quarn::shader_param_hash(s->parameters + sp::k_entries, i);
        // A parameter is left out when its hash can't be read or stands in veh_tex_keep, so it
        // keeps its own texture.
        if (h &&
            std::find(v.veh_tex_keep.begin(), v.veh_tex_keep.end(), *h) == v.veh_tex_keep.end()) {
            hashes.push_back(*h);
        }
    }
    return hashes;
}

void bind_one(VehicleState& v, std::uint64_t d, std::uint64_t texture, bool debug) {
    ensure_diffuse_shader(v, d);
    const std::optional<std::uint64_t> group =
        quarn::read_ptr_checked(d + o::drawable::k_shader_group);
    if (!group) {
        // The empty entry marks the drawable as done; without it every later tick would try it
        // again.
        v.vehicle_textured.push_back({d, {}});
        return;
    }
    std::vector<quarn::TextureOverride> overrides;
    // The set holds one texture, closed by the End entry.
    const std::array<quarn::TextureSetEntry, 2> set = {{
        {quarn::TextureState::Present, texture},
        {quarn::TextureState::End, 0},
    }};
    std::size_t count = quarn::bind_shader_group_textures(*group, set, overrides);
    if (v.veh_shader) {
        if (const auto hashes = shader_samplers(v, d, *v.veh_shader)) {
            if (debug) {
                log("sembla: shader {} samplers bound: {}", *v.veh_shader, hash_list(*hashes));
            }
            // Appends to the same list as the bind above, so the one record made below undoes
            // both.
            count += quarn::bind_shader_param_texture(*group, *hashes, texture, overrides);
        }
    }
    v.vehicle_textured.push_back({d, std::move(overrides)});
    if (debug) {
        log("sembla: vehicle texture bound on {:#x} ({} slots)", d, count);
    }
}

} // namespace

std::string vehicle_texture_name(std::uint64_t now_ms) {
    // The time is cut to 32 bits: 5,000,000 ms gives "quarn_veh_4c4b40", and names can repeat
    // after about 49.7 days.
    return format("quarn_veh_{:x}", static_cast<std::uint32_t>(now_ms));
}

void adjust_vehicle_pixels(BakedTexture& t, bool swap_rb, bool flip_v,
                           std::optional<std::uint8_t> alpha) {
    std::vector<std::uint8_t>& px = t.rgba;
    if (swap_rb) {
        // Four bytes a pixel, with the first and third exchanged. The i + 3 bound leaves an
        // incomplete last pixel untouched.
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
            std::swap(px[i], px[i + 2]);
        }
    }
    // Widened before the multiplication, so a large width can't overflow 32 bits.
    const std::size_t row = static_cast<std::size_t>(t.width) * 4;
    // The flip needs exactly height full rows; with fewer bytes the row iterators would run past
    // the end, so any other size is left unflipped.
    if (flip_v && px.size() == row * t.height) {
        // Half the rows are enough, as each swap places two. With height 5, rows 0 and 4 swap,
        // then 1 and 3, and row 2 stays.
        for (std::size_t i = 0; i < t.height / 2; ++i) {
            const auto a = px.begin() + static_cast<std::ptrdiff_t>(i * row);
            const auto b = px.begin() + static_cast<std::ptrdiff_t>((t.height - 1 - i) * row);
            std::swap_ranges(a, a + static_cast<std::ptrdiff_t>(row), b);
        }
    }
    // Overwrites the alpha of every pixel. A value of 0 is a real setting; only an absent one
    // leaves the file's alpha.
    if (alpha) {
        for (std::size_t i = 3; i < px.size(); i += 4) {
            px[i] = *alpha;
        }
    }
}

void load_vehicle_texture(VehicleState& v, const quarn::Ctx& ctx, std::string_view tex_path) {
    std::optional<BakedTexture> tex = read_tex_file(tex_path);
    // A missing or malformed file leaves the texture from an earlier load in place.
    if (!tex) {
        return;
    }
    adjust_vehicle_pixels(*tex, v.veh_tex_swap_rb, v.veh_tex_flip_v, v.veh_tex_alpha);
    const std::string name = vehicle_texture_name(ctx.now_ms);
    const quarn::Result<quarn::TextureDict> dict =
        quarn::create_texture_dict(*ctx.services, name, tex->width, tex->height, tex->rgba);
    // Here a failure does drop the earlier texture, and binding then waits for the next successful
    // load.
    v.vehicle_texture = dict ? std::optional(*dict) : std::nullopt;
    if (quarn::rt::debug_enabled()) {
        log("sembla: vehicle texture {} {}x{} queued", name, tex->width, tex->height);
    }
}

void bind_vehicle_textures(VehicleState& v) {
    std::vector<std::uint64_t> fresh;
    for (const std::uint64_t d : v.replaced_drawables) {
        const bool bound = std::any_of(v.vehicle_textured.begin(), v.vehicle_textured.end(),
                                       [&](const VehicleTextured& t) { return t.drawable == d; });
        if (!bound) {
            fresh.push_back(d);
        }
    }
    if (fresh.empty() || !v.vehicle_texture) {
        return;
    }
    const std::optional<std::uint64_t> texture = quarn::dictionary_texture(v.vehicle_texture->slot);
    // The dictionary may not have its texture yet. Nothing has been recorded at this point, so the
    // same drawables are found again on the next tick.
    if (!texture) {
        return;
    }
    const bool debug = quarn::rt::debug_enabled();
    for (const std::uint64_t d : fresh) {
        bind_one(v, d, *texture, debug);
    }
}

} // namespace sembla
