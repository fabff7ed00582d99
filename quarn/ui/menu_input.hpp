// Menu input: keyboard and controller presses become the open menu's pending `MenuKey`s, once
// per frame, and the game's controls stay held back while a menu is in use and for 350 ms after.
//
// The rules, all in one place:
// - A key or button that is down when the menu opens is latched: it counts only after release
//   and a new press, so the press that opened the menu does not act in it.
// - A new press within 50 ms of the same key's or button's release is a bounce.
// - Held d-pad directions, LB and RB repeat after 350 ms, then every 90 ms; held keys do not.
// - The controller is read from one source at a time (the game's pad, GameInput, XInput with the
//   bus pad word): the first with a button down, given up after 120 ms without buttons. Buttons
//   of the game's pad and GameInput held since the menu opened do not count until released; the
//   pad-menu chord's buttons do not count while they stay held.
// - Keyboard and controller asking for one direction in one frame move once: a navigation bit
//   passes once a frame, a bit held last frame passes only from the source that owns it, and a
//   bit held less than 120 ms ago by the other source is taken as the same press read twice.
// Home thread or any game thread (the driver's input phase runs before the home-thread gate).
#pragma once

#include <cstdint>

#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn {

// Input timings.
inline constexpr std::uint64_t k_menu_bounce_ms = 50;
inline constexpr std::uint64_t k_pad_repeat_delay_ms = 350;
inline constexpr std::uint64_t k_pad_repeat_ms = 90;
inline constexpr std::uint64_t k_pad_source_idle_ms = 120;
inline constexpr std::uint64_t k_read_twice_ms = 120;
// The game's controls stay held back this long after a menu was last used.
inline constexpr std::uint64_t k_menu_capture_ms = 350;

// The 14 buttons of a controller part (`PadState`) as one word: its buttons, with the left stick
// beyond the d-pad threshold as the d-pad direction it points.
std::uint16_t pad_word(const rt::PadState& state);

// Starts a fresh input state for a menu that opens: latches every key and pad button that is
// down, forgets the releases, takes the keyboard-busy flag and (with no key down) the game-pad
// and GameInput buttons held now, takes `chord` as the chord mask when all its buttons are held
// (else keeps the part of the old mask still held), and starts the timer of every navigation
// bit held. Answers the navigation bits held.
std::uint8_t reset_menu_input(MenuStack& stack, const rt::KeyState& keys,
                              const rt::ControllerReading& reading, std::uint16_t chord,
                              std::uint64_t now);

// The controller word that drives the open menu this frame, from its active source (a new one
// chosen when none is active), with the held buttons and the chord mask taken out.
std::uint16_t menu_pad_state(MenuStack& stack, const rt::ControllerReading& reading,
                             std::uint64_t now);

// One frame of the open menu's input: key presses from `keys`, pad presses from `pad`
// (`menu_pad_state`), merged as described above and appended to the pending keys. Logs
// "menu: {} press(es) read twice counted once" when a press was dropped as a double.
void collect_stack_keys(MenuStack& stack, const rt::KeyState& keys, std::uint16_t pad,
                        std::uint64_t now);

// The driver's input phase (`collect_menu_keys`): the open menu collects its keys (every other
// menu's pending keys are cleared) and only its own action may run this frame, not even that
// while its top page has a search field or a prompt shows, unless one of its pressed hotkeys has
// Ctrl or Alt or a key that types no character; closed menus keep their capture window open
// while a navigation key, one of their hotkeys' keys, or a chord or navigation button is down;
// and while any window lasts, the bus input capture is raised and the game's controls are held
// back (neither while the runtime is closing).
void collect_menu_keys(Runtime& runtime, TickFrame& frame);

// Raises the bus region's input-capture word to at least `until` (an atomic maximum), unless the
// runtime is closing or there is no bus region.
void raise_bus_capture(Runtime& runtime, std::uint64_t until);
// Holds the game's controls back for this frame (the UI's seam; nothing while it is null), once
// per driver call however many steps ask.
void hold_back_controls(Runtime& runtime);
// The `Services`' closing flag.
bool runtime_closing(Runtime& runtime);

} // namespace quarn
