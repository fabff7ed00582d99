/*
 * Builds the first file of a leading mesh rule into the player's own drawable and answers whether
 * the overlay step must still run. `player_mesh_install_step` passes a row of checks, then keeps a
 * matching install, drops an outdated one or tries a new one. An attempt reads, parses and skins
 * the file, picks a texture and runs the installer. It ends with a record in `ModState`, or with
 * the drawable noted as failed. The overlay step is skipped only while an install is held.
 */
#include "sembla/player_mesh.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/install/single_part_install.hpp"
#include "quarn/mesh/auto_skin.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "quarn/ui/textures.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/model_file.hpp"
#include "sembla/overlay/tex_decode.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace sembla {
namespace {

// Used when the installer fails without leaving a message of its own.
constexpr std::string_view k_refused = "the in-game mesh swap was refused";

using Answer = MeshStepAnswer;

// Plain function with an untyped owner, so it can serve as a callback. `owner` must be the
// `ServicesCell` that `install_texture_context` puts in; any other pointer makes the cast invalid.
// An error is reduced to an empty answer.
std::optional<std::int32_t> create_dict(void* owner, std::string_view name, std::uint32_t width,
                                        std::uint32_t height,
                                        std::span<const std::uint8_t> pixels) {
    auto* services = static_cast<quarn::ServicesCell*>(owner);
    const quarn::Result<quarn::TextureDict> made =
        quarn::create_texture_dict(*services, name, width, height, pixels);
    if (!made) {
        return std::nullopt;
    }
    return made->slot;
}

// `id` is the slot that `create_dict` returned.
bool release_dict(void* owner, std::int32_t id) {
    return quarn::release_texture_binding(id, *static_cast<quarn::ServicesCell*>(owner));
}

// The mesh rule the step follows, when the first rule qualifies.
const MeshRule* qualifying_rule(const ModState& state) {
    // A game model in the engine's first rule takes precedence over any mesh rule.
    const auto& engine_rules = state.replace_engine.rules;
    if (!engine_rules.empty() && engine_rules.front().game_model() != nullptr) {
        return nullptr;
    }
    if (state.mod_rules.empty()) {
        return nullptr;
    }
    const auto* mesh = std::get_if<MeshRule>(&state.mod_rules.front());
    // Only the first rule is looked at; a mesh rule in second place has no effect. The check for
    // empty files lets the step call `files.front()`. The returned pointer refers into `mod_rules`
    // and lasts only while that list is unchanged.
    if (mesh == nullptr || mesh->files.empty() ||
        std::holds_alternative<quarn::TargetVehiclesExcept>(mesh->target)) {
        return nullptr;
    }
    return mesh;
}

// For cases where the install is no longer wanted. A short gap, such as no player or no drawable,
// returns `RunOverlayStep` directly and keeps the install.
Answer drop_and_run(ModState& state, const quarn::Ctx& ctx) {
    if (state.player_install) {
        drop_player_mesh_install(state, ctx);
    }
    return Answer::RunOverlayStep;
}

// The texture the install gets: the baked side file, else the embedded one, else none.
struct InstallTexture {
    // Four bytes for each pixel, row data as the source gave it; empty with zero sizes when there
    // is no texture.
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    quarn::InstallImage image() const { return {width, height, rgba}; }
};

InstallTexture install_texture(std::string_view path, const quarn::GlbMesh& mesh) {
    const std::string side = tex_side_path(path);
    // A readable side file ends the search, so the embedded images are then not decoded at all.
    if (std::optional<BakedTexture> baked = read_tex_file(side)) {
        if (quarn::rt::debug_enabled()) {
            quarn::rt::log("sembla: using baked texture {}", side);
        }
        return {std::move(baked->rgba), baked->width, baked->height};
    }
    std::optional<EmbeddedTexture> embedded = pick_embedded_texture(mesh);
    if (!embedded) {
        return {};
    }
    const DecodedTexture& t = embedded->texture;
    quarn::rt::log("sembla: decoded embedded texture {}x{} (material #{}, {} tris) for native_mesh",
                   t.width, t.height, embedded->material, embedded->triangles);
    InstallTexture out{std::vector<std::uint8_t>(t.pixels.size() * 4), t.width, t.height};
    for (std::size_t i = 0; i < t.pixels.size(); ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            // The lowest byte goes first: pixel 0x44332211 is stored as 11, 22, 33, 44. Shifting
            // gives this order whatever the machine's byte order.
            out.rgba[i * 4 + b] = static_cast<std::uint8_t>(t.pixels[i] >> (8 * b));
        }
    }
    return out;
}

bool run_installer(quarn::MeshInstallRecord& record, const quarn::Ctx& ctx,
                   const quarn::PedRef& player, const quarn::GlbMesh& mesh,
                   std::string_view texture_name, const InstallTexture& texture) {
    const quarn::InstallTextureContext textures = install_texture_context(*ctx.services);
    // A failure must not be told with an earlier install's message.
    quarn::clear_native_mesh_message();
    if (quarn::install_settings().multi) {
        quarn::install_multi_part(record, textures, player.entity, mesh, texture_name,
                                  texture.image(), std::nullopt);
    } else {
        quarn::install_single_part(record, textures, player.entity, mesh, texture_name,
                                   texture.image());
    }
    // The installers return nothing here; the outcome is read from the record they filled.
    return record.state != quarn::k_install_state_failed;
}

