// What keys and controller buttons mean in a menu: the `MenuKey` of a newly pressed key or pad
// button, and the navigation bits (`NavBit`) by which the menu input tells that the keyboard and
// the controller asked for the same direction in one frame.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn-rt/keys.hpp"
#include "quarn/ui/menu.hpp"

namespace quarn {

// One bit per kind of navigation; Back and Erase share one. Characters have none.
enum class NavBit : std::uint8_t {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    PageUp = 4,
    PageDown = 5,
    Select = 6,
    Back = 7, // and Erase
};
inline constexpr std::size_t k_nav_bit_count = 8;

// The key (an index of the 86-key table) typed with or without Shift: Backspace Erase; Enter and
// Numpad5 Select; Escape and Numpad0 Back; the arrows and Numpad8/2/4/6 Up, Down, Left, Right;
// PageUp, PageDown; Space, digits, letters (capital with Shift), "." (Period, NumpadDecimal),
// "," (Comma), "-" (NumpadSubtract; Minus without Shift) and "_" (Minus with Shift) as characters.
// Any other key: none.
std::optional<MenuKey> key_to_menu_key(std::uint8_t key, bool shift);

// A pad button index (quarn-rt/pad.hpp) pressed: the d-pad moves, A selects, B goes back, LB
// and RB page. X, Y, Menu, View, L3 and R3: none.
std::optional<MenuKey> next_nav_press(std::uint8_t button);

std::optional<NavBit> nav_key_bit(MenuKey key);

// The navigation bits (bit n = NavBit n) of the keys that are down in `state`.
std::uint8_t key_nav_bits(const rt::KeyState& state);
// The navigation bits of the pad buttons set in `buttons` (XInput bits).
std::uint8_t pad_nav_bits(std::uint16_t buttons);

} // namespace quarn
