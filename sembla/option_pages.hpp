// The menu pages that change settings in place: the forced clothing of the current rule and its
// items, the external mesh options, the facial expression and the body shape. Each row's activation
// changes the `ModState` at once (the tick and the overlay pick the change up) and the page is
// rebuilt in place to show the new values.
//
// The page builders read a `ModState`; the activations change one. `activate_option_row` and
// `toggle_option_row` are what the mod's menu routes these pages' events to: they borrow the
// state exclusively for the change, then rebuild the top page. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/ui/menu.hpp"
#include "sembla/mod_state.hpp"

namespace sembla {

// The next entry of `list` after the first within `tolerance` of `value` (wrapping), or
// `fallback` when none is.
float next_in_cycle(float value, std::span<const float> list, float tolerance, float fallback);
// Off, on 0.62, on 1.35, off; an on shadow of any other size goes to on 0.62.
FlaggedF32 next_shadow(FlaggedF32 shadow);
// Rigid, humanoid, quadruped, rigid.
RigKind next_rig(RigKind rig);
FacialTarget next_facial_target(FacialTarget target);
BodyTarget next_body_target(BodyTarget target);
// Open (0, 0), left wink (1, 0), right wink (0, 1), closed (1, 1), open; a lid counts as closed
// from 0.5.
void next_blink(quarn::FacialPose& pose);

// The pages (no search field), ids of the mod's menu.
quarn::MenuPage glb_options_page(const ModState& state);
quarn::MenuPage facial_page(const ModState& state);
quarn::MenuPage body_page(const ModState& state);
quarn::MenuPage glb_options_page(const ModStateHandle& handle);
quarn::MenuPage facial_page(const ModStateHandle& handle);
quarn::MenuPage body_page(const ModStateHandle& handle);

// A row chosen (cycles, reset) or toggled (checkboxes) on one of these pages. The options page
// also writes the changed options into the current mesh rule.
void activate_glb_options_row(ModState& state, std::size_t row);
void toggle_glb_options_row(ModState& state, std::size_t row, bool on);
void activate_facial_row(ModState& state, std::size_t row);
void toggle_facial_row(ModState& state, std::size_t row, bool on);
void activate_body_row(ModState& state, std::size_t row);

// The forced clothing page and its items page.
quarn::MenuPage clothing_page(const ModState& state);
quarn::MenuPage items_page(const ModState& state);
quarn::MenuPage clothing_page(const ModStateHandle& handle);
quarn::MenuPage items_page(const ModStateHandle& handle);
// `set_rule_clothing` with the state borrowed exclusively.
void set_rule_clothing_borrowed(const ModStateHandle& handle, const quarn::Ctx& ctx,
                                ClothingSpec clothing);
// The player's current clothes: `NotInGame` without a player alive in the ped pool; the
// capture's error. The outfit captured for the reading is released.
quarn::Result<std::vector<quarn::OutfitItem>> player_outfit_items();
// Item `index` taken out of the first rule's forced items (the others keep their order) and the
// rule generation bumped; none when the first rule is no game-model rule forcing that many.
std::optional<quarn::OutfitItem> remove_forced_item(ModState& state, std::size_t index);

// True for the pages this module answers.
bool is_option_page(std::uint32_t page_id);
// The page's event with the state borrowed exclusively, then its rows rebuilt on the top page.
quarn::Result<> activate_option_row(const ModStateHandle& handle, const quarn::Ctx& ctx,
                                    quarn::PageStack& pages, std::uint32_t page_id,
                                    std::size_t row);
quarn::Result<> toggle_option_row(const ModStateHandle& handle, quarn::PageStack& pages,
                                  std::uint32_t page_id, std::size_t row, bool on);

} // namespace sembla
