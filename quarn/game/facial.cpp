#include "quarn/game/facial.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

// A slider this close to 0 counts as at rest.
constexpr float k_neutral_epsilon = 1e-4f;
// The key a preset word is matched by keeps at most this many characters.
constexpr std::size_t k_expression_key_max = 24;

struct ExpressionWord {
    std::string_view key;
    FacialPreset preset;
};

constexpr ExpressionWord k_expression_words[] = {
    {"happy", FacialPreset::Happy},
    {"smile", FacialPreset::Happy},
    {"angry", FacialPreset::Angry},
    {"mad", FacialPreset::Angry},
    {"furious", FacialPreset::Angry},
    {"surprised", FacialPreset::Surprised},
    {"wow", FacialPreset::Surprised},
    {"shocked", FacialPreset::Surprised},
    {"sad", FacialPreset::Sad},
    {"frown", FacialPreset::Sad},
    {"leftwink", FacialPreset::WinkLeft},
    {"winkleft", FacialPreset::WinkLeft},
    {"rightwink", FacialPreset::WinkRight},
    {"winkright", FacialPreset::WinkRight},
    {"smirk", FacialPreset::Smirk},
    {"talk", FacialPreset::Talk},
    {"speak", FacialPreset::Talk},
    {"talking", FacialPreset::Talk},
    {"custom", FacialPreset::Custom},
};

float clamp_slider(float value, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

} // namespace

bool FacialPose::is_neutral() const {
    if (std::fabs(intensity) <= k_neutral_epsilon) {
        return true;
    }
    const float sliders[] = {jaw, smile, brow, blink_l, blink_r, eye_yaw, eye_pitch, cheek, pucker};
    return std::all_of(std::begin(sliders), std::end(sliders),
                       [](float s) { return std::fabs(s) <= k_neutral_epsilon; });
}

FacialPose FacialPose::sanitized() const {
    FacialPose out;
    out.jaw = clamp_slider(jaw, 0, 1);
    out.smile = clamp_slider(smile, -1, 1);
    out.brow = clamp_slider(brow, -1, 1);
    out.blink_l = clamp_slider(blink_l, 0, 1);
    out.blink_r = clamp_slider(blink_r, 0, 1);
    out.eye_yaw = clamp_slider(eye_yaw, -1, 1);
    out.eye_pitch = clamp_slider(eye_pitch, -1, 1);
    out.cheek = clamp_slider(cheek, 0, 1);
    out.pucker = clamp_slider(pucker, 0, 1);
    out.intensity = std::isfinite(intensity) ? std::clamp(intensity, 0.0f, 2.0f) : 1.0f;
    out.additive = additive;
    return out;
}

FacialPreset parse_expression(std::string_view text) {
    char key[k_expression_key_max];
    std::size_t length = 0;
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == '_') {
            continue;
        }
        if (length == k_expression_key_max) {
            break;
        }
        key[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(key, length);
    for (const ExpressionWord& entry : k_expression_words) {
        if (entry.key == word) {
            return entry.preset;
        }
    }
    return FacialPreset::Neutral;
}

FacialPose facial_preset_pose(std::uint8_t preset) {
    FacialPose pose;
    pose.intensity = 1;
    pose.additive = 1;
    switch (static_cast<FacialPreset>(preset)) {
    case FacialPreset::Happy:
        pose.jaw = 0.12f, pose.smile = 0.85f, pose.brow = 0.2f, pose.cheek = 0.15f;
        break;
    case FacialPreset::Angry:
        pose.jaw = 0.15f, pose.smile = -0.65f, pose.brow = -0.9f, pose.pucker = 0.2f;
        break;
    case FacialPreset::Surprised:
        pose.jaw = 0.8f, pose.brow = 0.95f, pose.pucker = 0.25f;
        break;
    case FacialPreset::Sad:
        pose.smile = -0.75f, pose.brow = 0.35f, pose.eye_pitch = -0.25f;
        break;
    case FacialPreset::WinkLeft:
        pose.smile = 0.55f, pose.brow = 0.15f, pose.blink_l = 1.0f;
        break;
    case FacialPreset::WinkRight:
        pose.smile = 0.55f, pose.brow = 0.15f, pose.blink_r = 1.0f;
        break;
    case FacialPreset::Smirk:
        pose.smile = 0.45f, pose.brow = -0.15f, pose.eye_yaw = 0.25f, pose.cheek = 0.1f;
        break;
    case FacialPreset::Talk:
        pose.jaw = 0.1f, pose.smile = 0.1f, pose.brow = 0.05f;
        break;
    default:
        break;
    }
    return pose;
}

FacialPose facial_pose_at(const FacialState& state, float t) {
    (void)t;
    return state.pose.sanitized();
}

std::uint64_t drive_facial(FacialState& state, const PedRef& ped, float t) {
    (void)state;
    (void)ped;
    (void)t;
    return 0;
}

} // namespace quarn
