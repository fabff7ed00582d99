#include "sembla/overlay/vehicle_state.hpp"

#include "quarn/game/cameras.hpp"

namespace sembla {

void vehicle_tick(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

void restore_vehicle_changes(VehicleState& vehicles) {
    (void)vehicles;
}

void release_vehicle_camera(VehicleState& vehicles) {
    const std::optional<std::int32_t> camera =
        std::exchange(vehicles.scripted_camera, std::nullopt);
    if (!camera) {
        return;
    }
    (void)quarn::render_gameplay_camera();
    quarn::destroy_camera(*camera);
}

void restore_saved_pointers(VehicleState& vehicles) {
    (void)vehicles;
}

void restore_saved_bounds(VehicleState& vehicles) {
    (void)vehicles;
}

} // namespace sembla
