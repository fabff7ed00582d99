// The vehicle body replacement: an external mesh written into the body drawable of the nearest
// vehicle whose catalogue text holds the word "lazer", noticed when the game streams it out, and
// put back when the settings change or the mod unloads.
//
// `vehicle_tick` (vehicle_state.hpp) runs, in order: the two-second timer, the go-to teleport,
// `bind_vehicle_textures`, the lazer camera, `streamed_out_check`, the fragment adoption, and
// every two seconds the spawn and invincibility upkeep followed by `target_search`. Vehicles of
// one model share their body drawable: a move to another of them only switches the target.
//
// Every game word (and every offset from the settings) is read through the guarded readers; a
// drawable that disappears is noticed by the streamed-out check on the next tick. Every write is
// recorded, and put back only while what was written is still there. After a stream-out the
// target stays set, so that vehicle gets no new install until the target or the settings
// change. Log lines begin "sembla: "; most are written only with the debug flag on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/install/vehicle_install.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

inline constexpr float k_lazer_radius = 400.0f;
inline constexpr float k_search_period = 2.0f;
inline constexpr float k_tick_seconds = 1.0f / 60.0f;
// The distance of a vehicle whose position does not read.
inline constexpr float k_unknown_distance = 3.4028235e38f;
// The distance of the mod's own live spawn: it wins over every other.
inline constexpr float k_own_spawn_distance = -1.0f;
// A `vehicle_drawables` pair's first word below this leads nowhere.
inline constexpr std::uint64_t k_path_word_min = 0x10000;

// True when the lower-cased text has a maximal run of ASCII letters and digits that is exactly
// "lazer".
bool has_lazer_word(std::string_view display_text);

struct TargetCandidate {
    std::uint64_t vehicle = 0;
    float distance = 0.0f;
};
// The candidate with the smallest distance, the first listed among equals; none for none.
std::optional<std::size_t> choose_target(std::span<const TargetCandidate> candidates);

// The options of an install from `vehicle_glb`: the install chooses its hosts, scale 1, shift
// (0, 0, -1.95), several hosts, others hidden, LODs folded, the colour stream, and the colour
// palette only when no baked texture file exists.
quarn::VehicleInstallOptions body_install_options(bool baked_texture_exists);

// The names of the checks a rollback entry fails now, in order: "geom.vb", "vb.cpu", "vb.vcl",
// "geom.md", "md.buf", "buf.cpu", "md.header", "vb.head".
std::vector<std::string_view> failed_patch_checks(const quarn::VehicleRollbackEntry& entry);

// Drops the install records the game streamed out (restored, or a rollback entry no longer
// intact) with the texture entries, shader saves and replaced drawables of their drawables,
// putting nothing back; the target stays set.
void streamed_out_check(VehicleState& vehicles);

// The target search with its follow-ups (install included).
void target_search(ModState& state, const quarn::Ctx& ctx);

// The install for `vehicle` (a live vehicle entity) when `vehicle_glb_path` is set.
void install_vehicle_body(VehicleState& vehicles, const quarn::Ctx& ctx, std::uint64_t vehicle);

// The rest of that install once the mesh is read and parsed (`vehicle_tex_exists` already
// says whether the baked texture file at `tex_path` exists): the hosts, the target, the
// fragment's alternate drawables, the mesh kept and the texture loaded.
void install_vehicle_mesh(VehicleState& vehicles, const quarn::Ctx& ctx, std::uint64_t vehicle,
                          quarn::GlbMesh mesh, std::string_view tex_path);

// Hides the alternate drawables of a fragment type once (while `veh_hide_alt` is on), but never
// a geometry that carries the installed mesh: an alternate may share the body's models.
void hide_fragment_drawables(VehicleState& vehicles, std::uint64_t fragment_type);

} // namespace sembla
