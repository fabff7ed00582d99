// The `Registry`: what a mod's initialisation fills at start-up. Through it the mod reads its
// own settings (the `[mod]` section of the merged settings), names itself, registers named
// actions with default hotkeys, menus, button prompts, and start and unload hooks. Nothing it
// does here fails: every refusal is a start-up warning and the refused registration is dropped
// (its handler released at once). Afterwards start-up moves the lists into the `Runtime`; an
// action's index in `actions` is its identity from then on.
//
// Single-threaded: the registry lives inside start-up, under the busy byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn/core/handler.hpp"

namespace quarn {

// What the mod says about itself; shown in the start-up line "mod: ...".
struct ModInfo {
    std::string id; // the mod's package id
    std::string version;
    std::string author;
    std::string description;
    std::string detail;
};

struct ActionEntry {
    std::string name; // a-z, 0-9 and "_", unique
    std::vector<rt::Hotkey> default_hotkeys;
    ActionHandler handler;
};

// A menu's handler, boxed with its own release; the menu module defines the interface.
class MenuHandler;
using MenuBox = std::unique_ptr<MenuHandler, void (*)(MenuHandler*)>;

struct MenuRegistration {
    std::uint64_t action; // index of the action that opens the menu
    MenuBox handler;
};

// A button prompt of the mod: the action it stands for, the pad button that presses it and the
// game's control actions it switches off while this mod holds it on the prompt board.
struct ButtonPromptRegistration {
    std::uint64_t action;                // index into the actions
    std::uint8_t button;                 // 0 Up .. 13 R3, in `rt::PadButton` order
    std::vector<std::uint32_t> controls; // the game's control-action hashes
};

// The one hotkey every menu action gets by default.
inline constexpr rt::Hotkey k_menu_hotkey{0, 0, 0, rt::k_key_f8};

// True for a non-empty name of only a-z, 0-9 and "_".
bool is_action_name(std::string_view name);

// "menu" for the first menu, "menu_2" for the second, and so on (`menus_before` counts the
// menus registered so far).
std::string menu_action_name(std::size_t menus_before);

class Registry {
public:
    explicit Registry(std::vector<rt::SettingsEntry> merged_settings)
        : settings(std::move(merged_settings)) {}

    // The value of "mod." + key in the merged settings (ASCII case ignored, last entry wins).
    std::optional<std::string_view> setting(std::string_view key) const;
    // `parse_u64` of the setting; a value that does not parse is a warning and gives nothing.
    std::optional<std::uint64_t> setting_int(std::string_view key);
    // `parse_bool` of the setting; likewise.
    std::optional<bool> setting_bool(std::string_view key);

    // Appends the action unless its name breaks the name rule or is taken (the first
    // registration of a name wins); a refused handler and hotkey list are released at once.
    Registry& register_action(std::string_view name, std::vector<rt::Hotkey> default_hotkeys,
                              ActionHandler handler);

    // Registers the action "menu" (then "menu_2", ...) with F8 and a handler that does nothing,
    // and the menu with that action's index. When the name is taken the menu is dropped.
    Registry& register_menu(MenuBox handler);

    // Appends a button prompt for the registered action `action`; an index beyond the actions is
    // a warning and nothing is registered.
    Registry& register_button_prompt(std::uint64_t action, std::uint8_t button,
                                     std::vector<std::uint32_t> controls);

    Registry& add_start_hook(Hook hook);
    Registry& add_unload_hook(Hook hook);

    ModInfo info;
    std::vector<Hook> start_hooks;
    std::vector<Hook> unload_hooks;
    std::vector<ActionEntry> actions;
    std::vector<MenuRegistration> menus;
    std::vector<ButtonPromptRegistration> button_prompts;
    std::vector<rt::SettingsEntry> settings; // host text, quarn.toml, saved settings
    std::vector<std::string> warnings;       // joined to the start-up warnings
};

} // namespace quarn
