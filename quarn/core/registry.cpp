/*
 * Collects what the mod registers at start-up and looks up its settings. Each list is filled by
 * appending, so an entry's position never changes and an action's index can be handed to menus and
 * button prompts. Refusals add to `warnings` and return the registry as usual, so calls can be
 * chained; a caller that must know the outcome compares list sizes, as `register_menu` does.
 */
#include "quarn/core/registry.hpp"

#include <algorithm>

#include "quarn-rt/format.hpp"

namespace quarn {

namespace {

constexpr std::string_view k_mod_prefix = "mod.";

// Plain byte ranges keep the rule independent of the locale; the bytes of a non-ASCII UTF-8 letter
// all fail it.
bool is_action_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool is_action_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_action_byte);
}

std::string menu_action_name(std::size_t menus_before) {
    if (menus_before == 0) {
        return "menu";
    }
    return rt::format("menu_{}", menus_before + 1);
}

// The prefix keeps the mod to its own section: "speed" looks up "mod.speed", and "extra.x" looks
// up "mod.extra.x".
std::optional<std::string_view> Registry::setting(std::string_view key) const {
    std::string full(k_mod_prefix);
    full.append(key);
    return rt::SettingsDoc::get(settings, full);
}

std::optional<std::uint64_t> Registry::setting_int(std::string_view key) {
    const std::optional<std::string_view> value = setting(key);
    // An absent setting is normal and gives no warning; only a value that does not parse does.
    if (!value) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> number = rt::parse_u64(*value);
    if (!number) {
        warnings.push_back(rt::format("`mod.{}` = {} is not a number; ignored", key, *value));
    }
    return number;
}

std::optional<bool> Registry::setting_bool(std::string_view key) {
    const std::optional<std::string_view> value = setting(key);
    if (!value) {
        return std::nullopt;
    }
    const std::optional<bool> flag = rt::parse_bool(*value);
    if (!flag) {
        warnings.push_back(rt::format("`mod.{}` = {} is not true/false; ignored", key, *value));
    }
    return flag;
}

Registry& Registry::register_action(std::string_view name, std::vector<rt::Hotkey> default_hotkeys,
                                    ActionHandler handler) {
    // A refused handler and hotkey list go out of scope on return: released at once.
    if (!is_action_name(name)) {
        warnings.push_back(rt::format(
            "action name `{}` is not lower-case letters, digits and `_`; not registered", name));
        return *this;
    }
    for (const ActionEntry& entry : actions) {
        if (entry.name == name) {
            warnings.push_back(rt::format("action `{}` registered twice; keeping the first", name));
            return *this;
        }
    }
    actions.push_back({std::string(name), std::move(default_hotkeys), std::move(handler)});
    return *this;
}

Registry& Registry::register_menu(MenuBox handler) {
    // Numbered by the menus registered so far, not by the names in use, so a dropped menu does not
    // use up a number.
    const std::string name = menu_action_name(menus.size());
    const std::size_t before = actions.size();
    register_action(name, {k_menu_hotkey}, ActionHandler::noop());
    // Growth of the list is the sign that the action was accepted, and `before` is then its index.
    // If the name was refused, `handler` is not moved from and is released with the parameter.
    if (actions.size() > before) {
        menus.push_back({before, std::move(handler)});
    }
    return *this;
}

Registry& Registry::register_button_prompt(std::uint64_t action, std::uint8_t button,
                                           std::vector<std::uint32_t> controls) {
    // Only actions registered before this call count, so the mod has to register the action first.
    if (action >= actions.size()) {
        warnings.push_back(rt::format(
            "button prompt for action number {} refused: no action has that number", action));
        return *this;
    }
    button_prompts.push_back({action, button, std::move(controls)});
    return *this;
}

Registry& Registry::add_start_hook(Hook hook) {
    start_hooks.push_back(std::move(hook));
    return *this;
}

Registry& Registry::add_unload_hook(Hook hook) {
    unload_hooks.push_back(std::move(hook));
    return *this;
}

} // namespace quarn
