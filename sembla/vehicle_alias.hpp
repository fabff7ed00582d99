// `vehicle_alias` of the mod's settings file: a block scan for copies of the first stretch of
// game memory the vehicle installs wrote, which `vehicle_tick` then runs. Home thread, inside
// the settings application.
#pragma once

#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

// With at least one vehicle install record: the first alias target's address (debug line
// "sembla: alias scan for <address>"); when its 256 bytes read, a new scan with them as its
// sample replaces any earlier one. Nothing else changes.
void run_vehicle_alias(VehicleState& vehicles);

} // namespace sembla
