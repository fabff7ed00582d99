// Controller records as the XInput and GameInput documentation lays them out, for the simulated
// controller libraries (native and the stand-in DLLs run under Wine). Written from xinput.h's
// XINPUT_STATE and GameInput v0's GameInputGamepadState and COM slot order, independently of the
// library's own copies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::sim {

struct SimXInputGamepad {
    std::uint16_t buttons;
    std::uint8_t left_trigger;
    std::uint8_t right_trigger;
    std::int16_t thumb_lx;
    std::int16_t thumb_ly;
    std::int16_t thumb_rx;
    std::int16_t thumb_ry;
};
static_assert(sizeof(SimXInputGamepad) == 12);

struct SimXInputState {
    std::uint32_t packet_number;
    SimXInputGamepad gamepad;
};
static_assert(sizeof(SimXInputState) == 16);

// winerror.h codes XInputGetState answers.
inline constexpr std::uint32_t k_error_success = 0;
inline constexpr std::uint32_t k_error_bad_arguments = 160;
inline constexpr std::uint32_t k_error_device_not_connected = 1167;
inline constexpr std::uint32_t k_xinput_max_users = 4;

struct SimGameInputGamepadState {
    std::uint32_t buttons;
    float left_trigger;
    float right_trigger;
    float left_x;
    float left_y;
    float right_x;
    float right_y;
};
static_assert(sizeof(SimGameInputGamepadState) == 28);

// GameInput v0 COM slots (after IUnknown's 0 QueryInterface, 1 AddRef, 2 Release).
inline constexpr std::size_t k_gi_slot_get_current_timestamp = 3;
inline constexpr std::size_t k_gi_slot_get_current_reading = 4;
inline constexpr std::size_t k_gi_slot_count = 23; // IGameInput v0 ends with its 23rd slot
inline constexpr std::size_t k_reading_slot_get_input_kind = 3;
inline constexpr std::size_t k_reading_slot_get_gamepad_state = 22;
inline constexpr std::size_t k_reading_slot_count = 25; // ... GetUiNavigationState is 24
inline constexpr std::uint32_t k_gi_kind_gamepad = 0x00040000;

// HRESULTs.
inline constexpr std::int32_t k_s_ok = 0;
inline constexpr std::int32_t k_e_fail = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t k_gameinput_e_reading_not_found =
    static_cast<std::int32_t>(0x838A0003);

} // namespace quarn::sim
