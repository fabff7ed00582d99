// Map blips the mod puts over a character (the menu's highlight of a nearby ped), and what a
// ped's record says of where it comes from (its population type and the game's story test).
//
// The blip manager is reached through its global, used only when it is a plausible address; the
// request the game copies a blip from is made in the game's allocator and used only when that
// answers a plausible block. Home thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/game/vec3.hpp"

namespace quarn {

// The blip manager when its global holds a plausible address (8-aligned, in the user range).
std::optional<std::uint64_t> blip_manager();

// A map blip at `position` (finite); answers the blip's address when the game's answer is
// plausible. None without a plausible manager, for a position that is not finite, when the
// allocator answers null or an implausible block (no request is filled then), or when the game
// answers an implausible blip.
std::optional<std::uint64_t> create_map_blip(Vec3 position);
// The blip's marker id (the 32-bit value the blip holds at its id field), none when unreadable.
std::optional<std::uint32_t> blip_marker_id(std::uint64_t blip);
// Sets the two display flags of a blip made by `create_map_blip` on its marker.
void flag_map_blip(std::uint64_t marker);
// Removes the marker from the map; nothing when the manager is not plausible.
void remove_map_blip(std::uint64_t marker);

// The ped's population type (bits 18..21 of its population word), none when the word is not
// wholly inside committed, readable memory without a guard page.
std::optional<std::uint32_t> ped_population_type(std::uint64_t ped);
// Whether the game's story test of the ped answers non-zero.
bool game_needs_ped(std::uint64_t ped);

} // namespace quarn
