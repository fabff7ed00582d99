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
//   `remember` (no hotkey; sets the store key `remembered` to `yes`) and `replace_jason_mandy` (no
//   hotkey: gives a replace engine of the test mod's own the rule Jason -> Mandy, switches it on
//   and, the first time, starts a job that ticks it by 1/60 s every driver call), and a second
//   unload hook that restores that engine, when it was made, and drops it;
// - with `mod.bad_names = true`, also `Bad-Name`, an empty name and `jump` a second time;
// - with `mod.second_menu = true`, a second menu (`menu_2`, F8 too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/registry.hpp"

namespace quarn::test_mod {

struct Seen {
    std::optional<std::uint64_t> speed;
    std::optional<bool> loud;
    std::optional<std::string> overlay_scale;
    int init_calls = 0;
    int start_hook_runs = 0;
    int unload_hook_runs = 0;
    int menus_released = 0;
    // What the real menu saw: "open", "event <kind> <row> <page id>", "close".
    std::vector<std::string> menu_calls;
    bool replace_ticking = false;
};

Seen& seen();
// Forgets what the last start saw.
void reset();

// The test mod's menu, counted in `menus_released` when its box is released. The core's own
// test programs have no UI and link a box that nothing calls (quarn/core/test_mod_menu_test.cpp);
// with the UI (its tests and quarn_testmod.dll) it is a real menu (quarn/ui/test_menu_test.cpp):
// a root page with an action, a checkbox and a submenu whose page has a search field.
MenuBox make_menu();

} // namespace quarn::test_mod
