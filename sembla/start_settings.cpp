/*
 * Fills the mod's state from the saved settings once at start. `read_start_settings` wraps the
 * registry in a `SettingsSource`, so the shared parsers for placement and rules read through the
 * same interface as the code here. Some steps build on earlier ones: the rules need the placement
 * options, and the facial sliders are laid over the chosen preset's pose. A missing setting falls
 * back to a default or leaves the state's value alone.
 */
#include "sembla/start_settings.hpp"

#include <algorithm>

#include "quarn/core/registry.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/settings_keys.hpp"

namespace sembla {

namespace {

// The framework's merged settings as a `SettingsSource`.
class RegistrySource final : public SettingsSource {
public:
    explicit RegistrySource(quarn::Registry& registry) : registry_(registry) {}
    std::optional<std::string_view> text(std::string_view key) override {
        return registry_.setting(key);
    }
    std::optional<bool> flag(std::string_view key) override { return registry_.setting_bool(key); }
    std::optional<std::uint64_t> number(std::string_view key) override {
        return registry_.setting_int(key);
    }

private:
    // Borrowed, so the registry must outlive the source; the only source made here lives for one
    // `read_start_settings` call.
    quarn::Registry& registry_;
};

// A missing text, or one that `parse_finite_f32` turns down, leaves the slider at the preset's
// value.
void read_slider(SettingsSource& source, std::string_view key, float& slider) {
    if (const auto text = source.text(key)) {
        if (const auto value = parse_finite_f32(*text)) {
            slider = *value;
        }
    }
}

void read_facial(SettingsSource& source, ModState& state) {
    if (const auto target = source.text("facial_target")) {
        state.facial_target = parse_facial_target(*target);
    }
    quarn::FacialPreset preset = quarn::FacialPreset::Neutral;
    if (const auto text = source.text("facial_preset")) {
        preset = quarn::parse_expression(*text);
    }
    // Custom starts from a pose with every slider at rest; the others from their own pose.
    quarn::FacialPose pose = quarn::facial_preset_pose(static_cast<std::uint8_t>(preset));
    read_slider(source, "facial_jaw", pose.jaw);
    read_slider(source, "facial_smile", pose.smile);
    read_slider(source, "facial_brow", pose.brow);
    read_slider(source, "facial_blink_l", pose.blink_l);
    read_slider(source, "facial_blink_r", pose.blink_r);
    read_slider(source, "facial_eye_yaw", pose.eye_yaw);
    read_slider(source, "facial_eye_pitch", pose.eye_pitch);
    read_slider(source, "facial_cheek", pose.cheek);
    read_slider(source, "facial_pucker", pose.pucker);
    read_slider(source, "facial_intensity", pose.intensity);
    if (const auto additive = source.flag("facial_additive")) {
        pose.additive = *additive ? 1 : 0;
    }
    // Sanitized last, after the sliders and the additive flag have been laid over the preset.
    state.facial_state.pose = pose.sanitized();
    state.facial_state.preset = static_cast<std::uint8_t>(preset);
    state.facial_state.enabled = state.facial_target != FacialTarget::Off ? 1 : 0;
}

// Limits the value while it is still 64 bits wide. With a limit of 100, a setting of 300 gives
// 100; narrowing first would give 44. A missing setting gives 0.
std::uint8_t level(std::optional<std::uint64_t> value, std::uint8_t most) {
    return value ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*value, most)) : 0;
}

} // namespace

// The engine's two slots stop at 63, while the overlay slot keeps the larger number: 100 gives 63,
// 63 and 100.
void set_base_slot(ModState& state, std::uint64_t base_slot) {
    const auto limited = static_cast<std::uint32_t>(std::min<std::uint64_t>(base_slot, 63));
    state.replace_engine.overlay_base_slot = limited;
    state.replace_engine.next_host_slot = limited;
    // Kept as read; a number past 32 bits saturates, so it still leaves no free slot.
    state.next_overlay_slot =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(base_slot, 0xFFFFFFFF));
}

void read_start_settings(quarn::Registry& registry, ModState& state) {
    RegistrySource source(registry);
    state.enabled_at_start = source.flag("enabled").value_or(false);
    set_base_slot(state, source.number("base_slot").value_or(k_default_base_slot));
    state.glb_options = placement_options(source);
    state.mod_rules = mod_rules_from(source, state.glb_options, true);
    // An empty optional is unequal to false, so a missing setting means on; only an explicit false
    // turns it off. `remember` below works the same way.
    state.native_mesh = source.flag("native_mesh") != false;
    read_facial(source, state);
    if (const auto target = source.text("body_target")) {
        state.body_target = parse_body_target(*target);
    }
    state.body_muscle = level(source.number("body_muscle"), k_body_muscle_max);
    state.body_weight = level(source.number("body_weight"), k_body_weight_max);
    state.remember = source.flag("remember") != false;
}

} // namespace sembla