void installed(ModState& state, const quarn::PedRef& player, std::string_view file,
               std::uint64_t drawable, quarn::MeshInstallRecord record) {
    (void)quarn::reset_entity_opacity(player.entity);
    quarn::scene3d_clear();
    const std::string note = quarn::last_native_mesh_message();
    quarn::rt::log("sembla: '{}' is built into the character's own mesh and follows the game's "
                   "animation{}",
                   file, note.empty() ? std::string() : quarn::rt::format(" ({})", note));
    state.overlay_reason = {OverlayReason::Kind::BuiltIn, {}};
    state.player_install = std::move(record);
    // File and drawable are stored with the record because the step compares both to decide
    // whether the install still fits.
    state.installed_file = std::string(file);
    state.installed_drawable = drawable;
}

// Without this mark the step would read, parse and install the same file again each time it runs.
// The mark holds only the drawable, so a new drawable gets a new attempt.
Answer failed_at(ModState& state, std::uint64_t drawable) {
    state.install_failed_for = drawable;
    return Answer::RunOverlayStep;
}

Answer try_install(ModState& state, const quarn::Ctx& ctx, const quarn::PedRef& player,
                   std::string_view file, std::uint64_t drawable) {
    const std::string path = quarn::rt::resolve_model_path(file);
    const auto bytes = read_model_file(path, k_label_native_mesh);
    if (!bytes) {
        return failed_at(state, drawable);
    }
    std::expected<quarn::GlbMesh, quarn::GlbError> mesh = quarn::parse_glb(*bytes);
    if (!mesh) {
        notify_overlay_fallback(state, file,
                                quarn::rt::format("the file can't be read as a mesh ({})",
                                                  quarn::glb_error_text(mesh.error())));
        return failed_at(state, drawable);
    }
    // Changes the mesh in place, so it has to come before the installer reads it.
    quarn::auto_skin(*mesh);
    ++state.install_count;
    const auto ms = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
    // The millisecond value is cut to 32 bits and can repeat; the counter keeps names apart, as in
    // "quarn_nm_5000_3".
    const std::string name = quarn::rt::format("quarn_nm_{}_{}", ms, state.install_count);
    const InstallTexture texture = install_texture(path, *mesh);
    quarn::MeshInstallRecord record;
    if (run_installer(record, ctx, player, *mesh, name, texture)) {
        installed(state, player, file, drawable, std::move(record));
        return Answer::SkipOverlayStep;
    }
    // `run_installer` cleared the message first, so this text belongs to the present attempt. The
    // local string must outlive the view passed below.
    std::string why = quarn::last_native_mesh_message();
    notify_overlay_fallback(state, file, why.empty() ? k_refused : std::string_view(why));
    return failed_at(state, drawable);
}

} // namespace

quarn::InstallTextureContext install_texture_context(quarn::ServicesCell& services) {
    // Only the address of `services` is stored, so the cell must outlive every use of the context.
    return {&services, &create_dict, &release_dict};
}

std::optional<EmbeddedTexture> pick_embedded_texture(const quarn::GlbMesh& mesh) {
    std::vector<std::size_t> triangles(mesh.materials.size(), 0);
    for (const std::uint16_t material : mesh.triangle_materials) {
        // A triangle may carry an index beyond the material list; it is left out of the counts.
        if (material < triangles.size()) {
            ++triangles[material];
        }
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < mesh.materials.size(); ++i) {
        if (mesh.materials[i].base_color_image) {
            order.push_back(i);
        }
    }
    // Most triangles first, with ties in file order. With images on material 0 (10 triangles) and
    // 2 (40), and none on 1 (500), the order is 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return triangles[a] > triangles[b]; });
    for (const std::size_t i : order) {
        const quarn::SharedBytes& bytes = mesh.materials[i].base_color_image->bytes;
        // An image that can't be decoded isn't the end: the next material in the order is tried.
        if (std::optional<DecodedTexture> decoded = decode_texture(bytes.span())) {
            return EmbeddedTexture{std::move(*decoded), i, triangles[i]};
        }
    }
    return std::nullopt;
}

MeshStepAnswer player_mesh_install_step(ModState& state, const quarn::Ctx& ctx) {
    if (!state.native_mesh || state.replace_engine.enabled == 0) {
        return drop_and_run(state, ctx);
    }
    // Comes before the rule and target checks, so a change to those during a cutscene can't drop
    // the install until it ends.
    if (quarn::cutscene_running()) {
        // The install stays; the tick empties the overlay's scene for the skip.
        return state.player_install ? Answer::SkipOverlayStep : Answer::RunOverlayStep;
    }
    const MeshRule* rule = qualifying_rule(state);
    if (rule == nullptr) {
        return drop_and_run(state, ctx);
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return Answer::RunOverlayStep;
    }
    const std::uint64_t model = quarn::entity_model(player->entity).value_or(0);
    // Checked on each step, so changing to a character the rule doesn't target drops the install.
    // A model that can't be read is matched as 0.
    if (!quarn::target_matches(rule->target, model, quarn::EntityKind::Ped, false, 0)) {
        return drop_and_run(state, ctx);
    }
    const std::uint64_t drawable = quarn::ped_drawable(*player);
    if (drawable == 0) {
        return Answer::RunOverlayStep;
    }
    const std::string& file = rule->files.front();
    if (state.player_install) {
        // Both must agree: a new drawable no longer holds the built mesh, and a new file needs
        // another build. While they do, the textures are bound again on each step.
        if (drawable == state.installed_drawable && state.installed_file == file) {
            quarn::bind_install_textures(*state.player_install);
            return Answer::SkipOverlayStep;
        }
        drop_player_mesh_install(state, ctx);
    }
    // Comes after the drop, so an outdated install is gone even when no new attempt follows.
    if (state.install_failed_for == drawable) {
        return Answer::RunOverlayStep;
    }
    return try_install(state, ctx, *player, file, drawable);
}

} // namespace sembla
