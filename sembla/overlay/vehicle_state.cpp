/*
 * Steps the vehicle replacement and its tools once per tick, and undoes what they changed in game
 * memory. A setter whose value differs first runs restore_vehicle_changes and only then stores the
 * new value, so old changes never outlive the setting they came from. The undo lists in
 * VehicleState link the two sides: installs, texture binds and shader switches append to them, and
 * the restore takes each list out and walks it backwards. Texture and shader entries are put back
 * only on drawables whose install is still in place.
 */
#include "sembla/overlay/vehicle_state.hpp"

#include <algorithm>
#include <utility>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/hidden_buckets.hpp"
#include "sembla/overlay/silenced_words.hpp"
#include "sembla/overlay/vehicle_adoption.hpp"
#include "sembla/overlay/vehicle_body.hpp"
#include "sembla/overlay/vehicle_textures.hpp"
#include "sembla/overlay/vehicle_tools.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
constexpr std::string_view k_glb_prefix = "glb:";

void forget_target(VehicleState& v) {
    restore_vehicle_changes(v);
    v.vehicle_target_set = false;
}

bool is_live(std::span<const std::uint64_t> live, std::uint64_t drawable) {
    return std::find(live.begin(), live.end(), drawable) != live.end();
}

// The shader index of geometry `geometry` of LOD 0's model `model`, when it reads.
std::optional<std::uint16_t> shader_index_now(std::uint64_t drawable, std::uint32_t model,
                                              std::uint32_t geometry) {
    const std::optional<std::uint64_t> lod0 =
        quarn::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> models = quarn::read_models(*lod0);
    // The model list is read anew, so it may be shorter than when the index was saved.
    if (model >= models.size()) {
        return std::nullopt;
    }
    return quarn::geometry_shader_index(models[model], geometry);
}

// The hidden word is not stored but derived: it is the old word with its count bits cleared. If
// the descriptor holds anything else by now, or can't be read or written, it is left alone.
void unhide(const quarn::HiddenGeometry& h) {
    const std::uint64_t at = h.descriptor + o::meshlet_data::k_descriptor_word;
    const std::optional<std::uint64_t> now = quarn::read_u64_checked(at);
    if (now && *now == (h.old_word & ~k_count_bits) && quarn::is_writable(at, 8)) {
        quarn::write_bytes_checked(at, std::as_bytes(std::span(&h.old_word, 1)));
    }
}

// Drawables whose install is not yet restored and whose host patches all still hold. A record
// without hosts passes too, since all_of is true for an empty range.
std::vector<std::uint64_t> live_drawables(const VehicleState& v) {
    std::vector<std::uint64_t> live;
    for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
        const bool intact = std::all_of(r.hosts.begin(), r.hosts.end(), [](const auto& e) {
            return quarn::vehicle_patch_intact(e);
        });
        if (!r.restored && intact) {
            live.push_back(r.drawable);
        }
    }
    return live;
}

} // namespace

void set_vehicle_glb(VehicleState& v, std::string_view value) {
    std::optional<std::string> path;
    // "off" is tested before the prefix is dropped, in any letter case, so "glb:off" names a file
    // called off. "glb:a.glb" and "a.glb" give the same path and count as no change.
    if (!value.empty() && !quarn::rt::ascii_eq_ci(value, "off")) {
        if (value.starts_with(k_glb_prefix)) {
            value.remove_prefix(k_glb_prefix.size());
        }
        path = std::string(value);
    }
    if (path == v.vehicle_glb_path) {
        return;
    }
    forget_target(v);
    v.vehicle_glb_path = std::move(path);
}

void set_vehicle_drawables(VehicleState& v, std::span<const DrawablePath> paths) {
    // The order counts: the same pairs in another order are a change and undo the install.
    if (std::ranges::equal(paths, v.vehicle_drawable_paths)) {
        return;
    }
    forget_target(v);
    v.vehicle_drawable_paths.assign(paths.begin(), paths.end());
}

void set_vehicle_abs(VehicleState& v, std::span<const std::uint64_t> drawables) {
    if (std::ranges::equal(drawables, v.vehicle_abs_drawables)) {
        return;
    }
    forget_target(v);
    v.vehicle_abs_drawables.assign(drawables.begin(), drawables.end());
}

