// Three readers the vehicle install and the vehicle dumps share: the box of a host geometry's
// packed positions, the value a slot's vertices hold most often, and the vehicle part name of a
// name hash.
//
// Safe on any geometry snapshot: the vertex bytes are read once, after one readability test over
// the whole span, and a vertex capacity of 0x100000 or more (no real geometry has one) gives
// none instead of a read that large.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/game/drawables.hpp"

namespace quarn {

// A box in the stored order of the packed positions (A, B, C).
struct PositionBox {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    friend constexpr bool operator==(const PositionBox&, const PositionBox&) = default;
};
// The box of the host's n packed positions (n = its vertex capacity), decoded like
// `unpack_position` under the header copy's scales and offsets but without reordering the axes;
// NaN never enters. None without slot 0 of size 8, for n = 0 or n >= 0x100000, or when the
// n x 8 bytes at vertex data + offset[0] are not readable.
std::optional<PositionBox> packed_position_bounds(const HostGeometry& host);

struct DominantValue {
    std::array<std::uint8_t, 16> value{}; // its bytes, zero-padded to 16
    std::uint32_t count = 0;              // vertices that hold it
    std::uint32_t distinct = 0;           // distinct values over the vertices
    friend constexpr bool operator==(const DominantValue&, const DominantValue&) = default;
};
// The value of slot `slot` (0..51) held by most of the host's n vertices; on a tie the larger
// value, comparing the bytes from byte 0 as unsigned (so ff 00 00 00 beats 00 00 00 01). None
// for a slot size outside 1..16, n = 0 or n >= 0x100000, or unreadable bytes.
std::optional<DominantValue> dominant_slot_value(const HostGeometry& host, std::size_t slot);

// The vehicle part names the dumps look hashes up in, in order.
inline constexpr std::array<std::string_view, 42> k_vehicle_part_names = {
    "chassis",      "chassis_dummy", "chassis_lowlod", "bodyshell",     "misc_a",
    "misc_b",       "wing_l",        "wing_r",         "aileron_l",     "aileron_r",
    "elevator_l",   "elevator_r",    "rudder",         "rudder_2",      "airbrake_l",
    "airbrake_r",   "gear_f",        "gear_rl",        "gear_rr",       "gear_door_fl",
    "gear_door_fr", "gear_door_rl",  "gear_door_rr",   "gear_door_rl1", "gear_door_rr1",
    "wheel_lf",     "wheel_rf",      "wheel_lr",       "wheel_rr",      "door_dside_f",
    "door_pside_f", "canopy",        "cockpit",        "seat_dside_f",  "prop_1",
    "exhaust",      "exhaust_2",     "weapon_1a",      "weapon_1b",     "afterburner",
    "windscreen",   "overheat"};

// The first name whose bone tag (the one-at-a-time hash of the lower-cased name), or that tag's
// low 16 bits, equals `value`.
std::optional<std::string_view> name_for_hash(std::span<const std::string_view> names,
                                              std::uint32_t value);

} // namespace quarn
