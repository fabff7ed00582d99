// The records the built-in overlay's two sides share: the frame's scene, the mesh slot table, the
// one-byte lock over both, and the state of the Direct3D 12 hooks.
//
// The game thread registers meshes into slots, publishes each tick's scene and installs or
// removes the hooks; the render thread, entering through the hooks, rasterises the scene. Every
// byte both threads touch is atomic. The lock is taken by an acquiring compare-exchange 0 -> 1
// and released by a releasing store of 0: the game thread spins on it (with a processor pause),
// the render thread makes one attempt per frame and skips the frame when it fails, and a
// clearing path makes one attempt and otherwise only marks the scene invalid.
//
// The render thread holds the lock for the whole rasterisation of a frame (the rasteriser reads
// the slot table), so a publication or a slot swap waits for at most one rasterisation; the game
// thread builds every slot and list outside the lock and holds it only to swap them in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/game/scene3d.hpp"
#include "sembla/overlay/overlay_slots.hpp"

namespace sembla {

// At most this many instances reach the render thread per frame, whatever the engine built.
inline constexpr std::size_t k_max_scene_instances = 256;

// One byte, 0 free, 1 taken.
class OverlayLock {
public:
    // One attempt; true when the lock is now ours.
    bool try_take() {
        std::uint8_t expected = 0;
        return byte_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    // Attempts until one succeeds, with a processor pause between them.
    void take_spinning() {
        while (!try_take()) {
            __builtin_ia32_pause();
        }
    }
    void release() { byte_.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> byte_{0};
};
static_assert(sizeof(OverlayLock) == 1);

struct OverlayScene {
    std::vector<quarn::Scene3dInstance> instances; // under the lock; at most 256
    quarn::Scene3dView view;                       // under the lock
    // 1 while the list and view describe a frame to draw. Read by the render thread without the
    // lock, before it tries the lock.
    std::atomic<std::uint8_t> valid{0};
};

// The hooks' process-wide values (the detours and their installation fill them). The game thread
// writes the table-slot addresses alone; everything the render thread reads is atomic.
struct OverlayHookState {
    std::atomic<std::uintptr_t> saved_present{0};  // swap chain table slot 8 before patching
    std::atomic<std::uintptr_t> saved_present1{0}; // slot 22 before patching
    std::atomic<std::uintptr_t> captured_queue{0}; // the first direct queue submitted to, or 0
    std::uintptr_t execute_command_lists_slot = 0; // where the queue detour was written, or 0
    std::atomic<std::uint8_t> hooks_installed{0};  // 1 once all three slots are patched
    std::atomic<std::uint8_t> first_frame_logged{0};
    std::uintptr_t present_slot = 0;                            // where present_detour went
    std::uintptr_t present1_slot = 0;                           // where present1_detour went
    std::atomic<std::uintptr_t> saved_execute_command_lists{0}; // queue table slot 10
    std::atomic<std::uint8_t> overlay_active{0};                // the draw runs only while it is 1
    std::atomic<std::uint8_t> draw_guard{0}; // held by the render thread for one draw
    // Detour calls running now: the removal waits for them to leave before the library goes.
    std::atomic<std::uint32_t> calls_in_flight{0};
};

// Everything both sides share, in one record.
struct OverlayShared {
    OverlayLock lock;
    OverlayScene scene;
    OverlaySlotTable slots;
    OverlayHookState hooks;
};

// The process-wide record, made on the first call (from the game thread, which registers,
// publishes and installs before any hook can run).
OverlayShared& overlay_shared();
// The process-wide record for the render thread: null until the game thread made it.
OverlayShared* overlay_shared_if_made();

// Game thread, once per tick while the built-in overlay is in use. With instances: takes the lock
// by spinning, writes the view, replaces the scene's list with the first (at most) 256
// instances, marks the scene valid and releases the lock. Without any: `empty_overlay_scene`.
void publish_overlay_scene(OverlayShared& shared, const quarn::Scene3dView& view,
                           std::span<const quarn::Scene3dInstance> instances);

// Game thread (the tick with nothing to show and every stop path): marks the scene invalid at
// once, then makes one attempt at the lock; when it gets it, empties the instance list. Returns
// whether the list was emptied (false: the render thread held the lock, the list stays, and no
// later frame draws it because the scene is invalid).
bool empty_overlay_scene(OverlayShared& shared);

// Game thread: swaps `slot` (built outside the lock) into the table entry `number`, taking the
// lock by spinning; the first store grows the table to exactly 64 empty entries. On return
// `slot` holds the entry's previous content, for the caller to drop outside the lock. False
// (nothing changed) for a number of 64 or more.
bool swap_overlay_slot(OverlayShared& shared, std::uint32_t number,
                       std::optional<OverlaySlot>& slot);

// Game thread (the hook removal): empties the table under the lock (taken by spinning); the
// meshes are freed after the lock is released.
void clear_overlay_slots(OverlayShared& shared);

} // namespace sembla
