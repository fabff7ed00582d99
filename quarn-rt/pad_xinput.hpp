// XInput, found at run time: among the loaded modules first ("xinput1_4.dll", "xinput9_1_0.dll",
// "xinput1_3.dll", the first that exports XInputGetState), else loaded through LoadLibraryW in
// the same order. Resolved once per process; a failure is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"

namespace quarn::rt {

// XINPUT_GAMEPAD and XINPUT_STATE as xinput.h lays them out.
struct XInputGamepad {
    std::uint16_t buttons;      // 0x00 wButtons
    std::uint8_t left_trigger;  // 0x02 bLeftTrigger
    std::uint8_t right_trigger; // 0x03 bRightTrigger
    std::int16_t thumb_left_x;  // 0x04 sThumbLX
    std::int16_t thumb_left_y;  // 0x06 sThumbLY
    std::int16_t thumb_right_x; // 0x08 sThumbRX
    std::int16_t thumb_right_y; // 0x0A sThumbRY
};
static_assert(sizeof(XInputGamepad) == 12);

struct XInputState {
    std::uint32_t packet_number; // 0x00 dwPacketNumber
    XInputGamepad gamepad;       // 0x04
};
static_assert(sizeof(XInputState) == 16);
static_assert(offsetof(XInputState, gamepad) == 4);

// DWORD XInputGetState(DWORD dwUserIndex, XINPUT_STATE* pState): 0 (ERROR_SUCCESS) when the
// user's controller answered.
using XInputGetStateFn = std::uint32_t(QUARN_WINAPI*)(std::uint32_t user, XInputState* out_state);

inline constexpr std::uint32_t k_xinput_user_count = 4;

// Looks XInputGetState up now (loaded modules, then LoadLibraryW), without the process-wide
// state; null when no XInput module offers it.
XInputGetStateFn resolve_xinput_get_state();

// The process-wide XInputGetState: the first caller resolves it (others spin until it is done),
// later callers get the kept answer; null when XInput is not there.
XInputGetStateFn xinput_get_state();

// Forgets the process-wide lookup, so the next call resolves again. For test programs only.
void forget_xinput_for_tests();

} // namespace quarn::rt
