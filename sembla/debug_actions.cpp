/*
 * Hands each debug action on to the function that does the work, passing only the parts of
 * `ModState` that function needs. Results of one action reach another through those parts:
 * stripping fills the remembered outfit that restoring reads, and the vehicle actions share one
 * vehicle state.
 */
#include "sembla/debug_actions.hpp"

#include "quarn-rt/log.hpp"
#include "sembla/debug_cheats.hpp"
#include "sembla/debug_outfits.hpp"
#include "sembla/debug_pokes.hpp"
#include "sembla/geometry_experiments.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/npc_mesh_list.hpp"
#include "sembla/vehicle_alias.hpp"

namespace sembla::debug_actions {
namespace {

void not_built(std::string_view key) {
    quarn::rt::log("sembla: {}: not built yet", key);
}

// The player's mesh name (`player_glb`), whose model's full level gets the atlas's large tile.
std::string_view player_mesh_name(const ModState& state) {
    // The view points into the string held by the state, so it is good only while that string
    // stays unchanged. Without a name the view is empty.
    const std::optional<std::string>& name = state.soldiers_state.player_mesh_name;
    return name ? std::string_view(*name) : std::string_view();
}

} // namespace

void silence_abs(ModState& state, const quarn::Ctx&, std::span<const std::uint64_t> addresses) {
    run_silence_abs(state.vehicle_state, addresses);
}

void hide_abs(ModState& state, const quarn::Ctx&, std::span<const std::uint64_t> addresses) {
    run_hide_abs(state.vehicle_state, addresses);
}

void md_zero(ModState&, const quarn::Ctx&, std::span<const std::uint64_t> addresses) {
    run_md_zero(addresses);
}

void wanted(ModState&, const quarn::Ctx&, std::uint32_t level) {
    // The Win32 table is passed in instead of looked up by the worker, which lets a caller supply
    // its own table or null.
    run_wanted(level, quarn::rt::win32_api());
}

void unstick(ModState&, const quarn::Ctx&) {
    run_unstick();
}

void npc_glbs(ModState& state, const quarn::Ctx& ctx, std::span<const std::string> names) {
    run_npc_glbs(state.soldiers_state, ctx, names, player_mesh_name(state));
}

void vehicle_alias(ModState& state, const quarn::Ctx&) {
    run_vehicle_alias(state.vehicle_state);
}

void list_items(ModState&, const quarn::Ctx&) {
    run_list_items();
}

void strip_item(ModState& state, const quarn::Ctx&, std::string_view text) {
    run_strip_item(state.remembered_outfit, text);
}

// The result is dropped here because the worker writes the outcome to the debug log itself.
void restore_outfit(ModState& state, const quarn::Ctx& ctx) {
    (void)run_restore_outfit(state.remembered_outfit, ctx, state.outfit_jobs);
}

void native_vb_test(ModState&, const quarn::Ctx&, std::uint32_t stage) {
    run_native_vb_test(stage);
}

void native_meshlet_test(ModState&, const quarn::Ctx&, bool) {
    not_built("native_meshlet_test");
}

} // namespace sembla::debug_actions
