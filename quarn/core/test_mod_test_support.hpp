// The test mod that the framework's test program links in place of the real mod: it defines
// `quarn::init_mod` (quarn/core/mod_entry.hpp) and registers what start-up must carry into the
// runtime.
//
// What it does, in order:
// - names itself "test-mod" 1.2.3 by "Tester" with a detail and a description;
// - reads `mod.speed` (integer), `mod.loud` (boolean) and `mod.overlay.scale` (text) into
//   `test_mod_seen()`, so that a bad value gives the registry's warnings;
// - adds one start hook and one unload hook, each counting its runs;
// - registers a menu (action `menu` on F8), then the actions `jump` (F5), `dash`
//   (Ctrl+Shift+D, then F6 twice, so a repeat is seen dropped), `wave` (no hotkey) and
//   `replace_jason_mandy` (no hotkey: gives a replace engine of the test mod's own the rule
//   Jason -> Mandy, switches it on and, the first time, starts a job that ticks it by 1/60 s
//   every driver call), and a second unload hook that restores that engine, when it was made,
//   and drops it;
// - with `mod.bad_names = true`, also `Bad-Name`, an empty name and `jump` a second time;
// - with `mod.second_menu = true`, a second menu (`menu_2`, F8 too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::test_mod {

struct Seen {
    std::optional<std::uint64_t> speed;
    std::optional<bool> loud;
    std::optional<std::string> overlay_scale;
    int init_calls = 0;
    int start_hook_runs = 0;
    int unload_hook_runs = 0;
    int menus_released = 0;
    bool replace_ticking = false;
};

Seen& seen();
// Forgets what the last start saw.
void reset();

} // namespace quarn::test_mod
