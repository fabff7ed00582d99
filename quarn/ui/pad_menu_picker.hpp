// The pad menu's picker: the page the pad-menu host shows when several mods offer a menu, one
// row per mod menu, sorted by label without case. Picking this mod's own row opens its first
// menu on the next frame; picking another mod's row asks that mod, through its bus entry
// function, to open its menu. Home thread; called with the `Services` cell free.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/ui/menu.hpp"
#include "quarn/ui/pad_menu_election.hpp"

namespace quarn {

inline constexpr std::uint32_t k_picker_page_id = 0x5049434B; // "PICK"

class PadMenuPicker final : public MenuHandler {
public:
    // `own_slot`: this mod's bus slot, which tells its own rows from other mods' (a copy of this
    // mod in another slot has the same name).
    PadMenuPicker(std::vector<PadMenuEntry> entries, std::uint32_t own_slot);

    // The entries in row order.
    const std::vector<PadMenuEntry>& entries() const { return entries_; }

    // The picker page: title `pad.picker_title`, a submenu row per entry, no search field.
    Result<MenuPage> open(const Ctx& ctx) override;
    // Activated on a row: the picker closes, then the row's menu is opened (this mod's on the
    // next frame, another mod's through its entry function; "pad menu: {} didn't open its menu"
    // when that mod is gone, silent, without an entry function, or answers anything but 0).
    Result<> on_event(const Ctx& ctx, PageStack& pages, const MenuEvent& event) override;
    void on_close(const Ctx&) override {}
    void on_frame(const Ctx&, PageStack&) override {}

private:
    std::vector<PadMenuEntry> entries_;
    std::uint32_t own_slot_;
};

} // namespace quarn
