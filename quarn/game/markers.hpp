// The map waypoint and the world markers the framework places.
//
// Each reaches its game object through a pointer at a fixed image offset, tested by the guarded
// readers before use (plausible, and pointing at readable memory, since the game functions it is
// handed to dereference it); a marker is written only after its position range tested writable.
// Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn/error.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

struct WaypointPosition {
    float x;
    float y;
};
// The waypoint's x and y when one is set and both are finite.
std::optional<WaypointPosition> waypoint_position();
// Places the waypoint at `position` (finite, else `InvalidArgument` "non-finite position");
// `value` goes to the game unchanged. `NotInGame` without the waypoint object.
Result<> set_waypoint(Vec3 position, std::uint32_t value);

// The marker with `id`; none for id 0, without the marker manager, or when the game's answer is
// not a plausible 8-aligned address.
std::optional<std::uint64_t> marker_by_id(std::uint32_t id);
// Moves one of the framework's own markers (x, y, z, 0); false for a missing marker or one the
// game placed itself (nothing is written then).
bool move_marker(std::uint32_t id, Vec3 position);
// Sets the marker's text (at most 120 bytes, NULs dropped); `EntityGone` for a missing marker.
Result<> set_marker_text(std::uint32_t id, std::string_view text);

} // namespace quarn
