/*
 * Answers XInputGetState from the user slots of the active SimXInput. The exported function has no
 * context argument, so SimXInputAccess forwards to the private get_state, which finds its instance
 * through g_active.
 */
#include "sim/input/sim_xinput.hpp"

#include <memory>
#include <string>

#include "quarn-rt/abi.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {
namespace {

SimXInput* g_active = nullptr;

} // namespace

struct SimXInputAccess {
    static std::uint32_t QUARN_WINAPI exported_get_state(std::uint32_t user, SimXInputState* out) {
        return SimXInput::get_state(user, out);
    }
};

SimXInput::SimXInput() : previous_(g_active) {
    g_active = this;
}

SimXInput::~SimXInput() {
    // Instances must end in reverse order: if A ended before a later B, B would put back a pointer
    // to the dead A.
    g_active = previous_;
}

void SimXInput::connect(std::uint32_t user, SimXInputGamepad gamepad) {
    // at() throws for a user index of 4 or more.
    User& slot = users_.at(user);
    slot.connected = true;
    slot.gamepad = gamepad;
    // Rises on every connect, even of a connected slot, because XInput callers detect new state by
    // a changed packet number.
    ++slot.packet;
}

void SimXInput::disconnect(std::uint32_t user) {
    users_.at(user) = User{};
}

void SimXInput::install(SimWindows& windows, std::u16string_view module_name) {
    auto image = std::make_unique<PeImage>(std::string(module_name.begin(), module_name.end()));
    image->add_export("XInputGetState", get_state_function());
    windows.add_image(std::move(image), module_name);
}

void* SimXInput::get_state_function() {
    return reinterpret_cast<void*>(&SimXInputAccess::exported_get_state);
}

std::uint32_t SimXInput::get_state(std::uint32_t user, SimXInputState* out) {
    SimXInput* const self = g_active;
    if (self == nullptr || user >= k_xinput_max_users || out == nullptr) {
        return k_error_bad_arguments;
    }
    // Rejected arguments return before this, so they count nowhere and the index below stays in
    // range.
    ++self->calls_;
    ++self->user_calls_[user];
    const User& slot = self->users_[user];
    if (!slot.connected) {
        return k_error_device_not_connected;
    }
    out->packet_number = slot.packet;
    out->gamepad = slot.gamepad;
    return k_error_success;
}

} // namespace quarn::sim
