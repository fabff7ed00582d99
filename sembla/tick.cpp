// The mod's per-frame update: a fixed sequence of steps, each gated by its own countdown or
// counter, so that cheap work runs every tick and expensive work every few ticks or seconds.
#include <algorithm>
#include <array>
#include <string_view>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/player_ped.hpp"
#include "quarn/game/streaming.hpp"
#include "quarn/install/ped_dumps.hpp"
#include "sembla/body_shape.hpp"
#include "sembla/drawable_probe.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/debug_camera.hpp"
#include "sembla/overlay/model_notices.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/overlay_publish.hpp"
#include "sembla/player_mesh.hpp"
#include "sembla/settings_poll.hpp"
#include "sembla/skeleton_dump.hpp"
#include "sembla/stand_ins.hpp"
#include "sembla/strings/mod_strings.hpp"
#include "sembla/tick_timing.hpp"

namespace sembla {

namespace {

constexpr std::uint32_t k_refresh_every_ticks = 30;
constexpr float k_own_ped_hide_period = 0.25f;
// Each pass takes 0.25 from this, so 3.0 gives 12 passes; the thirteenth finds 0 and does nothing.
constexpr float k_own_ped_hide_window = 3.0f;
constexpr float k_own_ped_hide_radius = 4.0f;
constexpr float k_keep_models_period = 0.5f;
constexpr std::uint32_t k_picked_every_ticks = 6;
constexpr std::uint64_t k_stand_in_check_ms = 250;
constexpr float k_body_shape_period = 1.0f;
constexpr float k_facial_radius = 40.0f;
constexpr std::size_t k_facial_peds_max = 24;

// Indexed by the number of the FacialTarget, so the order must follow that enum.
constexpr std::array<std::string_view, 3> k_facial_target_labels = {"label.off", "label.player",
                                                                    "label.all_peds"};
// Indexed by preset number. These names go to the log as they stand, while the target labels are
// catalog keys and are translated first.
constexpr std::array<std::string_view, quarn::k_facial_preset_count> k_facial_preset_names = {
    "neutral",   "happy",      "angry", "surprised", "sad",
    "wink_left", "wink_right", "smirk", "talking",   "custom"};

// Step 2: after the start delay, once, the player's skeleton (and, with meshes built into the
// game's drawables, its drawables) go to the log.
void start_delay_step(ModState& state, TickJob& job, const std::optional<quarn::PedRef>& player) {
    if (job.started) {
        return;
    }
    job.start_delay -= k_tick_step;
    if (job.start_delay > 0) {
        return;
    }
    // Set before the player is tested, so the dump gets one chance: without a player at this
    // moment it is not tried again. The flag also opens the player mesh step later in the tick.
    job.started = true;
    if (!player) {
        return;
    }
    for (const std::string& line : skeleton_dump_lines(quarn::skeleton_of(*player))) {
        quarn::rt::log("{}", line);
    }
    if (state.native_mesh) {
        quarn::dump_ped_drawables(player->address);
    }
}

// Step 4.
void play_as_jason_step(ModState& state, const quarn::Ctx& ctx,
                        const std::optional<quarn::PedRef>& player) {
    if (!state.play_as_jason || !player) {
        return;
    }
    // An unreadable model counts as 0 and so as not yet switched. When the player already is Jason
    // the request is simply dropped.
    if (quarn::entity_model(player->entity).value_or(0) == k_jason_model) {
        state.play_as_jason = false;
        return;
    }
    const quarn::Result<> switched =
        quarn::switch_player_ped(ctx.services->game(), ctx.now_ms, k_jason_model);
    // Success ends the request. A model still streaming keeps it, so the next tick tries again
    // without a log line, and any other error is logged once and ends it, or it would repeat every
    // tick.
    if (switched) {
        if (quarn::rt::debug_enabled()) {
            quarn::rt::log("sembla: playing as Jason");
        }
        state.play_as_jason = false;
    } else if (switched.error().kind != quarn::ErrorKind::ModelStreaming) {
        quarn::rt::log("sembla: play as Jason: {}", quarn::error_display(switched.error()));
        state.play_as_jason = false;
    }
}

// Step 5.
void refresh_player_step(ModState& state, const quarn::Ctx& ctx,
                         const std::optional<quarn::PedRef>& player) {
    // Counts before the player test, so the rhythm does not depend on there being a player. The
    // work falls on ticks 30, 60 and so on; if the player is missing on one of them, it waits for
    // the next.
    ++state.tick_count;
    if (state.tick_count % k_refresh_every_ticks != 0 || !player) {
        return;
    }
    if (state.vehicle_state.keep_player_invincible) {
        // This borrow ends with the block, before the services are borrowed again further down.
        auto services = ctx.services->borrow_mut();
        quarn::keep_invincible(services->invincibility.cell, player->address, player->generation,
                               0);
    }
    if (!state.lift_weapon_limit) {
        return;
    }
    // Looks the ped up again by address. Another generation means that the place now belongs to a
    // different ped, which must not be changed.
    const quarn::EntityHandle now = quarn::entity_handle(quarn::PoolIndex::Peds, player->address);
    if (!now.alive || now.generation != player->generation) {
        return;
    }
    quarn::lift_weapon_slot_limit(player->address);
    auto services = ctx.services->borrow_mut();
    services->game.weapon_slots = {1, player->address, player->generation, ctx.now_ms};
}

bool is_own_model(std::uint64_t model) {
    return model == k_lucia_model || model == k_jason_model;
}

// Hides the Jason and Lucia peds near the player and remembers their handles, which
// own_ped_hide_step needs to show them again.
void hide_own_peds_near(ModState& state, const quarn::PedRef& player) {
    const quarn::Result<quarn::ScriptHandle> own = quarn::script_handle_of(player.entity);
    if (!own) {
        return;
    }
    for (const quarn::PedRef& ped : quarn::all_peds()) {
        const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(ped.entity);
        // Leaves out the player itself and peds hidden in an earlier pass, so each handle is
        // stored once.
        if (!handle || *handle == *own ||
            std::find(state.hidden_own_peds.begin(), state.hidden_own_peds.end(), *handle) !=
                state.hidden_own_peds.end()) {
            continue;
        }
        if (!ped.entity.is_live() || !is_own_model(quarn::entity_model(ped.entity).value_or(0))) {
            continue;
        }
        const quarn::Result<float> distance = quarn::entity_distance(ped.entity, player.entity);
        // Written as "not within" so that a distance that is not a number is skipped too, which a
        // plain "greater than" would let through.
        if (!distance || !(*distance <= k_own_ped_hide_radius)) {
            continue;
        }
        // The handle is stored only when the opacity was set; after a failure the ped is tried
        // again at the next pass.
        if (quarn::set_entity_opacity(ped.entity, 0)) {
            state.hidden_own_peds.push_back(*handle);
            if (quarn::rt::debug_enabled()) {
                quarn::rt::log("sembla: hid the player's own ped while playing as another model");
            }
        }
    }
}

// Step 6: while the player plays another model and its own ped still exists, Jason or Lucia
// peds right beside the player are hidden for a short window; afterwards they are shown again.
void own_ped_hide_step(ModState& state, const quarn::Ctx& ctx,
                       const std::optional<quarn::PedRef>& player) {
    if (!countdown(state.own_ped_hide_timer, k_own_ped_hide_period)) {
        return;
    }
    if (quarn::original_ped_alive(ctx.services->game())) {
        // The first pass opens the window. Once it has run out the flag stays set, so the window
        // cannot reopen while the original ped is still alive.
        if (!state.own_ped_hide_started) {
            state.own_ped_hide_started = true;
            state.own_ped_hide_window = k_own_ped_hide_window;
        } else if (state.own_ped_hide_window <= 0) {
            return;
        }
        state.own_ped_hide_window -= k_own_ped_hide_period;
        if (player) {
            hide_own_peds_near(state, *player);
        }
        return;
    }
    // Clearing the flag allows a new window the next time the player takes another model.
    state.own_ped_hide_started = false;
    // The list is emptied before the loop, so each handle is tried once. A ped that no longer
    // exists gives no entity and is forgotten.
    for (const quarn::ScriptHandle& handle : std::exchange(state.hidden_own_peds, {})) {
        if (const quarn::Result<quarn::EntityRef> entity = quarn::entity_from_handle(handle)) {
            (void)quarn::reset_entity_opacity(*entity);
        }
    }
}

// Step 7.
void keep_models_step(ModState& state, const quarn::Ctx& ctx) {
    // The countdown comes first in the condition, so the timer also runs while replacing is
    // switched off.
    if (!countdown(state.keep_models_timer, k_keep_models_period) ||
        state.replace_engine.enabled == 0) {
        return;
    }
    for (const quarn::ReplaceRule& rule : state.replace_engine.rules) {
        // The result can be ignored because the same request is made again at the next period.
        // Rules without a game model have nothing to keep loaded.
        if (const quarn::GameModelReplacement* model = rule.game_model()) {
            (void)quarn::keep_model_loaded(ctx.services->game(), ctx.now_ms, model->model);
        }
    }
}

// Only the front rule is looked at, and the test for an empty list must come first because front()
// needs an element.
bool first_rule_picks_with_model(const quarn::ReplaceEngine& engine) {
    return !engine.rules.empty() &&
           std::holds_alternative<quarn::TargetEntity>(engine.rules.front().target) &&
           engine.rules.front().game_model() != nullptr;
}

// Step 8.
void picked_step(ModState& state, const quarn::Ctx& ctx) {
    // The old value decides, so the period is exactly 6 ticks: after a run sets 6, the next five
    // ticks see 6, 5, 4, 3 and 2 and return, and the sixth sees 1 and runs.
    const std::uint32_t was = state.picked_countdown;
    if (state.picked_countdown > 0) {
        --state.picked_countdown;
    }
    // While replacing is off the countdown sinks to 0 and stays there, so the step runs on the
    // first tick after it is switched on.
    if (was >= 2 || state.replace_engine.enabled == 0) {
        return;
    }
    state.picked_countdown = k_picked_every_ticks;
    if (first_rule_picks_with_model(state.replace_engine)) {
        picked_character_step(state, ctx);
    } else {
        // Drops a dress request left from an earlier picked character once the first rule no
        // longer picks one.
        state.pending_dress = {};
    }
}

// Steps 9 and 10.
void stand_in_steps(ModState& state, const quarn::Ctx& ctx) {
    const bool any_record = !state.stand_ins.empty() || !state.leftover_stand_ins.empty();
    if (any_record && ctx.now_ms >= state.next_stand_in_check) {
        // Set before the busy test, so a busy moment costs a full 250 ms and not a retry at the
        // next tick.
        state.next_stand_in_check = ctx.now_ms + k_stand_in_check_ms;
        if (!quarn::task_system_busy()) {
            const PlayerSnapshot player = player_snapshot();
            // upkeep_stand_in may change the record and answers whether it is still wanted; false
            // removes it from the list.
            std::erase_if(state.stand_ins, [&](StandInRecord& record) {
                return !upkeep_stand_in(ctx.now_ms, player, record);
            });
            upkeep_leftover_stand_ins(state);
        }
    }
    // Looked at after the upkeep, so records just removed no longer count. Unlike the upkeep this
    // runs on every tick while an original is hidden, unless the task system is busy.
    const bool any_hidden = std::any_of(state.stand_ins.begin(), state.stand_ins.end(),
                                        [](const StandInRecord& r) { return r.original_hidden; });
    if (any_hidden && !quarn::task_system_busy()) {
        stand_in_face_handover(state, ctx.now_ms);
    }
}

// Steps 15 and 16.
void mesh_and_overlay_steps(ModState& state, const TickJob& job, const quarn::Ctx& ctx) {
    // The install step is not called before the start delay is over. SkipOverlayStep leaves out
    // both branches below, so the rule engine does not tick either, and an overlay in use gets an
    // empty scene instead.
    if (job.started && player_mesh_install_step(state, ctx) == MeshStepAnswer::SkipOverlayStep) {
        if (state.overlay_in_use) {
            empty_overlay_scene(overlay_shared());
        }
        return;
    }
    if (state.overlay_in_use) {
        publish_overlay_step(state, ctx, overlay_shared());
    } else {
        state.replace_engine.tick(ctx.services->game(), ctx.now_ms, k_tick_step);
    }
}

// Poses the other peds around the player and returns the total of what drive_facial reports for
// them; an unknown position or a failed search gives 0.
std::uint64_t pose_peds_near(ModState& state, const quarn::PedRef& player) {
    const quarn::Result<quarn::Vec3> centre = player.entity.position();
    if (!centre) {
        return 0;
    }
    const quarn::Result<std::vector<quarn::PedRef>> peds =
        quarn::peds_near(*centre, k_facial_radius);
    if (!peds) {
        return 0;
    }
    std::uint64_t posed = 0;
    std::size_t count = 0;
    for (const quarn::PedRef& ped : *peds) {
        if (ped.address == player.address) {
            continue;
        }
        // Compares before counting up, so 24 peds are posed and the loop ends at the 25th. The
        // player was skipped above and takes none of these places.
        if (count++ == k_facial_peds_max) {
            break;
        }
        posed += quarn::drive_facial(state.facial_state, ped, state.facial_clock);
    }
    return posed;
}

// Step 17.
void facial_step(ModState& state, const std::optional<quarn::PedRef>& player) {
    // Runs on even when the target is off, so poses continue in time and do not restart when it is
    // switched back on.
    state.facial_clock += k_tick_step;
    if (state.facial_target == FacialTarget::Off || state.facial_state.enabled == 0) {
        return;
    }
    const quarn::FacialPose pose = quarn::facial_pose_at(state.facial_state, state.facial_clock);
    // A neutral pose leaves the peds alone and also leaves the logged state as it was.
    if (pose.is_neutral()) {
        return;
    }
    std::uint64_t posed = 0;
    if (player) {
        posed = quarn::drive_facial(state.facial_state, *player, state.facial_clock);
        if (state.facial_target == FacialTarget::AllPeds) {
            posed += pose_peds_near(state, *player);
        }
    }
    const FacialLogged now{static_cast<std::uint8_t>(state.facial_target),
                           state.facial_state.preset, posed};
    // Logs a change of target, preset or posed count once, not each tick. The state is stored even
    // with debug output off, so switching that on shows nothing until the next change.
    if (now == state.facial_logged) {
        return;
    }
    state.facial_logged = now;
    if (quarn::rt::debug_enabled()) {
        // The two limits are the last indexes of the label and name tables, so a number out of
        // range still reads a valid entry.
        const std::size_t label = std::min<std::size_t>(now.target, 2);
        const std::size_t preset = std::min<std::size_t>(now.preset, 9);
        quarn::rt::log("sembla: facial posed={} bones (target={}, preset={}, intensity={:.2})",
                       posed, quarn::tr(mod_catalog(), k_facial_target_labels[label]),
                       k_facial_preset_names[preset], pose.intensity);
    }
}

// Step 18.
void body_shape_tick(ModState& state, const quarn::Ctx& ctx) {
    state.body_shape_timer -= k_tick_step;
    // While the work is busy or the target is off the timer stays at or below 0, so the step runs
    // on the first tick when neither holds, and then once a period.
    if (state.body_shape_timer > 0 || state.body_shape_busy.get() ||
        state.body_target == BodyTarget::Off) {
        return;
    }
    state.body_shape_timer = k_body_shape_period;
    body_shape_step(state, ctx);
}

} // namespace

// Runs the steps in their fixed order and keeps the state borrowed for the whole tick. The steps
// therefore work on the reference they are given and must not borrow the job's state again.
quarn::Result<bool> ModState::on_tick(TickJob& job, const quarn::Ctx& ctx) {
    auto borrowed = job.state.borrow_mut();
    ModState& state = *borrowed;
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    start_delay_step(state, job, player);
    vehicle_tick(state, ctx);
    play_as_jason_step(state, ctx, player);
    // The switch may have made another ped the player.
    const std::optional<quarn::PedRef> current = quarn::player_ped();
    // This and the next step take the player as read after the possible switch; with the earlier
    // value they would refresh and measure from the ped just left.
    refresh_player_step(state, ctx, current);
    own_ped_hide_step(state, ctx, current);
    keep_models_step(state, ctx);
    picked_step(state, ctx);
    stand_in_steps(state, ctx);
    state.soldiers_state.tick(ctx);
    for (const std::string& notice : take_model_notices()) {
        quarn::notify(notice);
    }
    if (state.probe_requested) {
        // Cleared before the probe runs, so one request gives one run.
        state.probe_requested = false;
        run_drawable_probe(state, ctx);
    }
    // Comes before the mesh, overlay, facial and body steps, so a setting it changes acts on them
    // in the same tick.
    settings_poll_step(state, ctx);
    mesh_and_overlay_steps(state, job, ctx);
    // Asks for the player once more, because `current` was read before all the steps in between.
    facial_step(state, quarn::player_ped());
    body_shape_tick(state, ctx);
    debug_camera_tick(state, ctx);
    return false;
}

} // namespace sembla
