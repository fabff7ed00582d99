// The menu's highlight of a nearby character: a map blip over it (when the game makes one) and
// its opacity flashing while its row is selected on the nearby page.
//
// The highlight is kept in the `ModState`, not in the menu, so that the unload hook can clear it:
// unload drops the menu's pages without asking the menu, and a blip or a dimmed character would
// otherwise outlive the mod. Home thread only; the `Services` cell is taken only around the list
// of map markers, so callers may hold the `ModState` but not the `Services`.
#pragma once

#include <cstdint>
#include <string_view>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"

namespace sembla {

// Opacity while the flash is dim, and frames per half period.
inline constexpr std::uint8_t k_flash_dim_opacity = 110;
inline constexpr std::uint8_t k_full_opacity = 255;
inline constexpr std::uint32_t k_flash_half_period = 12;

struct MenuHighlight {
    enum class Kind : std::uint8_t { None, Flashing, WithBlip };
    Kind kind = Kind::None;
    std::uint32_t marker = 0; // the blip's marker id
    quarn::ScriptHandle ped;
    bool flash_allowed = false;
    std::uint32_t frames = 0;

    bool active() const { return kind != Kind::None; }
};

// Starts the highlight of the ped behind `ped` (any earlier one must be cleared first): a blip
// named `name` at its position when the game makes one, flashing when its opacity reads as 255.
// A ped that is gone gives a highlight that does nothing.
void start_highlight(MenuHighlight& highlight, const quarn::Ctx& ctx,
                     const quarn::ScriptHandle& ped, std::string_view name);

// Ends the highlight: the blip's marker entries dropped and the blip removed, the ped's normal
// opacity given back. Nothing when none is active.
void clear_highlight(MenuHighlight& highlight, const quarn::Ctx& ctx);

// One frame of the flashing: dim for the first 11 frames, then alternating every 12.
void flash_highlight(MenuHighlight& highlight);

} // namespace sembla
