// The mod's two hooks and the job that runs its tick.
//
// `start_hook` runs once, at the first driver call with a live player: it settles `remember`,
// loads the saved swap, hands the rules to the replace engine (switching it on when the swap or
// the settings say so) and queues the `TickJob`. `unload_hook` runs once at unload: it puts back
// everything the mod changed in the game, in a fixed order, and empties the overlay. Both always
// answer ok. Home thread only.
#pragma once

#include "quarn/core/handler.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/core/services.hpp"

namespace sembla {

class ModStateHandle;
class TickJob;
struct ModState;
struct VehicleState;

quarn::Result<> start_hook(const ModStateHandle& state, const quarn::Ctx& ctx);
quarn::Result<> unload_hook(const ModStateHandle& state, const quarn::Ctx& ctx);

// The hooks boxed for the `Registry`, each holding a handle.
quarn::Hook make_start_hook(const ModStateHandle& state);
quarn::Hook make_unload_hook(const ModStateHandle& state);

// The job's run: the tick, then again 1 ms later (on every driver call); a failed tick is logged
// ("repeating timer stopped: ...") and ends the job.
quarn::JobAnswer repeating_tick_job(TickJob& job, const quarn::Ctx& ctx, std::uint64_t now);

// The unload's calls after its first step, in the order it makes them. The defaults are the
// mod's own operations; tests put recording doubles in to see the order.
struct UnloadCalls {
    void (*remove_fragment_draw_hook)();
    void (*restore_changed_in_place)(ModState&, const quarn::Ctx&);
    void (*restore_soldiers)(ModState&, const quarn::Ctx&);
    void (*remove_ped_draw_detours)();
    void (*remove_vtable_slot_detours)();
    void (*remove_debug_camera)(ModState&, const quarn::Ctx&);
    void (*drop_player_mesh_install)(ModState&, const quarn::Ctx&);
    void (*restore_vehicle_changes)(VehicleState&);
    void (*release_vehicle_camera)(VehicleState&);
    void (*restore_saved_pointers)(VehicleState&);
    void (*restore_saved_bounds)(VehicleState&);
    void (*restore_replace_engine)(ModState&, const quarn::Ctx&);
    void (*empty_overlay)();
    void (*remove_overlay_hooks)();
};
// The process's calls (the defaults until a test changes them).
UnloadCalls& unload_calls();
// The defaults.
UnloadCalls default_unload_calls();

} // namespace sembla
