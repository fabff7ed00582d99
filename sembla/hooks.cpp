#include "sembla/hooks.hpp"

#include <memory>
#include <string_view>

#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "sembla/debug_outfits.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/mod_settings_file.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/debug_camera.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/overlay/ped_draw_detours.hpp"
#include "sembla/per_draw_sites.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/stand_ins.hpp"

namespace sembla {

namespace {

// The tick's first run comes this long after the start hook.
constexpr std::uint64_t k_first_tick_delay_ms = 1;

// `remember` from the mod's own settings file, when it exists and is valid UTF-8: on unless its
// last `remember` says false.
void settle_remember(ModState& state) {
    const std::optional<std::vector<std::uint8_t>> bytes = read_mod_settings_file();
    if (!bytes) {
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!quarn::rt::is_valid_utf8(text)) {
        return;
    }
    state.remember = parse_mod_settings(text).get_bool("remember") != false;
}

void restore_soldiers(ModState& state, const quarn::Ctx& ctx) {
    state.soldiers_state.restore_all(ctx);
}

void remove_debug_camera(ModState& state, const quarn::Ctx& ctx) {
    state.debug_camera_mode = 0;
    debug_camera_tick(state, ctx);
}

void restore_replace_engine(ModState& state, const quarn::Ctx& ctx) {
    state.replace_engine.enabled = 0;
    state.replace_engine.restore(ctx.services->game(), ctx.now_ms);
}

// The built-in overlay stops drawing at once; its list is emptied when the render thread does
// not hold it (a frame in progress keeps the old list, which the invalid scene stops drawing).
void empty_overlay() {
    OverlayShared& shared = overlay_shared();
    shared.hooks.overlay_active.store(0, std::memory_order_release);
    empty_overlay_scene(shared);
}

// The per-draw tables emptied, then the game's own calls back at the sites we rewrote.
void remove_per_draw_hooks() {
    remove_ped_draw_detours();
    remove_per_draw_sites(quarn::rt::win32_api());
}

constexpr UnloadCalls k_default_unload_calls = {
    &remove_fragment_draw_hook,
    &restore_changed_in_place,
    &restore_soldiers,
    &remove_per_draw_hooks,
    &remove_vtable_slot_detours,
    &remove_debug_camera,
    &drop_player_mesh_install,
    &restore_vehicle_changes,
    &release_vehicle_camera,
    &restore_saved_pointers,
    &restore_saved_bounds,
    &restore_replace_engine,
    &empty_overlay,
    &remove_overlay_hooks,
};

} // namespace

UnloadCalls default_unload_calls() {
    return k_default_unload_calls;
}

UnloadCalls& unload_calls() {
    static constinit UnloadCalls calls = k_default_unload_calls;
    return calls;
}

quarn::Result<> start_hook(const ModStateHandle& handle, const quarn::Ctx& ctx) {
    {
        auto state = handle.borrow_mut();
        settle_remember(*state);
        load_start_swap(*state, ctx);
        std::vector<quarn::ReplaceRule> rules = load_rule_overlays(*state);
        quarn::ReplaceEngine& engine = state->replace_engine;
        engine.set_rules(ctx.services->game(), ctx.now_ms, std::move(rules));
        if (state->enabled_at_start) {
            engine.enabled = 1;
            engine.apply_redirects(ctx.services->game(), ctx.now_ms);
            engine.swap_timer = 0;
            engine.swap_live_player(ctx.services->game(), ctx.now_ms);
        }
    }
    auto services = ctx.services->borrow_mut();
    services->schedule.push(ctx.now_ms + k_first_tick_delay_ms, std::make_unique<TickJob>(handle));
    return {};
}

quarn::Result<> unload_hook(const ModStateHandle& handle, const quarn::Ctx& ctx) {
    const UnloadCalls& calls = unload_calls();
    calls.remove_fragment_draw_hook();
    auto state = handle.borrow_mut();
    // Unload drops the menu's pages without asking the menu: its blip and flashing end here.
    clear_highlight(state->menu_highlight, ctx);
    calls.restore_changed_in_place(*state, ctx);
    // Unload leaves queued jobs behind for good: the outfit jobs' slots go back now.
    cancel_live_outfit_jobs(state->outfit_jobs);
    // Kept reserved for `restore_outfit`; each reload would otherwise cost the game a slot.
    release_remembered_outfit(state->remembered_outfit);
    state->body_shape_busy.set(false);
    calls.restore_soldiers(*state, ctx);
    calls.remove_ped_draw_detours();
    calls.remove_vtable_slot_detours();
    calls.remove_debug_camera(*state, ctx);
    calls.drop_player_mesh_install(*state, ctx);
    calls.restore_vehicle_changes(state->vehicle_state);
    calls.release_vehicle_camera(state->vehicle_state);
    calls.restore_saved_pointers(state->vehicle_state);
    calls.restore_saved_bounds(state->vehicle_state);
    calls.restore_replace_engine(*state, ctx);
    calls.empty_overlay();
    calls.remove_overlay_hooks();
    return {};
}

quarn::Hook make_start_hook(const ModStateHandle& state) {
    return quarn::Hook::from(
        [state](const quarn::Ctx& ctx) -> quarn::Result<> { return start_hook(state, ctx); });
}

quarn::Hook make_unload_hook(const ModStateHandle& state) {
    return quarn::Hook::from(
        [state](const quarn::Ctx& ctx) -> quarn::Result<> { return unload_hook(state, ctx); });
}

quarn::JobAnswer repeating_tick_job(TickJob& job, const quarn::Ctx& ctx, std::uint64_t now) {
    const quarn::Result<bool> result = ModState::on_tick(job, ctx);
    if (!result) {
        quarn::rt::log("repeating timer stopped: {}", quarn::error_display(result.error()));
        return {false, 0};
    }
    if (*result) {
        return {false, 0};
    }
    return {true, now + job.interval_ms};
}

quarn::JobAnswer TickJob::run(const quarn::Ctx& ctx, std::uint64_t now) {
    return repeating_tick_job(*this, ctx, now);
}

} // namespace sembla
