// Facial expressions: the pose of a face (nine sliders, an intensity and an additive flag), the
// named presets, the state the mod keeps for them, and the word a preset is written as.
//
// `facial_pose_at` and `drive_facial` are what the mod's tick calls every tick: the driver turns
// the pose into rotations and translations of up to 33 face bones of a ped's live skeleton, then
// refreshes the model-space transforms of those bones and their descendants. Home thread only,
// inside the mod's tick or its settings, which hold the state for the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/mesh/bone_pose.hpp"

namespace quarn {

struct FacialPose {
    float jaw = 0;       // 0..1
    float smile = 0;     // -1..1
    float brow = 0;      // -1..1
    float blink_l = 0;   // 0..1
    float blink_r = 0;   // 0..1
    float eye_yaw = 0;   // -1..1
    float eye_pitch = 0; // -1..1
    float cheek = 0;     // 0..1
    float pucker = 0;    // 0..1
    float intensity = 1; // 0..2, a factor on all nine sliders
    // 1: the offsets go on top of the game's own animation of the face; 0: the face bones start
    // from their rest pose every frame.
    std::uint8_t additive = 1;

    // True when the intensity or all nine sliders are within 1e-4 of 0.
    bool is_neutral() const;
    // Each slider clamped to its range (not finite: 0); the intensity clamped to 0..2 (not
    // finite: 1); the flag copied.
    FacialPose sanitized() const;

    friend bool operator==(const FacialPose&, const FacialPose&) = default;
};

// Preset ids; any other value behaves as neutral.
enum class FacialPreset : std::uint8_t {
    Neutral = 0,
    Happy = 1,
    Angry = 2,
    Surprised = 3,
    Sad = 4,
    WinkLeft = 5,
    WinkRight = 6,
    Smirk = 7,
    Talk = 8, // animated by the clock
    Custom = 9,
};
inline constexpr std::size_t k_facial_preset_count = 10;

// The face bone table's rows.
inline constexpr std::size_t k_face_bone_rows = 33;
// At most this many skeletons keep their looked-up face bones; the oldest goes first.
inline constexpr std::size_t k_face_records_max = 32;

// The face bones found in one skeleton, looked up the first time it is posed and never again
// (a reused address keeps them; the bounds checks of every call keep that safe).
struct FaceRecord {
    std::uint64_t skeleton = 0; // the record's key
    std::array<bool, k_face_bone_rows> found{};
    std::array<std::int32_t, k_face_bone_rows> bone{};
};

struct FacialState {
    std::vector<FaceRecord> face_records; // oldest first
    FacialPose pose;
    std::uint8_t enabled = 0; // the driver acts only when it is 1
    std::uint8_t preset = 0;  // the `FacialPreset` last stored
};

// The preset a word names: blanks, "-" and "_" dropped, ASCII capitals lowered, at most 24
// characters kept, then matched whole ("happy", "smile", "mad", "wow", "winkleft", "talk",
// "custom", ...); anything else, the empty text included, is neutral.
FacialPreset parse_expression(std::string_view text);

// The whole pose of a preset: its sliders (those it does not name 0), intensity 1 and the
// additive flag set. Neutral, custom and any other id give every slider 0.
FacialPose facial_preset_pose(std::uint8_t preset);

// Stores the preset id and, unless it is custom, replaces the nine sliders by the preset's
// (intensity and additive kept), sanitized.
void apply_facial_preset(FacialState& state, std::uint8_t preset);

// The pose to apply at clock `t` (seconds): the state's pose, sanitized; the talk preset moves
// jaw, smile, brow and pucker with sines of the clock (a clock that is not finite counts as 0).
FacialPose facial_pose_at(const FacialState& state, float t);

// The face record of `skeleton`, made (and the oldest dropped beyond 32) when there is none.
const FaceRecord& face_record_for(FacialState& state, std::uint64_t skeleton);

// Poses the face bones of the ped's live skeleton and answers how many bones it wrote (0 when
// the driver is off, the ped gone, its skeleton unreadable, or the whole bone array, transforms
// and slot table, not writable: then nothing is written).
std::uint64_t drive_facial(FacialState& state, const PedRef& ped, float t);

// The model-space refresh: every bone with a valid slot whose chain (itself and at most 64
// parents) meets a marked bone gets model := compose(parent's model, its local), parents before
// children; a root below the third bone count composes on the base transform. `parents[b]` is
// b's parent or -1, `slots[b]` its transform slot or -1, `block` the bone array's transforms
// (n locals, the base, n models), updated in place. Answers the bones refreshed, in order.
// The bones the refresh composes, in its order (ascending depth, then bone index): found in one
// pass, each bone's depth and mark following from its parent's; a chain longer than 64 steps or
// a loop falls back to the walk below for its bones.
std::vector<std::uint32_t> refresh_order(std::span<const std::int32_t> parents,
                                         std::span<const std::int32_t> slots,
                                         std::span<const std::uint8_t> marked);
// The same by walking every bone's chain (itself and at most 64 parents).
std::vector<std::uint32_t> refresh_order_by_walk(std::span<const std::int32_t> parents,
                                                 std::span<const std::int32_t> slots,
                                                 std::span<const std::uint8_t> marked);
std::vector<std::uint32_t> refresh_model_space(std::span<BoneTransform> block,
                                               std::span<const std::int32_t> parents,
                                               std::span<const std::int32_t> slots,
                                               std::span<const std::uint8_t> marked,
                                               std::uint32_t third_bone_count);

} // namespace quarn
