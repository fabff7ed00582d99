/*
 * Turns the text of the settings file into changes of the running mod's state. The text is parsed
 * once; the placement options and the rules are built from it through one source object, and the
 * other keys are then written to the state group by group. The facial pose is finished late, after
 * the presets, the sliders and the rig experiment keys. The new rules are handed over last,
 * followed by the log line and the notification. The polled entry runs all of this first and may
 * then put a saved swap's rule in place of the file's.
 */
#include "sembla/settings_apply.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/facial.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/experiment_keys.hpp"
#include "sembla/menu_texts.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/settings_keys.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

// Body levels above these mean nothing to the game's body shapes.
constexpr std::uint8_t k_max_body_muscle = 11;
constexpr std::uint8_t k_max_body_weight = 21;

// The `[mod]` pairs of the file as a settings source. The file's own rules for integer keys
// are none: the keys it gives integers (the body levels) are read as bytes below.
class FileSettings final : public SettingsSource {
public:
    explicit FileSettings(const ModSettings& settings) : settings_(settings) {}
    std::optional<std::string_view> text(std::string_view key) override {
        return settings_.get(key);
    }
    std::optional<bool> flag(std::string_view key) override { return settings_.get_bool(key); }
    std::optional<std::uint64_t> number(std::string_view) override { return std::nullopt; }

private:
    // Only a reference: the parsed settings must outlive this source.
    const ModSettings& settings_;
};

void apply_body_keys(ModState& state, const ModSettings& settings) {
    if (const auto target = settings.get("body_target")) {
        // An unknown word is not ignored: it parses as Off and ends the body change.
        state.body_target = parse_body_target(*target);
    }
    const std::optional<std::uint8_t> muscle = settings.get_u8("body_muscle");
    const std::optional<std::uint8_t> weight = settings.get_u8("body_weight");
    // A level that cannot be read counts as absent. With neither level the memo is kept, even when
    // the target has just changed.
    if (!muscle && !weight) {
        return;
    }
    // A missing level keeps its present value. With 3 and 4 in the state, a muscle of 30 alone
    // gives 11 and 4.
    state.body_muscle = std::min(muscle.value_or(state.body_muscle), k_max_body_muscle);
    state.body_weight = std::min(weight.value_or(state.body_weight), k_max_body_weight);
    // The shapes are applied again with the new levels.
    state.body_shape_memo.clear();
}

// The sliders in their reading order.
constexpr std::array<std::pair<std::string_view, float quarn::FacialPose::*>, 10> k_sliders = {{
    {"facial_jaw", &quarn::FacialPose::jaw},
    {"facial_smile", &quarn::FacialPose::smile},
    {"facial_brow", &quarn::FacialPose::brow},
    {"facial_blink_l", &quarn::FacialPose::blink_l},
    {"facial_blink_r", &quarn::FacialPose::blink_r},
    {"facial_eye_yaw", &quarn::FacialPose::eye_yaw},
    {"facial_eye_pitch", &quarn::FacialPose::eye_pitch},
    {"facial_cheek", &quarn::FacialPose::cheek},
    {"facial_pucker", &quarn::FacialPose::pucker},
    {"facial_intensity", &quarn::FacialPose::intensity},
}};

// The order matters: a preset replaces the whole pose, so the sliders must follow it to adjust
// single parts. The numbers are stored unclamped here; `finish_facial_pose` limits them.
void apply_facial_keys(ModState& state, const ModSettings& settings) {
    quarn::FacialState& facial = state.facial_state;
    if (const auto target = settings.get("facial_target")) {
        state.facial_target = parse_facial_target(*target);
        facial.enabled = state.facial_target != FacialTarget::Off ? 1 : 0;
    }
    if (const auto word = settings.get("facial_preset")) {
        const auto preset = static_cast<std::uint8_t>(quarn::parse_expression(*word));
        facial.preset = preset;
        // Custom has no pose of its own and keeps the sliders as they stand.
        if (preset != static_cast<std::uint8_t>(quarn::FacialPreset::Custom)) {
            facial.pose = quarn::facial_preset_pose(preset);
        }
    }
    for (const auto& [key, slider] : k_sliders) {
        if (const auto text = settings.get(key)) {
            // A refused number, such as "nan", leaves the value from the preset or from before.
            if (const std::optional<float> value = parse_finite_f32(*text)) {
                facial.pose.*slider = *value;
            }
        }
    }
}

// The pose is final once `facial_additive` is read: clamped, and every face posed afresh.
void finish_facial_pose(ModState& state, const ModSettings& settings) {
    quarn::FacialState& facial = state.facial_state;
    if (const std::optional<bool> additive = settings.get_bool("facial_additive")) {
        facial.pose.additive = *additive ? 1 : 0;
    }
    facial.pose = facial.pose.sanitized();
    facial.face_records.clear();
}

} // namespace

void apply_mod_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text) {
    const ModSettings settings = parse_mod_settings(text);
    FileSettings source(settings);

    // An absent or unreadable key is none, which does not equal true, so debug goes off.
    quarn::rt::set_debug_enabled(settings.get_bool("debug") == true);
    // Only what the file says counts: the options of the last application are not consulted.
    const GlbOptions options = placement_options(source);
    std::vector<ReplacementRule> rules = mod_rules_from(source, options, false);
    const bool enabled = settings.get_bool("enabled").value_or(state.replace_engine.enabled != 0);
    // The opposite default: none differs from false, so only a readable false turns this off.
    state.remember = settings.get_bool("remember") != false;
    if (const std::optional<bool> native = settings.get_bool("native_mesh")) {
        state.native_mesh = *native;
    }
    apply_install_experiment_keys(state, ctx, settings);
    apply_body_keys(state, settings);
    apply_facial_keys(state, settings);
    apply_rig_experiment_keys(state, ctx, settings);
    finish_facial_pose(state, settings);

    state.glb_options = options;
    reload_rules(state, ctx, std::move(rules), enabled);

    // The count is the engine's, which can be smaller than the file's when a mesh fails to load.
    quarn::rt::log("sembla: live reloaded from the config file (enabled={}, rules={}, "
                   "native_mesh={}, facial={})",
                   enabled, state.replace_engine.rules.size(), state.native_mesh,
                   facial_summary_text(state.facial_target, state.facial_state));
    quarn::notify(quarn::tr(mod_catalog(), enabled ? "notify.reloaded_on" : "notify.reloaded_off"));
}

void apply_polled_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text,
                           bool first_poll) {
    // Runs even when the swap will win, since the file's other keys still count.
    apply_mod_settings(state, ctx, text);
    if (!first_poll || !state.saved_swap) {
        return;
    }
    std::vector<ReplacementRule> rules;
    // Built from the state as the file has just left it. It is the only rule in the list, so the
    // file's rules are replaced and not merged.
    rules.push_back(rule_from_saved_swap(state, *state.saved_swap));
    reload_rules(state, ctx, std::move(rules), state.saved_swap->enabled);
}

} // namespace sembla
