// The stand-in xinput1_4.dll that the Windows test programs load under Wine before the library
// looks, so that the loader list holds it in place of Wine's own. It answers XInputGetState from
// four user slots that the test sets through its control exports.
#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "sim/input/sim_pad_records.hpp"

using quarn::sim::SimXInputGamepad;
using quarn::sim::SimXInputState;

namespace {

struct User {
    std::uint32_t connected;
    std::uint32_t packet;
    SimXInputGamepad gamepad;
};

User g_users[quarn::sim::k_xinput_max_users];
std::uint32_t g_calls = 0;

} // namespace

extern "C" {

__declspec(dllexport) std::uint32_t QUARN_WINAPI
    XInputGetState(std::uint32_t user, SimXInputState* out) {
    if (user >= quarn::sim::k_xinput_max_users || out == nullptr) {
        return quarn::sim::k_error_bad_arguments;
    }
    ++g_calls;
    if (g_users[user].connected == 0) {
        return quarn::sim::k_error_device_not_connected;
    }
    out->packet_number = g_users[user].packet;
    out->gamepad = g_users[user].gamepad;
    return quarn::sim::k_error_success;
}

// Connects (or, with a null gamepad, disconnects) a user.
__declspec(dllexport) void QUARN_WINAPI
    standin_xinput_set(std::uint32_t user, const SimXInputGamepad* gamepad) {
    if (user >= quarn::sim::k_xinput_max_users) {
        return;
    }
    g_users[user].connected = gamepad != nullptr ? 1 : 0;
    g_users[user].gamepad = gamepad != nullptr ? *gamepad : SimXInputGamepad{};
    ++g_users[user].packet;
}

__declspec(dllexport) std::uint32_t QUARN_WINAPI standin_xinput_calls() {
    return g_calls;
}

} // extern "C"
