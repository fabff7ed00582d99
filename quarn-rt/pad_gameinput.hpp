// GameInput, found at run time: GameInputCreate from the game's own import of "gameinput.dll"
// (by ordinal 1), else the export "GameInputCreate" of the loaded "GameInput.dll". The object is
// created once per process and kept for its life (never released); a failure is kept.
//
// The interface is GameInput v0: the GameInput.h of the Windows SDK and of the GDK before the
// redistributable package (GAMEINPUT_API_VERSION 0; Microsoft's GameInput reference lists it as
// "v0"), whose GameInputCreate takes just the out pointer. Its COM slots, in declaration order
// after IUnknown's QueryInterface 0, AddRef 1, Release 2:
//   IGameInput:        GetCurrentTimestamp 3, GetCurrentReading 4, GetNextReading 5, ...
//   IGameInputReading: GetInputKind 3, GetSequenceNumber 4, GetTimestamp 5, GetDevice 6,
//                      GetRawReport 7, GetControllerAxisCount 8, GetControllerAxisState 9,
//                      GetControllerButtonCount 10, GetControllerButtonState 11,
//                      GetControllerSwitchCount 12, GetControllerSwitchState 13, GetKeyCount 14,
//                      GetKeyState 15, GetMouseState 16, GetTouchCount 17, GetTouchState 18,
//                      GetMotionState 19, GetArcadeStickState 20, GetFlightStickState 21,
//                      GetGamepadState 22, GetRacingWheelState 23, GetUiNavigationState 24.
// (Versions 1 and later, the redistributable, dropped slots from the reading and moved
// GetGamepadState; this reader speaks v0 only, the version the game's import names.)
//
// The game's import directory is read through the `PadSource` reader and is treated as
// untrusted: every RVA is checked against SizeOfImage and the walk is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarn-rt/abi.hpp"

namespace quarn::rt {

struct PadSource;
struct PadState;

// Why GameInput gave what it gave, for the menu's log line.
enum class GameInputStatus : std::uint8_t {
    Untried = 0,      // "untried"
    NoCreate = 1,     // "no GameInputCreate"
    CreateFailed = 2, // "create failed"
    NoReading = 3,    // "no reading"
    Reading = 4,      // "reading"
};
std::string_view game_input_status_text(GameInputStatus status);

// GameInputKindGamepad.
inline constexpr std::uint32_t k_game_input_kind_gamepad = 0x00040000;

// GameInputGamepadButtons.
inline constexpr std::uint32_t k_gi_menu = 0x0001;
inline constexpr std::uint32_t k_gi_view = 0x0002;
inline constexpr std::uint32_t k_gi_a = 0x0004;
inline constexpr std::uint32_t k_gi_b = 0x0008;
inline constexpr std::uint32_t k_gi_x = 0x0010;
inline constexpr std::uint32_t k_gi_y = 0x0020;
inline constexpr std::uint32_t k_gi_dpad_up = 0x0040;
inline constexpr std::uint32_t k_gi_dpad_down = 0x0080;
inline constexpr std::uint32_t k_gi_dpad_left = 0x0100;
inline constexpr std::uint32_t k_gi_dpad_right = 0x0200;
inline constexpr std::uint32_t k_gi_left_shoulder = 0x0400;
inline constexpr std::uint32_t k_gi_right_shoulder = 0x0800;
inline constexpr std::uint32_t k_gi_left_thumbstick = 0x1000;
inline constexpr std::uint32_t k_gi_right_thumbstick = 0x2000;

// GameInputGamepadState.
struct GameInputGamepadState {
    std::uint32_t buttons;    // 0x00 GameInputGamepadButtons
    float left_trigger;       // 0x04 0..1
    float right_trigger;      // 0x08 0..1
    float left_thumbstick_x;  // 0x0C -1..1, right positive
    float left_thumbstick_y;  // 0x10 -1..1, up positive
    float right_thumbstick_x; // 0x14
    float right_thumbstick_y; // 0x18
};
static_assert(sizeof(GameInputGamepadState) == 28);
static_assert(offsetof(GameInputGamepadState, left_thumbstick_x) == 0x0C);

// The slots used, and the function types behind them.
inline constexpr std::size_t k_unknown_release_slot = 2;
inline constexpr std::size_t k_game_input_get_current_reading_slot = 4;
inline constexpr std::size_t k_reading_get_gamepad_state_slot = 22;

// HRESULT GameInputCreate(IGameInput** gameInput).
using GameInputCreateFn = std::int32_t(QUARN_WINAPI*)(void** out_game_input);
// HRESULT IGameInput::GetCurrentReading(GameInputKind, IGameInputDevice*, IGameInputReading**).
using GetCurrentReadingFn = std::int32_t(QUARN_WINAPI*)(void* self, std::uint32_t kind,
                                                        void* device, void** out_reading);
// bool IGameInputReading::GetGamepadState(GameInputGamepadState*).
using GetGamepadStateFn = bool(QUARN_WINAPI*)(void* self, GameInputGamepadState* out_state);
// ULONG IUnknown::Release().
using ReleaseFn = std::uint32_t(QUARN_WINAPI*)(void* self);

// GameInputCreate as the game imports it: the descriptor named "gameinput.dll" (13 characters,
// ASCII case ignored) in the game image's import directory, its lookup entry by ordinal 1, the
// matching address-table slot. Null when there is none or the image does not read as PE32+.
GameInputCreateFn game_imported_game_input_create(const PadSource& source);

// The game's import, else the export of the loaded "GameInput.dll"; null when neither is there.
GameInputCreateFn find_game_input_create(const PadSource& source);

// The GameInput part of a controller reading: creates the process-wide object on first use
// (a caller that finds another creating it, or a kept failure, skips GameInput), asks it for
// the current gamepad reading and converts it. Marker k_part_present with the state on success,
// else a zero state with k_part_absent. Updates the status byte.
PadState read_game_input(const PadSource& source);

// The status byte of the last attempt.
GameInputStatus game_input_status();

// Converts a GameInput gamepad state into XInput's terms (marker k_part_present). Axes are
// clamped to -1..1 and scaled by 32767, triggers clamped to 0..1 and scaled by 255, both
// truncated; a NaN reads as 0.
PadState pad_state_from_game_input(const GameInputGamepadState& state);

// Forgets the process-wide object, state and status (the object is not released: a test's
// fake owns it). For test programs only.
void forget_game_input_for_tests();

} // namespace quarn::rt
