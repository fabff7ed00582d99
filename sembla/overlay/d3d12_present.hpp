// The render side of the built-in overlay: the three detours the hook installation writes into
// the system's swap chain and command queue tables, and the draw that copies each rasterised
// frame into the back buffer the game is about to present.
//
// The queue detour remembers the game's direct queue (the first one submitted to while the
// overlay is active). The present detours draw, then call the saved Present. The draw takes the
// draw guard with one attempt, rasterises the published scene with one attempt at the
// `OverlayLock`, converts the covered canvas rows into the back buffer's format in the mapped
// upload buffer and copies each run of covered pixels with one command list on the game's queue,
// then waits at most 100 ms for the copy. Every failing step ends the frame's overlay silently;
// the game's Present runs whatever happens, and nothing here logs but the first drawn frame.
//
// Every detour call is counted while it runs, so that the removal can wait for the render
// threads to leave before the library goes away.
#pragma once

#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "sembla/overlay/overlay_shared.hpp"

namespace sembla {

// The draw, then the saved Present (0 when none is saved).
QUARN_WINAPI std::int32_t present_detour(void* swap_chain, std::uint32_t sync_interval,
                                         std::uint32_t flags);
// The draw, then the saved Present1 (0 when none is saved).
QUARN_WINAPI std::int32_t present1_detour(void* swap_chain, std::uint32_t sync_interval,
                                          std::uint32_t flags, const void* parameters);
// Captures the queue (a direct queue, while the overlay is active and none is captured yet),
// then calls the saved ExecuteCommandLists.
QUARN_WINAPI void execute_command_lists_detour(void* queue, std::uint32_t count,
                                               void* const* lists);

// One frame's overlay into the current back buffer of `swap_chain`; never fails towards the
// caller.
void draw_overlay_on_present(OverlayShared& shared, void* swap_chain);

// The hook removal, holding the draw guard: waits for the draw's last copy, releases the draw's
// Direct3D 12 objects and frees its storage (canvases, snapshot, spans).
void release_draw_resources();

} // namespace sembla
