/*
 * Translates raw keyboard and pad input into menu keys, and menu keys into navigation bits,
 * without keeping any state between calls. A single press goes through key_to_menu_key or
 * next_nav_press, while a whole frame's held input goes through key_nav_bits or pad_nav_bits. The
 * frame functions reuse the same key and button mappings as the single presses and then
 * nav_key_bit, so a key added to navigation_key counts in both paths. Characters can come only
 * from the keyboard path and never set a bit.
 */
#include "quarn/ui/menu_keys.hpp"

#include "quarn-rt/pad.hpp"

namespace quarn {

namespace {

constexpr std::uint8_t k_key_numpad2 = rt::k_key_numpad0 + 2;
constexpr std::uint8_t k_key_numpad4 = rt::k_key_numpad0 + 4;
constexpr std::uint8_t k_key_numpad5 = rt::k_key_numpad0 + 5;
constexpr std::uint8_t k_key_numpad6 = rt::k_key_numpad0 + 6;
constexpr std::uint8_t k_key_numpad8 = rt::k_key_numpad0 + 8;
constexpr std::uint8_t k_digit_count = 10;
constexpr std::uint8_t k_letter_count = 26;

// Kept apart from typed_char so that key_nav_bits can ask for navigation alone. Every value
// returned here needs a case in nav_key_bit, because key_nav_bits dereferences that result without
// a check.
std::optional<MenuKey> navigation_key(std::uint8_t key) {
    switch (key) {
    case rt::k_key_backspace:
        return MenuKey::Erase;
    case rt::k_key_enter:
    case k_key_numpad5:
        return MenuKey::Select;
    case rt::k_key_escape:
    case rt::k_key_numpad0:
        return MenuKey::Back;
    case rt::k_key_page_up:
        return MenuKey::PageUp;
    case rt::k_key_page_down:
        return MenuKey::PageDown;
    case rt::k_key_left:
    case k_key_numpad4:
        return MenuKey::Left;
    case rt::k_key_up:
    case k_key_numpad8:
        return MenuKey::Up;
    case rt::k_key_right:
    case k_key_numpad6:
        return MenuKey::Right;
    case rt::k_key_down:
    case k_key_numpad2:
        return MenuKey::Down;
    default:
        return std::nullopt;
    }
}

// Each range is tested by offset from its first key, which relies on the digit keys and the letter
// keys having consecutive numbers in order. The third letter key has offset 2 and gives U'a' + 2 =
// 'c', or 'C' with Shift. Shift changes only letters and Minus; a digit stays a digit.
std::optional<char32_t> typed_char(std::uint8_t key, bool shift) {
    if (key >= rt::k_key_digit0 && key < rt::k_key_digit0 + k_digit_count) {
        return U'0' + (key - rt::k_key_digit0);
    }
    if (key >= rt::k_key_a && key < rt::k_key_a + k_letter_count) {
        return (shift ? U'A' : U'a') + (key - rt::k_key_a);
    }
    switch (key) {
    case rt::k_key_space:
        return U' ';
    case rt::k_key_numpad_decimal:
    case rt::k_key_period:
        return U'.';
    case rt::k_key_comma:
        return U',';
    case rt::k_key_minus:
        return shift ? U'_' : U'-';
    case rt::k_key_numpad_subtract:
        return U'-';
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<MenuKey> key_to_menu_key(std::uint8_t key, bool shift) {
    // Navigation is tried first and ignores Shift, so Shift with an arrow still moves, and a key
    // with both meanings would navigate rather than type.
    if (const auto nav = navigation_key(key)) {
        return nav;
    }
    if (const auto c = typed_char(key, shift)) {
        return menu_char(*c);
    }
    return std::nullopt;
}

std::optional<MenuKey> next_nav_press(std::uint8_t button) {
    switch (static_cast<rt::PadButton>(button)) {
    case rt::PadButton::Up:
        return MenuKey::Up;
    case rt::PadButton::Down:
        return MenuKey::Down;
    case rt::PadButton::Left:
        return MenuKey::Left;
    case rt::PadButton::Right:
        return MenuKey::Right;
    case rt::PadButton::A:
        return MenuKey::Select;
    case rt::PadButton::B:
        return MenuKey::Back;
    case rt::PadButton::LB:
        return MenuKey::PageUp;
    case rt::PadButton::RB:
        return MenuKey::PageDown;
    default:
        return std::nullopt;
    }
}

std::optional<NavBit> nav_key_bit(MenuKey key) {
    switch (key) {
    case MenuKey::Up:
        return NavBit::Up;
    case MenuKey::Down:
        return NavBit::Down;
    case MenuKey::Left:
        return NavBit::Left;
    case MenuKey::Right:
        return NavBit::Right;
    case MenuKey::PageUp:
        return NavBit::PageUp;
    case MenuKey::PageDown:
        return NavBit::PageDown;
    case MenuKey::Select:
        return NavBit::Select;
    case MenuKey::Back:
    case MenuKey::Erase:
        return NavBit::Back;
    // Character values land here, so typing doesn't count as navigation.
    default:
        return std::nullopt;
    }
}

std::uint8_t key_nav_bits(const rt::KeyState& state) {
    std::uint8_t bits = 0;
    // The counter is 8 bits wide, so k_key_count must not exceed 255 or the loop would never end.
    for (std::uint8_t key = 0; key < rt::k_key_count; ++key) {
        if (!rt::key_down(state, key)) {
            continue;
        }
        if (const auto nav = navigation_key(key)) {
            // Two keys with one meaning merge through the OR: Up and Numpad8 held together still
            // give 1 << 0 = 1.
            bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(*nav_key_bit(*nav)));
        }
    }
    return bits;
}

std::uint8_t pad_nav_bits(std::uint16_t buttons) {
    std::uint8_t bits = 0;
    for (std::uint8_t button = 0; button < rt::k_pad_button_count; ++button) {
        if ((buttons & rt::pad_button_bit(button)) == 0) {
            continue;
        }
        // The dereference below holds because each key next_nav_press returns has a bit. Buttons
        // without a menu key are skipped, so LB with X gives just 1 << 4 = 16.
        if (const auto nav = next_nav_press(button)) {
            bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(*nav_key_bit(*nav)));
        }
    }
    return bits;
}

} // namespace quarn