void set_veh_tex_keep(VehicleState& v, const std::optional<std::vector<std::uint32_t>>& hashes) {
    // An empty list is not the same as an absent one: it keeps no texture at all. Nothing is put
    // back here, so drawables already bound stay as they are until they are bound again.
    v.veh_tex_keep = hashes ? *hashes : std::vector<std::uint32_t>{k_default_tex_keep};
}

void vehicle_tick(ModState& state, const quarn::Ctx& ctx) {
    VehicleState& v = state.vehicle_state;
    // The timer starts at 0, so the first tick already runs the search.
    v.vehicle_timer -= k_tick_seconds;
    go_to_teleport(v, ctx);
    // Runs ahead of the adoption and the search, so a drawable they record in this tick is not
    // bound by this call but by a later one.
    bind_vehicle_textures(v);
    lazer_camera(v);
    streamed_out_check(v);
    adopt_fragment_drawables(v);
    if (v.vehicle_timer > 0.0f) {
        return;
    }
    // Set rather than added to, so what the timer fell below zero is dropped.
    v.vehicle_timer = k_search_period;
    lazer_spawn(v, ctx);
    invincibility_upkeep(v, ctx);
    target_search(state, ctx);
}

void restore_vehicle_changes(VehicleState& v) {
    const bool debug = quarn::rt::debug_enabled();
    // Must be taken before the installs are moved out below: with the list empty no drawable would
    // count as live, and every texture and shader entry would be skipped.
    const std::vector<std::uint64_t> live = live_drawables(v);
    // Every list newest first, so that where two changes overlap the oldest saved value lands
    // last.
    std::vector<quarn::VehicleInstallRecord> installs = std::exchange(v.vehicle_installs, {});
    for (auto r = installs.rbegin(); r != installs.rend(); ++r) {
        quarn::restore_native_vehicle(*r, debug);
    }
    const std::vector<VehicleTextured> textured = std::exchange(v.vehicle_textured, {});
    for (auto t = textured.rbegin(); t != textured.rend(); ++t) {
        if (is_live(live, t->drawable)) {
            quarn::restore_texture_overrides(t->overrides);
        }
    }
    const std::vector<VehicleShaderSave> saves = std::exchange(v.vehicle_shader_saves, {});
    // Say one geometry went from 1 to 4 and then from 4 to 7. Backwards, 7 matches the newer entry
    // and becomes 4, then 4 matches the older one and becomes 1. Forwards, the older entry would
    // find 7 and be skipped, leaving 4.
    for (auto s = saves.rbegin(); s != saves.rend(); ++s) {
        // An index that can't be read compares unequal to the written one, so such a geometry is
        // skipped.
        if (is_live(live, s->drawable) &&
            shader_index_now(s->drawable, s->model, s->geometry) == s->written) {
            (void)quarn::set_geometry_shader_index(s->drawable, s->model, s->geometry, s->previous);
        }
    }
    v.replaced_drawables.clear();
    v.vehicle_target_set = false;
    const std::vector<HiddenFragment> hidden = std::exchange(v.hidden_fragments, {});
    // No live check here, because unhide tests each word itself.
    for (auto f = hidden.rbegin(); f != hidden.rend(); ++f) {
        for (auto h = f->hidden.rbegin(); h != f->hidden.rend(); ++h) {
            unhide(*h);
        }
    }
}

void release_vehicle_camera(VehicleState& vehicles) {
    // Cleared before the calls, so a second release does nothing.
    const std::optional<std::int32_t> camera =
        std::exchange(vehicles.scripted_camera, std::nullopt);
    if (!camera) {
        return;
    }
    (void)quarn::render_gameplay_camera();
    // Destroyed only after the view has gone back to the gameplay camera, so the view is not left
    // on a camera that is gone.
    quarn::destroy_camera(*camera);
}

void restore_saved_pointers(VehicleState& vehicles) {
    (void)put_back_silenced_words(vehicles.saved_pointers);
}

void restore_saved_bounds(VehicleState& vehicles) {
    (void)put_back_render_buckets(vehicles.saved_bounds);
}

} // namespace sembla
