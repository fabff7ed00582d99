// The vehicle body replacement and the vehicle and debug tools: their record in the `ModState`
// (`VehicleState`), the per-tick step, and what the unload hook puts back of them.
//
// The vehicle replacement and the tools are not built yet: until they are, nothing fills the
// record, so `vehicle_tick` does nothing and every restore below has nothing to put back. The
// scripted camera's release is built: it only gives the view back and destroys a camera the
// record holds. Home thread only, with the `ModState` borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// A game word the tools replaced at `object` + 8, with the value that was there.
struct SavedPointer {
    std::uint64_t object = 0;
    std::uint64_t value = 0;
};
// The four 32-bit bounds words at `object` + 0x80 .. + 0x8C the tools replaced.
struct SavedBounds {
    std::uint64_t object = 0;
    std::array<std::uint32_t, 4> values{};
};

struct VehicleState {
    // Keep the player invincible (the tick renews it every 30 ticks).
    bool keep_player_invincible = false;
    // The tools' scripted camera, while it exists.
    std::optional<std::int32_t> scripted_camera;
    std::vector<SavedPointer> saved_pointers;
    std::vector<SavedBounds> saved_bounds;
};

// The per-tick vehicle replacement and tools. Not built yet: does nothing.
void vehicle_tick(ModState& state, const quarn::Ctx& ctx);

// Puts back every vehicle change recorded (a word only while it still holds what was written)
// and empties the saved lists. Not built yet: nothing is ever recorded.
void restore_vehicle_changes(VehicleState& vehicles);

// The tools' scripted camera, when there is one: marked absent, the view given back to the
// game's camera and the camera destroyed.
void release_vehicle_camera(VehicleState& vehicles);

// The saved pointer words written back (only while the game still holds what the tools wrote)
// and the list emptied. Not built yet: the list stays empty, so nothing is written.
void restore_saved_pointers(VehicleState& vehicles);

// The saved bounds written back the same way and the list emptied. Not built yet: likewise.
void restore_saved_bounds(VehicleState& vehicles);

} // namespace sembla
