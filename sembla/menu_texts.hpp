// Texts of the mod's menu that other parts of the mod show too: the facial page's preset names
// and the main page's facial summary, which the settings reload also writes to the log. In the
// player's language (the mod's string table).
#pragma once

#include <cstdint>
#include <string>

#include "quarn/game/facial.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {

// The preset's name: "neutral", "happy", ... "custom"; an id above 9 reads as neutral, as the
// facial driver treats it.
std::string facial_preset_text(std::uint8_t preset);

// The intensity as a whole percentage: times 100, cut toward zero, saturating at the 32-bit
// limits; not-a-number gives 0.
std::int32_t intensity_percent(float intensity);

// The rig's name: "rig.rigid", "rig.quadruped" or "rig.humanoid".
std::string rig_text(RigKind rig);

// Level 0: "body.unchanged"; else "body.style" with the level and its count (21 weight styles,
// 11 muscle ones).
std::string body_style_text(bool is_weight, std::uint8_t level);

// "Off" when the target is off or the facial state is disabled; else "Player (happy · 80%)" or
// "All Peds (...)": the target, the preset's name and the intensity's percentage.
std::string facial_summary_text(FacialTarget target, const quarn::FacialState& facial);

} // namespace sembla
