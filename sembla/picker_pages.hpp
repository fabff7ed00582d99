// The picker pages of the mod's menu: who is replaced (the replace target page, the ped and
// vehicle lists, the characters nearby) and by what (the replace-with page, the lists, the mesh
// files, the Gildora presets). Choosing a row stages the choice in the `ModMenu`, which goes back
// to the main page; Apply there uses it. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/game/vec3.hpp"
#include "quarn/ui/menu.hpp"
#include "sembla/mod_menu.hpp"

namespace sembla {

// Radius of the nearby page, in metres.
inline constexpr float k_nearby_radius_m = 30.0f;

quarn::MenuPage build_target_page();
quarn::MenuPage build_to_page();
quarn::MenuPage browse_ped_models(ModMenu& menu, std::uint32_t page_id, std::string_view title);
quarn::MenuPage browse_vehicle_models(ModMenu& menu, std::uint32_t page_id, std::string_view title);
quarn::MenuPage glb_files_page(ModMenu& menu);
quarn::MenuPage presets_page(ModMenu& menu);
quarn::MenuPage nearby_page(ModMenu& menu, const quarn::Ctx& ctx);
std::vector<quarn::MenuRow> nearby_rows(std::span<const NearbyEntry> entries);

// The direction word of an offset `f` ahead and `r` to the right: "ahead", "behind", "right",
// "left", or a diagonal such as "ahead-right".
std::string_view direction_word(float f, float r);
// A distance in whole metres, halves rounded away from zero.
std::string distance_text(float metres);

// The vehicle list's name of an entry of the game's vehicle catalogue.
std::string model_display_text(std::string_view first, std::string_view second, std::uint64_t hash);

// The Activated event of a picker page (ids 1 to 7, 12, 13); other pages do nothing.
quarn::Result<> activate_picker_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                    std::uint32_t page_id, std::size_t row);

} // namespace sembla
