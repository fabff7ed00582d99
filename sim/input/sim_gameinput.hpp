// A simulated GameInput v0: GameInputCreate and the IGameInput / IGameInputReading COM objects
// with the documented slot order, answering GetCurrentReading(GameInputKindGamepad) with a
// gamepad state the test sets. Slots the library has no business calling record the call and
// answer a failure, so a wrong slot number shows in the test.
//
//   SimGameInput gi;
//   gi.set_gamepad({.buttons = 0x0004});   // A
//   gi.install_module(windows);            // "GameInput.dll" exporting GameInputCreate
//   // or: image.add_import("gameinput.dll", {{"", 1, gi.create_address()}});
//
// One instance at a time is the active library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/input/sim_pad_records.hpp"

namespace quarn::sim {

class SimWindows;

class SimGameInput {
public:
    SimGameInput();
    ~SimGameInput();
    SimGameInput(const SimGameInput&) = delete;
    SimGameInput& operator=(const SimGameInput&) = delete;

    // What GameInputCreate answers: its HRESULT, and whether it hands out the object.
    void set_create_result(std::int32_t hresult, bool give_object = true) {
        create_result_ = hresult;
        give_object_ = give_object;
    }
    // The gamepad reading; none makes GetCurrentReading fail with GAMEINPUT_E_READING_NOT_FOUND.
    void set_gamepad(std::optional<SimGameInputGamepadState> state) { gamepad_ = state; }
    // Runs inside GameInputCreate, before it answers (a second caller arriving meanwhile).
    void set_on_create(std::function<void()> hook) { on_create_ = std::move(hook); }
    // GetGamepadState answers false (a reading of another kind).
    void set_gamepad_state_fails(bool fails) { gamepad_state_fails_ = fails; }

    int creates() const { return creates_; }
    int reading_requests() const { return reading_requests_; }
    std::uint32_t last_kind() const { return last_kind_; }
    bool last_device_null() const { return last_device_null_; }
    // Readings handed out minus readings released.
    int readings_held() const { return readings_held_; }
    // Calls of slots other than the ones a gamepad reader needs.
    int stray_calls() const { return stray_calls_; }

    // GameInputCreate (ms_abi).
    static void* create_function();
    std::uint64_t create_address() const {
        return reinterpret_cast<std::uint64_t>(create_function());
    }
    // Adds a "GameInput.dll" exporting GameInputCreate to the loader list.
    void install_module(SimWindows& windows);

private:
    friend struct SimGameInputAccess;
    std::function<void()> on_create_;
    std::int32_t create_result_ = k_s_ok;
    bool give_object_ = true;
    std::optional<SimGameInputGamepadState> gamepad_;
    bool gamepad_state_fails_ = false;
    int creates_ = 0;
    int reading_requests_ = 0;
    std::uint32_t last_kind_ = 0;
    bool last_device_null_ = false;
    int readings_held_ = 0;
    int stray_calls_ = 0;
    SimGameInput* previous_ = nullptr;
};

} // namespace quarn::sim
