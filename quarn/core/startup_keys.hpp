// The `[keys]` step of start-up: the player's hotkey overrides applied to the actions' default
// hotkeys, with their warnings.
//
// Safe on untrusted input: the values come from settings files and go through
// `parse_hotkey_list`; the work is the number of actions times the number of `[keys]` pairs, and
// the warnings about unknown names are capped like the section warnings.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn/core/registry.hpp"

namespace quarn {

// The final hotkeys of every action, in action order. For each action the `[keys]` pair named
// exactly like it decides: "none" or "unbound" (any case) unbinds it, a binding list replaces its
// defaults, a refused value keeps them with "`keys.{}` = {}: {}; keeping the default"; no pair
// keeps the defaults. Repeats are dropped, the first kept. With `single_mod`, each pair that
// names no action warns "`keys.{}`: no action has that name" (with several mods the shared file
// may name other mods' actions). Last, every two actions with a hotkey in common warn "`{}` and
// `{}` share a hotkey; both will run".
std::vector<std::vector<rt::Hotkey>> apply_key_overrides(std::span<const ActionEntry> actions,
                                                         std::span<const rt::SettingsEntry> merged,
                                                         bool single_mod,
                                                         std::vector<std::string>& out_warnings);

} // namespace quarn
