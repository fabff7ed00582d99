// The main page of the mod's menu: its 15 rows with the current state in their details, Apply
// (turning what is staged into the replace engine's rule), Restore all, the Enabled and Remember
// checkboxes, Save settings and Clear saved rules. Home thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "quarn/ui/menu.hpp"
#include "sembla/mod_menu.hpp"

namespace sembla {

// The rows of the main page, in order.
enum MainRow : std::size_t {
    k_row_enabled = 0,
    k_row_target = 1,
    k_row_in_game = 2,
    k_row_glb = 3,
    k_row_clothing = 4,
    k_row_glb_options = 5,
    k_row_facial = 6,
    k_row_body = 7,
    k_row_apply = 8,
    k_row_restore = 9,
    k_row_copy_nearest = 10,
    k_row_gd_preset = 11,
    k_row_save = 12,
    k_row_remember = 13,
    k_row_clear_saved = 14,
};

// The 15 rows; borrows the `ModState` for reading.
std::vector<quarn::MenuRow> main_page_rows(const ModMenu& menu);

// The root page: title, rows, no search field, selection 0.
quarn::MenuPage main_page(const ModMenu& menu);

// Apply: what is staged becomes the engine's rule (or, with nothing staged, the current rules
// are applied again). `NotInGame` when the notification could not be shown.
quarn::Result<> apply_staged(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages);

// Saves the current rule and `remember`, and tells the outcome.
void save_settings_row(const ModStateHandle& handle, const quarn::Ctx& ctx);

// The main page's Activated and Toggled events.
quarn::Result<> activate_main_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                  std::size_t row);
quarn::Result<> toggle_main_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                std::size_t row, bool on);

} // namespace sembla
