/*
 * Turns .glb files into the models NPCs wear and makes the textures that go with them. A file's
 * bytes are parsed, cleared of unknown joints and skinned if they carry no weights, then paired
 * with the texture file beside them. The level loader walks a cursor over the names, gathers a
 * model's detail levels and gives each an empty texture set to be filled later. Failures come back
 * as empty results or an error value, and a model that fails to load does not stop the ones after
 * it.
 */
#include "sembla/overlay/npc_models.hpp"

#include <algorithm>
#include <string>

#include "quarn-rt/files.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/mesh/auto_skin.hpp"
#include "sembla/overlay/model_file.hpp"

namespace sembla {
namespace {

constexpr std::string_view k_glb_suffix = ".glb";
constexpr std::string_view k_level_suffixes[] = {"_mid", "_low"};
constexpr std::size_t k_solid_side = 4;

// A joint index the mesh has no joint for must not reach a bone palette: it loses its weight.
void drop_unknown_joints(quarn::GlbMesh& mesh) {
    const std::size_t joint_count = mesh.joint_names.size();
    // The shorter list sets the bound, as joints and weights may differ in length.
    const std::size_t n = std::min(mesh.joints.size(), mesh.weights.size());
    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t k = 0; k < 4; ++k) {
            // With 3 joints, index 3 and above become joint 0 with weight 0; the vertex's other
            // weights are not rescaled.
            if (mesh.joints[v][k] >= joint_count) {
                mesh.joints[v][k] = 0;
                mesh.weights[v][k] = 0.0f;
            }
        }
    }
}

// "figure.glb" gives "figure"; a name without the suffix is kept whole.
std::string level_stem(std::string_view name) {
    if (name.size() >= k_glb_suffix.size() && name.ends_with(k_glb_suffix)) {
        name.remove_suffix(k_glb_suffix.size());
    }
    return std::string(name);
}

} // namespace

std::expected<quarn::GlbMesh, quarn::GlbError>
prepare_npc_mesh(std::span<const std::uint8_t> bytes) {
    auto mesh = quarn::parse_glb(bytes);
    if (mesh) {
        // Runs before the automatic skinning, so it touches only joints that came from the file.
        drop_unknown_joints(*mesh);
        quarn::auto_skin(*mesh); // only a mesh without weights
    }
    return mesh;
}

std::optional<NpcModel> load_npc_model(std::string_view name) {
    const std::string path = quarn::rt::resolve_model_path(name);
    auto bytes = read_model_file(path, k_label_npc_model);
    if (!bytes) {
        return std::nullopt;
    }
    auto mesh = prepare_npc_mesh(*bytes);
    // Lets the file's buffer go before the texture file is read, so the two need not be held
    // together.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!mesh) {
        quarn::rt::log("sembla: npc model {}: {}", path, quarn::glb_error_text(mesh.error()));
        return std::nullopt;
    }
    return NpcModel{std::move(*mesh), read_tex_file(tex_side_path(path))};
}

std::optional<NpcModelLevels> load_npc_model_levels(NpcModelCursor& cursor) {
    while (cursor.next < cursor.names.size()) {
        // The cursor moves on before the load, so a model that fails is passed over and not tried
        // at the next call.
        const std::string& name = cursor.names[cursor.next++];
        std::optional<NpcModel> full = load_npc_model(name);
        if (!full) {
            quarn::rt::log("sembla: npc model {}: {}", name, "NOT FOUND");
            continue;
        }
        NpcModelLevels model{name, {}, {}};
        model.levels.push_back(std::move(*full));
        const std::string stem = level_stem(name);
        // Missing levels leave no gap: with only the _low file present, it becomes level 1.
        for (const std::string_view suffix : k_level_suffixes) {
            std::optional<NpcModel> level = load_npc_model(stem + std::string(suffix) + ".glb");
            if (level) {
                model.levels.push_back(std::move(*level));
            }
        }
        model.texture_sets.resize(model.levels.size());
        quarn::rt::log("sembla: npc model {}: {} detail level(s)", name, model.levels.size());
        return model;
    }
    return std::nullopt;
}

std::optional<quarn::TextureDict> solid_texture_4x4(quarn::ServicesCell& textures,
                                                    std::string_view name, std::uint32_t colour) {
    std::vector<std::uint8_t> pixels(k_solid_side * k_solid_side * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Lowest byte first: 0x11223344 is written as 44 33 22 11 for each pixel.
        pixels[i] = static_cast<std::uint8_t>(colour >> (8 * (i % 4)));
    }
    auto made = quarn::create_texture_dict(textures, name, k_solid_side, k_solid_side, pixels);
    if (!made) {
        return std::nullopt;
    }
    return *made;
}

// White stands in only when no pixels are given; if given pixels fail, the whole set is empty. A
// failed normal or specular texture leaves just its own entry at the default.
TextureSet make_texture_set(quarn::ServicesCell& textures, std::string_view name,
                            const BakedTexture* pixels) {
    std::optional<quarn::TextureDict> diffuse;
    if (pixels != nullptr) {
        auto made =
            quarn::create_texture_dict(textures, name, pixels->width, pixels->height, pixels->rgba);
        if (made) {
            diffuse = *made;
        }
    } else {
        diffuse = solid_texture_4x4(textures, name, k_white_colour);
    }
    if (!diffuse) {
        return {};
    }
    auto entry = [&](std::string_view suffix, std::uint32_t colour) {
        const std::optional<quarn::TextureDict> made =
            solid_texture_4x4(textures, std::string(name) + std::string(suffix), colour);
        return made ? TextureSetEntry{TextureEntryState::Present, *made} : TextureSetEntry{};
    };
    TextureSet set;
    set.diffuse = *diffuse;
    set.normal = entry("_n", k_flat_normal_colour);
    set.specular = entry("_s", k_grey_specular_colour);
    return set;
}

} // namespace sembla
