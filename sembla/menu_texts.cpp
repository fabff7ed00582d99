/*
 * Builds the mod's texts by looking up keys in its string catalog, and turns a facial intensity
 * into a whole percentage. The facial summary is put together from the preset name and percentage
 * functions. Preset ids and intensities outside the usable range are folded to a valid value
 * before they serve as an index or are cast.
 */
#include "sembla/menu_texts.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "quarn-rt/format.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

// By preset id.
constexpr std::array<std::string_view, quarn::k_facial_preset_count> k_preset_keys = {
    "facial_preset.neutral",    "facial_preset.happy", "facial_preset.angry",
    "facial_preset.surprised",  "facial_preset.sad",   "facial_preset.wink_left",
    "facial_preset.wink_right", "facial_preset.smirk", "facial_preset.talking",
    "facial_preset.custom",
};

} // namespace

std::string facial_preset_text(std::uint8_t preset) {
    // An id past the table falls back to entry 0 instead of reading outside the array.
    const std::size_t index = preset < k_preset_keys.size() ? preset : 0;
    return quarn::tr(mod_catalog(), k_preset_keys[index]);
}

std::int32_t intensity_percent(float intensity) {
    // Multiplied in 32 bits, as the slider shows it: 0.29 reads as 29, not 28.
    const float percent = intensity * 100.0f;
    // Not-a-number fails both range tests below and has no defined integer cast, so it is caught
    // first.
    if (std::isnan(percent)) {
        return 0;
    }
    // This is 2 to the 31st, which a float holds exactly; the largest 32-bit integer, one less, it
    // can't.
    if (percent >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (percent <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Now in range, so the cast only drops the fraction: 0.755 gives 75.
    return static_cast<std::int32_t>(percent);
}

std::string rig_text(RigKind rig) {
    const quarn::Catalog catalog = mod_catalog();
    switch (rig) {
    case RigKind::Rigid:
        return quarn::tr(catalog, "rig.rigid");
    case RigKind::Quadruped:
        return quarn::tr(catalog, "rig.quadruped");
    // Leaves the switch, so a value outside the enum also reads as humanoid.
    case RigKind::Humanoid:
        break;
    }
    return quarn::tr(catalog, "rig.humanoid");
}

std::string body_style_text(bool is_weight, std::uint8_t level) {
    constexpr std::uint8_t k_weight_styles = 21;
    constexpr std::uint8_t k_muscle_styles = 11;
    const quarn::Catalog catalog = mod_catalog();
    if (level == 0) {
        return quarn::tr(catalog, "body.unchanged");
    }
    return quarn::tr_args(
        catalog, "body.style",
        {{"step", quarn::rt::format("{}", level)},
         {"count", quarn::rt::format("{}", is_weight ? k_weight_styles : k_muscle_styles)}});
}

std::string facial_summary_text(FacialTarget target, const quarn::FacialState& facial) {
    const quarn::Catalog catalog = mod_catalog();
    if (target == FacialTarget::Off || facial.enabled == 0) {
        return quarn::tr(catalog, "label.off");
    }
    const std::string who =
        quarn::tr(catalog, target == FacialTarget::AllPeds ? "label.all_peds" : "label.player");
    const std::string preset = facial_preset_text(facial.preset);
    // Only the digits are passed on: 80 for an intensity of 0.8.
    const std::string percent = quarn::rt::format("{}", intensity_percent(facial.pose.intensity));
    return quarn::tr_args(catalog, "facial.summary",
                          {{"target", who}, {"preset", preset}, {"percent", percent}});
}

} // namespace sembla
