// The pokes by absolute address of the mod's settings file: `silence_abs` (meshlet counts of a
// drawable's geometries cleared), `hide_abs` (a drawable's render bucket masks zeroed) and
// `md_zero` (one geometry's meshlet count cleared, with no undo). The first two keep undo lists
// in the vehicle record, put back at the start of each application that carries their key and
// by the unload, by the rules of sembla/overlay/silenced_words.hpp and hidden_buckets.hpp. Every
// address is tested before use; a write happens only where the memory is writable. Home thread,
// inside the settings application.
#pragma once

#include <cstdint>
#include <span>

#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

// The silence list put back and emptied; then every geometry of the four detail levels of each
// drawable that passes `probe_drawable` with a meshlet-data descriptor gets its count cleared
// and saved. Debug line per drawable "sembla: silenced <address> <n> geometries".
void run_silence_abs(VehicleState& vehicles, std::span<const std::uint64_t> drawables);

// The hide list put back and emptied; then each drawable that passes `probe_drawable` is hidden.
// Debug line "sembla: hid <address>" for each one hidden.
void run_hide_abs(VehicleState& vehicles, std::span<const std::uint64_t> drawables);

// For each geometry whose descriptor pointer (+0x40) reads above 0x10000 and whose descriptor
// word reads and is writable: the count bits cleared. Debug line "sembla: md_zero geom
// <geometry> md <descriptor> old <word>".
void run_md_zero(std::span<const std::uint64_t> geometries);

} // namespace sembla
