/*
 * Checks the key and button mappings against written-out tables, then the navigation bits built
 * from them. Keyboard rows name their keys as text and are resolved through rt::find_key, so the
 * table doesn't depend on key numbers, whereas pad buttons are checked by index. The last test
 * covers single menu keys first and then combined input for a whole frame.
 */
#include <gtest/gtest.h>

#include <optional>

#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/ui/menu_keys.hpp"

namespace {

using namespace quarn;

// Uses EXPECT rather than ASSERT because ASSERT can't be used in a function that returns a value.
// An unknown name therefore records a failure and goes on with key 0, so the other rows still run.
std::uint8_t key(std::string_view name) {
    const auto found = rt::find_key(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found.value_or(0);
}

TEST(MenuKeys, KeyboardKeysAndTheirMenuKeys) {
    struct Row {
        const char* key;
        bool shift;
        std::optional<MenuKey> want;
    };
    // Rows with Shift set on Up, Period, NumpadSubtract and 9 pin down that Shift leaves these
    // alone, while Minus appears both ways because its character changes.
    const Row table[] = {
        {"Backspace", false, MenuKey::Erase},
        {"Enter", false, MenuKey::Select},
        {"Numpad5", false, MenuKey::Select},
        {"Escape", false, MenuKey::Back},
        {"Numpad0", false, MenuKey::Back},
        {"Space", false, menu_char(U' ')},
        {"PageUp", false, MenuKey::PageUp},
        {"PageDown", false, MenuKey::PageDown},
        {"Left", false, MenuKey::Left},
        {"Numpad4", false, MenuKey::Left},
        {"Up", true, MenuKey::Up},
        {"Numpad8", false, MenuKey::Up},
        {"Right", false, MenuKey::Right},
        {"Numpad6", false, MenuKey::Right},
        {"Down", false, MenuKey::Down},
        {"Numpad2", false, MenuKey::Down},
        {"NumpadDecimal", false, menu_char(U'.')},
        {"Period", true, menu_char(U'.')},
        {"Comma", false, menu_char(U',')},
        {"Minus", false, menu_char(U'-')},
        {"Minus", true, menu_char(U'_')},
        {"NumpadSubtract", true, menu_char(U'-')},
        {"0", false, menu_char(U'0')},
        {"9", true, menu_char(U'9')},
        {"A", false, menu_char(U'a')},
        {"Z", true, menu_char(U'Z')},
        {"F8", false, std::nullopt},
        {"Tab", false, std::nullopt},
        {"Numpad7", false, std::nullopt},
        {"Shift", true, std::nullopt},
        {"Delete", false, std::nullopt},
        {"NumpadAdd", false, std::nullopt},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(key_to_menu_key(key(row.key), row.shift), row.want);
    }
    // k_key_count is one past the last index, the first value that must map to nothing.
    EXPECT_EQ(key_to_menu_key(rt::k_key_count, false), std::nullopt);
}

TEST(MenuKeys, PadButtonsAndTheirMenuKeys) {
    // Indexed by button number, so the order of the entries matters: index 4 is Select, 5 is Back,
    // 8 and 9 are the page keys.
    const std::optional<MenuKey> want[rt::k_pad_button_count] = {
        MenuKey::Up,   MenuKey::Down, MenuKey::Left, MenuKey::Right,  MenuKey::Select,
        MenuKey::Back, std::nullopt,  std::nullopt,  MenuKey::PageUp, MenuKey::PageDown,
        std::nullopt,  std::nullopt,  std::nullopt,  std::nullopt};
    for (std::uint8_t button = 0; button < rt::k_pad_button_count; ++button) {
        SCOPED_TRACE(int(button));
        EXPECT_EQ(next_nav_press(button), want[button]);
    }
    // An index just past the 14 entries above must give none rather than a neighbour's key.
    EXPECT_EQ(next_nav_press(14), std::nullopt);
}

TEST(MenuKeys, NavigationBitsOfKeysAndButtons) {
    EXPECT_EQ(nav_key_bit(MenuKey::PageDown), NavBit::PageDown);
    EXPECT_EQ(nav_key_bit(MenuKey::Erase), NavBit::Back);
    EXPECT_EQ(nav_key_bit(menu_char(U'a')), std::nullopt);

    rt::KeyState state{};
    EXPECT_EQ(key_nav_bits(state), 0);
    state[0x62] = 0x80; // Numpad2: Down
    state[0x08] = 0x80; // Backspace: Back's bit
    state[0x41] = 0x80; // A: a character, no bit
    // Down is bit 1 and Back is bit 7, so the sum is 2 + 128 = 130; the letter adds nothing.
    EXPECT_EQ(key_nav_bits(state), (1u << 1) | (1u << 7));

    // A, B and RB give 64 + 128 + 32 = 224, and X leaves the result unchanged.
    EXPECT_EQ(pad_nav_bits(rt::k_pad_a | rt::k_pad_b | rt::k_pad_x | rt::k_pad_rb),
              (1u << 6) | (1u << 7) | (1u << 5));
    EXPECT_EQ(pad_nav_bits(rt::k_pad_left | rt::k_pad_menu), 1u << 2);
}

} // namespace
