/*
 * Works out the hotkeys of each action in three passes: it binds every action from its `[keys]`
 * pair or its defaults, then reports pairs that name no action, then reports actions whose hotkeys
 * overlap. Only the first pass decides bindings; the other two just add warnings. The result is
 * matched to the actions by index, so it has one list per action even when that list is empty.
 */
#include "quarn/core/startup_keys.hpp"

#include <algorithm>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/startup_settings.hpp"

namespace quarn {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Keeps the order of first appearance: F5, F8, F5 becomes F5, F8.
std::vector<rt::Hotkey> without_repeats(std::span<const rt::Hotkey> hotkeys) {
    std::vector<rt::Hotkey> out;
    for (const rt::Hotkey& hotkey : hotkeys) {
        if (std::find(out.begin(), out.end(), hotkey) == out.end()) {
            out.push_back(hotkey);
        }
    }
    return out;
}

std::vector<rt::Hotkey> binding_of(const ActionEntry& action, std::span<const Pair> keys,
                                   std::vector<std::string>& out_warnings) {
    const auto pair = std::find_if(keys.begin(), keys.end(),
                                   [&](const Pair& p) { return p.first == action.name; });
    if (pair == keys.end()) {
        return without_repeats(action.default_hotkeys);
    }
    const std::string_view value = rt::trim_unicode(pair->second);
    // Tested before parsing, so these two words unbind the action instead of being read as key
    // names. The empty list differs from a missing pair, which keeps the defaults.
    if (rt::ascii_eq_ci(value, "none") || rt::ascii_eq_ci(value, "unbound")) {
        return {};
    }
    const auto parsed = rt::parse_hotkey_list(value);
    if (!parsed) {
        std::string reason;
        rt::key_binding_error_text(parsed.error(), reason);
        // The warning quotes the value as it stood before trimming.
        out_warnings.push_back(rt::format("`keys.{}` = {}: {}; keeping the default", action.name,
                                          pair->second, reason));
        return without_repeats(action.default_hotkeys);
    }
    return without_repeats(*parsed);
}

// An unbound action has an empty list and so shares with nothing, not even another unbound one.
bool share_a_hotkey(std::span<const rt::Hotkey> a, std::span<const rt::Hotkey> b) {
    return std::any_of(a.begin(), a.end(), [&](const rt::Hotkey& hotkey) {
        return std::find(b.begin(), b.end(), hotkey) != b.end();
    });
}

} // namespace

std::vector<std::vector<rt::Hotkey>> apply_key_overrides(std::span<const ActionEntry> actions,
                                                         std::span<const rt::SettingsEntry> merged,
                                                         bool single_mod,
                                                         std::vector<std::string>& out_warnings) {
    const std::vector<Pair> keys = rt::section_entries(merged, "keys");
    std::vector<std::vector<rt::Hotkey>> bindings;
    bindings.reserve(actions.size());
    for (const ActionEntry& action : actions) {
        bindings.push_back(binding_of(action, keys, out_warnings));
    }
    if (single_mod) {
        std::size_t unknown = 0;
        for (const Pair& pair : keys) {
            const bool named =
                std::any_of(actions.begin(), actions.end(),
                            [&](const ActionEntry& a) { return a.name == pair.first; });
            // The count moves only for unknown names, because `&&` skips the increment for known
            // ones. With a cap of 3, the counts 0, 1 and 2 warn and later ones stay silent.
            if (!named && unknown++ < k_max_section_warnings) {
                out_warnings.push_back(
                    rt::format("`keys.{}`: no action has that name", pair.first));
            }
        }
    }
    // Runs on the finished bindings, so a default can clash with an override. Starting `j` after
    // `i` reports each couple once: three actions give (0,1), (0,2), (1,2).
    for (std::size_t i = 0; i < actions.size(); ++i) {
        for (std::size_t j = i + 1; j < actions.size(); ++j) {
            if (share_a_hotkey(bindings[i], bindings[j])) {
                out_warnings.push_back(rt::format("`{}` and `{}` share a hotkey; both will run",
                                                  actions[i].name, actions[j].name));
            }
        }
    }
    return bindings;
}

} // namespace quarn
