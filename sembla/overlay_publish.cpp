/*
 * Takes one tick of the replace engine and turns its result into the overlay's shared scene. The
 * engine's timers advance first, then its mesh instances are collected into a borrowed buffer. The
 * scene is published only when there are instances and a world view; otherwise it is emptied, so a
 * disabled engine leaves no old meshes behind.
 */
#include "sembla/overlay_publish.hpp"

#include "quarn/game/cameras.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/tick_timing.hpp"

namespace sembla {

namespace {

// The engine's own per-tick work, run by the tick instead of `ReplaceEngine::tick`, with the
// frame's instances collected into `out`.
void drive_engine(quarn::ReplaceEngine& engine, const quarn::Ctx& ctx,
                  std::vector<quarn::Scene3dInstance>& out) {
    if (engine.enabled == 0) {
        return;
    }
    engine.clock += k_tick_step;
    engine.swap_timer -= k_tick_step;
    if (engine.swap_timer <= 0) {
        engine.swap_timer = quarn::k_swap_interval_s;
        if (engine.has_game_model_rule()) {
            engine.swap_live_player(ctx.services->game(), ctx.now_ms);
        }
    }
    if (engine.has_mesh_rule()) {
        engine.build_overlays(ctx.services->game(), ctx.now_ms, out);
        engine.last_instance_count = out.size();
    }
}

} // namespace

void publish_overlay_step(ModState& state, const quarn::Ctx& ctx, OverlayShared& shared) {
    // The buffer is moved out and back so that its capacity can serve the next tick instead of
    // being allocated anew.
    std::vector<quarn::Scene3dInstance> scratch = std::move(state.overlay_scratch);
    scratch.clear();
    drive_engine(state.replace_engine, ctx, scratch);
    const quarn::Result<quarn::Scene3dView> view =
        scratch.empty() ? quarn::Result<quarn::Scene3dView>{} : quarn::world_snapshot();
    if (!scratch.empty() && view) {
        publish_overlay_scene(shared, *view, scratch);
    } else {
        empty_overlay_scene(shared);
    }
    state.overlay_scratch = std::move(scratch);
}

} // namespace sembla
