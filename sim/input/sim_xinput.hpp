// A simulated XInput library: four user slots whose controllers a test connects and moves, and
// an XInputGetState that answers as the documented one does (ERROR_DEVICE_NOT_CONNECTED for an
// empty slot, ERROR_BAD_ARGUMENTS for a user index of 4 or more). `install` puts it into a
// SimWindows loader list as a module exporting "XInputGetState", so the library finds it the way
// it finds the real one.
//
//   SimWindows windows;
//   SimXInput xinput;
//   xinput.install(windows);                 // "xinput1_4.dll"
//   xinput.connect(0, {.buttons = 0x1000});  // user 0 holds A
//
// One instance at a time is the active library (the exported function has no context).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/input/sim_pad_records.hpp"

namespace quarn::sim {

class SimWindows;

class SimXInput {
public:
    SimXInput();
    ~SimXInput();
    SimXInput(const SimXInput&) = delete;
    SimXInput& operator=(const SimXInput&) = delete;

    void connect(std::uint32_t user, SimXInputGamepad gamepad = {});
    void disconnect(std::uint32_t user);
    // Calls of XInputGetState so far, and the user index of each.
    int calls() const { return calls_; }
    int calls_for(std::uint32_t user) const { return user < 4 ? user_calls_[user] : 0; }

    // Adds a module image named `module_name` exporting XInputGetState to the loader list.
    void install(SimWindows& windows, std::u16string_view module_name = u"xinput1_4.dll");

    // The exported function (ms_abi), answering from the active instance.
    static void* get_state_function();

private:
    struct User {
        bool connected = false;
        std::uint32_t packet = 0;
        SimXInputGamepad gamepad{};
    };
    static std::uint32_t get_state(std::uint32_t user, SimXInputState* out);
    friend struct SimXInputAccess;

    std::array<User, k_xinput_max_users> users_{};
    int calls_ = 0;
    std::array<int, k_xinput_max_users> user_calls_{};
    SimXInput* previous_ = nullptr;
};

} // namespace quarn::sim
