/*
 * Turns a ped's facial state into changed bone transforms in its skeleton. A preset or a set of
 * sliders becomes a cleaned pose, the pose is scaled into factors, and a table turns the factors
 * into a rotation and translation for each row of face bones. `drive_facial` runs the whole path
 * on a copy of the skeleton's bone array: it alters the local transforms first, then recomputes
 * the model-space transforms of those bones and their descendants, parents before children, and
 * writes back only the records that changed. Which bones serve a skeleton is looked up once and
 * remembered in the state.
 */
#include "quarn/game/facial.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/skeleton_poses.hpp"

namespace quarn {

namespace {

// A slider this close to 0 counts as at rest.
constexpr float k_neutral_epsilon = 1e-4f;
// The key a preset word is matched by keeps at most this many characters.
constexpr std::size_t k_expression_key_max = 24;

// Keys are compared with the reduced form that `parse_expression` makes, so they must be lower
// case, without spaces, hyphens or underscores, and no longer than `k_expression_key_max`.
struct ExpressionWord {
    std::string_view key;
    FacialPreset preset;
};

// Both word orders of the winks are listed because reduction keeps the order: "Wink-Left" becomes
// "winkleft" and "left wink" becomes "leftwink". A word not listed here ends as `Neutral`.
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

// `std::clamp` would hand a NaN straight through, so anything not finite becomes 0, the rest
// value. An infinite slider therefore goes to rest too, not to its limit.
float clamp_slider(float value, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

} // namespace

bool FacialPose::is_neutral() const {
    // The intensity multiplies all the sliders, so near 0 it makes the pose neutral whatever they
    // hold.
    if (std::fabs(intensity) <= k_neutral_epsilon) {
        return true;
    }
    const float sliders[] = {jaw, smile, brow, blink_l, blink_r, eye_yaw, eye_pitch, cheek, pucker};
    return std::all_of(std::begin(sliders), std::end(sliders),
                       [](float s) { return std::fabs(s) <= k_neutral_epsilon; });
}

// Brings the pose into the ranges the bone table is written for. Applying it twice gives the same
// pose as once, so callers may clean a pose that is already clean.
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
    // A broken intensity falls back to 1, not 0, so the sliders still show. Up to 2 is allowed,
    // which lets a factor reach twice its slider's limit.
    out.intensity = std::isfinite(intensity) ? std::clamp(intensity, 0.0f, 2.0f) : 1.0f;
    out.additive = additive;
    return out;
}

// Reduces the text to a key, dropping separators and lowering ASCII letters, then looks for an
// exact match: " W-o_W" becomes "wow" and gives `Surprised`. Empty or unlisted text gives
// `Neutral`.
FacialPreset parse_expression(std::string_view text) {
    char key[k_expression_key_max];
    std::size_t length = 0;
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == '_') {
            continue;
        }
        // Guards the fixed buffer. Separators were skipped before this test, so they use up no
        // room. The longest listed word has 9 characters, so a text cut at 24 matches none.
        if (length == k_expression_key_max) {
            break;
        }
        key[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The buffer has no terminating zero, so the view needs the explicit length.
    const std::string_view word(key, length);
    for (const ExpressionWord& entry : k_expression_words) {
        if (entry.key == word) {
            return entry.preset;
        }
    }
    return FacialPreset::Neutral;
}

// `Neutral`, `Custom` and numbers that name no preset reach the default case and leave the sliders
// as a new `FacialPose` has them.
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
        // Small values, because `facial_pose_at` adds the moving part of talking on top.
        pose.jaw = 0.1f, pose.smile = 0.1f, pose.brow = 0.05f;
        break;
    default:
        break;
    }
    return pose;
}

// Replaces the sliders but keeps the intensity and additive settings already in the state, so
// choosing another preset does not undo them.
void apply_facial_preset(FacialState& state, std::uint8_t preset) {
    state.preset = preset;
    // `Custom` means the sliders in the state are to be used as they are. The preset number is
    // stored before this return, so switching from `Talk` to `Custom` also ends the talking
    // motion.
    if (preset == static_cast<std::uint8_t>(FacialPreset::Custom)) {
        return;
    }
    FacialPose pose = facial_preset_pose(preset);
    pose.intensity = state.pose.intensity;
    pose.additive = state.pose.additive;
    state.pose = pose.sanitized();
}

// Gives the pose for time `t`. Only `Talk` depends on the time; its waves are added to the sliders
// stored in the state, not to the preset's own values, so edited sliders remain the base.
FacialPose facial_pose_at(const FacialState& state, float t) {
    FacialPose p = state.pose.sanitized();
    if (state.preset != static_cast<std::uint8_t>(FacialPreset::Talk)) {
        return p;
    }
    // The sine of an infinite time is NaN, and the final cleaning would turn the jaw, smile, brow
    // and pucker into 0.
    if (!std::isfinite(t)) {
        t = 0;
    }
    // Swings between 0.3 and 1, so the speech grows weaker and stronger but does not stop.
    const float level = 0.65f + 0.35f * std::sin(2.1f * t);
    // Each wave is shifted into 0 to 1, so the jaw only opens from its base, by at most 0.3 + 0.45
    // = 0.75. The preset's 0.1 thus stays at or below 0.85.
    p.jaw += (0.3f * (0.5f + 0.5f * std::sin(14.7f * t + 1.3f)) +
              0.45f * (0.5f + 0.5f * std::sin(9.2f * t))) *
             level;
    p.smile += 0.08f * std::sin(1.9f * t);
    p.brow += 0.14f * std::sin(2.7f * t + 0.4f);
    p.pucker += 0.4f * (0.5f + 0.5f * std::cos(6.8f * t + 0.6f)) * level;
    // The waves can pass the limits again: a stored jaw of 0.5 may reach 1.25 and has to come back
    // to 1.
    return p.sanitized();
}

// Finds the bones of a skeleton once and answers from the list afterwards. The reference points
// into `state.face_records`, and a later call that adds a record can invalidate it, so a caller
// that needs it longer takes a copy.
const FaceRecord& face_record_for(FacialState& state, std::uint64_t skeleton) {
    for (const FaceRecord& record : state.face_records) {
        if (record.skeleton == skeleton) {
            return record;
        }
    }
    FaceRecord record;
    record.skeleton = skeleton;
    for (std::size_t row = 0; row < k_face_bone_rows; ++row) {
        // A row lists alternative tags in order of preference; the first one the skeleton has is
        // used, and a 0 ends the list early.
        for (const std::uint32_t tag : offsets::face_bones::k_row_tags[row]) {
            if (tag == 0) {
                break;
            }
            const BoneIndex found = bone_index_of(skeleton, tag);
            if (found.found) {
                record.found[row] = true;
                record.bone[row] = found.index;
                break;
            }
        }
    }
    // Dropping the record at the front, the oldest, keeps the list within `k_face_records_max`.
    if (state.face_records.size() >= k_face_records_max) {
        state.face_records.erase(state.face_records.begin());
    }
    // Stored even when no row found a bone, so that the search is not repeated for that skeleton.
    state.face_records.push_back(record);
    return state.face_records.back();
}

namespace {

// The pose's sliders scaled by its intensity, the quantities the face bone table is written in.
enum class Factor : std::uint8_t { None, J, S, B, L, R, Y, P, C, U, BrowDown, SmileUp };
// The enumerators index a `Factors` array, so this must equal their number: `SmileUp` is 11, the
// last valid index.
inline constexpr std::size_t k_factor_count = 12;

struct Term {
    Factor factor = Factor::None;
    float coefficient = 0;
};
// One value of a row: at most two terms.
struct RowValue {
    Term a, b;
};
// A row's rotation about X, Y, Z (radians) and translation (metres), in that order.
using RowOffsets = std::array<RowValue, 6>;

// Leaves the second term at factor `None`, which `value_of` skips.
constexpr RowValue v(Factor f, float c) {
    return {{f, c}, {}};
}
constexpr RowValue v2(Factor f, float c, Factor g, float d) {
    return {{f, c}, {g, d}};
}
constexpr RowValue k_zero{};

using enum Factor;
// Row order must match `k_row_tags`, because a row number selects both the bone and its offsets
// here. In the first row a jaw factor of 0.5 gives 0.21 radians about X and -0.004 metres along Z.
// Many neighbouring rows differ only in sign, which mirrors the movement between two bones.
constexpr std::array<RowOffsets, k_face_bone_rows> k_row_offsets = {{
    {v(J, 0.42f), k_zero, k_zero, k_zero, k_zero, v(J, -0.008f)},
    {v(J, 0.42f), k_zero, k_zero, k_zero, k_zero, v(J, -0.008f)},
    {v(J, 0.08f), k_zero, k_zero, k_zero, k_zero, v(J, -0.004f)},
    {v(J, 0.18f), k_zero, k_zero, k_zero, k_zero, v(J, -0.003f)},
    {v(J, 0.12f), k_zero, k_zero, k_zero, k_zero, v(J, -0.002f)},
    {v(P, 0.45f), v(Y, 0.55f), k_zero, k_zero, k_zero, k_zero},
    {v(P, 0.45f), v(Y, 0.55f), k_zero, k_zero, k_zero, k_zero},
    {v(L, 0.55f), k_zero, k_zero, k_zero, k_zero, v(L, -0.007f)},
    {v(L, 0.5f), k_zero, k_zero, k_zero, k_zero, v(L, -0.006f)},
    {v(L, -0.12f), k_zero, k_zero, k_zero, k_zero, v(L, 0.002f)},
    {v(L, -0.1f), k_zero, k_zero, k_zero, k_zero, v(L, 0.002f)},
    {v(R, 0.55f), k_zero, k_zero, k_zero, k_zero, v(R, -0.007f)},
    {v(R, 0.5f), k_zero, k_zero, k_zero, k_zero, v(R, -0.006f)},
    {v(R, -0.12f), k_zero, k_zero, k_zero, k_zero, v(R, 0.002f)},
    {v(R, -0.1f), k_zero, k_zero, k_zero, k_zero, v(R, 0.002f)},
    {k_zero, k_zero, v(B, 0.18f), v(BrowDown, 0.004f), k_zero, v(B, 0.008f)},
    {k_zero, k_zero, v(B, 0.1f), k_zero, k_zero, v(B, 0.009f)},
    {k_zero, k_zero, v(B, -0.08f), k_zero, k_zero, v(B, 0.006f)},
    {k_zero, k_zero, v(B, -0.18f), v(BrowDown, -0.004f), k_zero, v(B, 0.008f)},
    {k_zero, k_zero, v(B, -0.1f), k_zero, k_zero, v(B, 0.009f)},
    {k_zero, k_zero, v(B, 0.08f), k_zero, k_zero, v(B, 0.006f)},
    {k_zero, k_zero, v(S, 0.16f), v2(S, 0.006f, U, -0.007f), v2(U, 0.006f, S, -0.004f),
     v(S, 0.008f)},
    {k_zero, k_zero, v(S, -0.16f), v2(U, 0.007f, S, -0.006f), v2(U, 0.006f, S, -0.004f),
     v(S, 0.008f)},
    {v(U, -0.12f), k_zero, k_zero, k_zero, v(U, 0.01f), v(S, 0.002f)},
    {v(U, 0.12f), k_zero, k_zero, k_zero, v(U, 0.01f), v(J, -0.002f)},
    {k_zero, k_zero, k_zero, v(U, -0.003f), v(U, 0.006f), v(S, 0.003f)},
    {k_zero, k_zero, k_zero, v(U, 0.003f), v(U, 0.006f), v(S, 0.003f)},
    {k_zero, k_zero, k_zero, v(U, -0.003f), v(U, 0.006f), v2(S, 0.002f, J, -0.002f)},
    {k_zero, k_zero, k_zero, v(U, 0.003f), v(U, 0.006f), v2(S, 0.002f, J, -0.002f)},
    {k_zero, k_zero, k_zero, v(C, 0.01f), v(C, 0.008f), v(SmileUp, 1.0f)},
    {k_zero, k_zero, k_zero, v(C, -0.01f), v(C, 0.008f), v(SmileUp, 1.0f)},
    {k_zero, k_zero, k_zero, v(C, 0.008f), v(C, 0.006f), v(SmileUp, 0.5f)},
    {k_zero, k_zero, k_zero, v(C, -0.008f), v(C, 0.006f), v(SmileUp, 0.5f)},
}};

using Factors = std::array<float, k_factor_count>;

// Multiplies the sliders by the intensity once, so the table's coefficients apply to an intensity
// of 1. `None` keeps the value 0.
Factors factors_of(const FacialPose& p) {
    Factors f{};
    const float k = p.intensity;
    f[static_cast<std::size_t>(J)] = p.jaw * k;
    f[static_cast<std::size_t>(S)] = p.smile * k;
    f[static_cast<std::size_t>(B)] = p.brow * k;
    f[static_cast<std::size_t>(L)] = p.blink_l * k;
    f[static_cast<std::size_t>(R)] = p.blink_r * k;
    f[static_cast<std::size_t>(Y)] = p.eye_yaw * k;
    f[static_cast<std::size_t>(P)] = p.eye_pitch * k;
    f[static_cast<std::size_t>(C)] = p.cheek * k;
    f[static_cast<std::size_t>(U)] = p.pucker * k;
    // Holds only the negative part of the brow: -0.9 stays -0.9 and 0.95 becomes 0. The rows using
    // it therefore move sideways only when the brow is lowered.
    f[static_cast<std::size_t>(BrowDown)] = std::min(f[static_cast<std::size_t>(B)], 0.0f);
    const float smile = f[static_cast<std::size_t>(S)];
    // Already in metres, unlike the other factors, so the table scales it by 1 or 0.5: a smile of
    // 0.85 gives 0.0034 and 0.0017 metres. A negative smile gives none.
    f[static_cast<std::size_t>(SmileUp)] = smile > 0 ? 0.004f * smile : 0.0f;
    return f;
}

float value_of(const RowValue& value, const Factors& f) {
    float out = 0;
    for (const Term& term : {value.a, value.b}) {
        if (term.factor != None) {
            out += term.coefficient * f[static_cast<std::size_t>(term.factor)];
        }
    }
    return out;
}

// Below this magnitude an offset of an additive pose changes nothing.
constexpr float k_offset_epsilon = 1e-5f;

// Everything one call of the driver works on: a copy of the skeleton's bone array (transforms
// and slots), its parents and rest poses, and the bones written so far.
struct FaceCall {
    // Both pointers borrow locals of `drive_facial`, which must outlive this object.
    const SkeletonView* view = nullptr;
    const SkeletonPoses* poses = nullptr;
    std::vector<BoneTransform> block; // n locals, the base, n models
    std::vector<std::int32_t> slots;  // per bone: its transform slot, -1 when not valid
    bool additive = true;
    // One entry per row is enough, because a row is posed once and adds at most one bone.
    std::array<std::uint32_t, k_face_bone_rows> written{};
    std::size_t written_count = 0;
};

// A quaternion stored as x, y, z, w holds the sine and cosine of half the angle. `axis` must be 0
// to 2, as index 3 is the w part.
Quaternion axis_turn(std::size_t axis, float angle) {
    Quaternion q = {0, 0, 0, std::cos(0.5f * angle)};
    q[axis] = std::sin(0.5f * angle);
    return q;
}

// Applies one row's offsets to a bone's local transform in the copied block. An additive pose
// starts from the transform the game has there now, any other from the rest pose. Nothing reaches
// the game's memory here.
void pose_face_bone(FaceCall& call, bool found, std::int32_t bone, const std::array<float, 6>& o) {
    if (!found || bone < 0) {
        return;
    }
    const auto index = static_cast<std::uint32_t>(bone);
    const auto written_end = call.written.begin() + static_cast<std::ptrdiff_t>(call.written_count);
    // Two rows may resolve to the same bone. The first one wins; otherwise an additive offset
    // would be applied on top of the earlier one.
    if (std::find(call.written.begin(), written_end, index) != written_end) {
        return;
    }
    // Only an additive pose may skip zero offsets. Without that, a zero offset still has work to
    // do: it puts the bone back into its rest pose.
    if (call.additive &&
        std::all_of(o.begin(), o.end(), [](float x) { return std::fabs(x) <= k_offset_epsilon; })) {
        return;
    }
    // Keeps the index inside `slots` and the slot among the locals, so the access to the block
    // below stays in range.
    if (index >= call.view->bone_count || call.slots[index] < 0) {
        return;
    }
    BoneTransform& slot = call.block[static_cast<std::size_t>(call.slots[index])];
    BoneTransform base = slot;
    if (!call.additive) {
        const std::optional<BoneTransform> rest = pose_transform(call.poses->parts, index);
        if (rest) {
            base = *rest;
        } else {
            // With no rest pose known, only the rotation is reset; the current translation stays,
            // so the bone does not jump to its parent's origin.
            base.rotation = k_identity_rotation;
        }
    }
    BoneTransform out = base;
    // When only the translation changes, the rotation is left exactly as it was instead of being
    // multiplied and normalised for nothing.
    if (std::fabs(o[0]) > k_offset_epsilon || std::fabs(o[1]) > k_offset_epsilon ||
        std::fabs(o[2]) > k_offset_epsilon) {
        // The factors are taken as Y, X, Z. Quaternion products do not commute, so another order
        // would change poses that turn about more than one axis, such as the eyes.
        const Quaternion d = quat_normalize(quat_multiply(
            quat_multiply(axis_turn(1, o[1]), axis_turn(0, o[0])), axis_turn(2, o[2])));
        out.rotation = quat_normalize(quat_multiply(base.rotation, d));
    }
    // The offset is added as it stands, without being turned by the bone's own rotation.
    for (std::size_t i = 0; i < 3; ++i) {
        out.translation[i] = base.translation[i] + o[3 + i];
    }
    slot = out;
    call.written[call.written_count++] = index;
}

// The parent of every bone (-1: none): from the part that holds it, its parent table's entry
// plus the part's first bone; a negative entry, no table, the bone itself or a bone past the
// count is none.
std::vector<std::int32_t> parents_of(const SkeletonPoses& poses) {
    std::vector<std::int32_t> out(poses.bone_count, -1);
    for (std::uint32_t bone = 0; bone < poses.bone_count; ++bone) {
        const SkeletonPartPoses* part = part_of_bone(poses.parts, bone);
        // A table shorter than its part could be read past its end, so the bones of such a part
        // keep -1.
        if (part == nullptr || part->parents.size() < part->bone_count) {
            continue;
        }
        const std::int16_t offset = part->parents[bone - part->first_bone];
        // Summed in 64 bits so that it cannot wrap before the range test. A part starting at bone
        // 100 with entry 5 gives parent 105. The 0 used for a negative entry is discarded by the
        // next condition.
        const std::uint64_t parent = std::uint64_t{part->first_bone} + (offset < 0 ? 0 : offset);
        if (offset >= 0 && parent != bone && parent < poses.bone_count) {
            out[bone] = static_cast<std::int32_t>(parent);
        }
    }
    return out;
}

// The transform slot of every bone (-1 when its top bit is set or it is not below n), from the
// copy of the slot table.
std::vector<std::int32_t> slots_of(std::span<const std::uint16_t> table, std::uint32_t n) {
    std::vector<std::int32_t> out(table.size(), -1);
    for (std::size_t bone = 0; bone < table.size(); ++bone) {
        const std::uint16_t slot = table[bone];
        // The bound is strict because slot n would be the base record, which lies right behind the
        // locals.
        if ((slot & offsets::face_bones::k_slot_invalid_bit) == 0 && slot < n) {
            out[bone] = slot;
        }
    }
    return out;
}

} // namespace

namespace {

// A bone's chain walked: whether it meets a mark (the bone itself included) and its depth, the
// parent steps to the top (at most 64).
struct ChainWalk {
    bool hit = false;
    std::uint32_t depth = 0;
};

// The cap on the depth also ends the walk when the parents form a loop. `marked` must be at least
// as long as `parents`; the callers shorten `parents` to ensure it.
ChainWalk walk_chain(std::span<const std::int32_t> parents, std::span<const std::uint8_t> marked,
                     std::size_t bone) {
    ChainWalk out;
    std::size_t at = bone;
    while (true) {
        // Tested before the exit, so that the topmost bone of the chain is looked at too.
        out.hit = out.hit || marked[at] != 0;
        const std::int32_t up = parents[at];
        if (up < 0 || static_cast<std::size_t>(up) >= parents.size() ||
            out.depth == k_pose_depth_max) {
            return out;
        }
        at = static_cast<std::size_t>(up);
        ++out.depth;
    }
}

// Bones ordered by ascending depth, then index (a counting sort over the 65 depths).
std::vector<std::uint32_t> by_depth(std::span<const std::uint32_t> bones,
                                    std::span<const std::uint8_t> depths) {
    // One place more than there are depths, because counts go in one place higher; after the
    // running sum, `start[d]` is the first position for depth d. Bones 4, 5, 6 with depths 1, 0, 1
    // come out as 5, 4, 6.
    std::array<std::size_t, k_pose_depth_max + 2> start{};
    for (const std::uint32_t b : bones) {
        ++start[depths[b] + 1u];
    }
    for (std::size_t d = 1; d < start.size(); ++d) {
        start[d] += start[d - 1];
    }
    std::vector<std::uint32_t> out(bones.size());
    for (const std::uint32_t b : bones) {
        // The input is in ascending index order, and filling from the front keeps that order
        // within a depth.
        out[start[depths[b]]++] = b;
    }
    return out;
}

// The shortest of the three lengths, so that one index is valid in all of them.
std::size_t bone_total(std::span<const std::int32_t> parents, std::span<const std::int32_t> slots,
                       std::span<const std::uint8_t> marked) {
    return std::min({parents.size(), slots.size(), marked.size()});
}

} // namespace

// Lists the bones with a slot that are marked or lie below a marked bone, parents first, by
// walking the chain of each. `refresh_order` gives the same list with less repeated climbing, so a
// change to the rules belongs in both.
std::vector<std::uint32_t> refresh_order_by_walk(std::span<const std::int32_t> parents,
                                                 std::span<const std::int32_t> slots,
                                                 std::span<const std::uint8_t> marked) {
    const std::size_t bones = bone_total(parents, slots, marked);
    // A parent past the common length now counts as no parent, which keeps the walk inside
    // `marked`.
    parents = parents.first(bones);
    std::vector<std::uint32_t> found;
    std::vector<std::uint8_t> depths(bones, 0);
    for (std::size_t b = 0; b < bones; ++b) {
        // A bone without a slot has no transform to refresh and is not listed, but a mark on it
        // still reaches its descendants through their own walks.
        if (slots[b] < 0) {
            continue;
        }
        const ChainWalk walk = walk_chain(parents, marked, b);
        if (walk.hit) {
            depths[b] = static_cast<std::uint8_t>(walk.depth);
            found.push_back(static_cast<std::uint32_t>(b));
        }
    }
    return by_depth(found, depths);
}

// Shares work between bones: a climb stops at the first bone already settled, and the way back
// down derives depth and mark from the parent. With parents -1, 0, 1 and only bone 1 marked, the
// depths are 0, 1, 2 and the result is 1, 2.
std::vector<std::uint32_t> refresh_order(std::span<const std::int32_t> parents,
                                         std::span<const std::int32_t> slots,
                                         std::span<const std::uint8_t> marked) {
    const std::size_t bones = bone_total(parents, slots, marked);
    parents = parents.first(bones);
    // Per bone: 0 not known yet, 1 its whole chain (at most 64 steps) known, 2 walked instead.
    enum : std::uint8_t { k_unknown, k_known, k_walk };
    std::vector<std::uint8_t> status(bones, k_unknown);
    std::vector<std::uint8_t> depths(bones, 0);
    std::vector<std::uint8_t> hits(bones, 0);
    // Holds 66 bones, one more than a chain of 64 parent steps has, so filling it shows that the
    // chain is too long or loops.
    std::array<std::uint32_t, k_pose_depth_max + 2> path{};
    for (std::size_t b = 0; b < bones; ++b) {
        // Climb to a bone already known, a root, or past the cap.
        std::size_t length = 0;
        std::size_t at = b;
        std::uint8_t top = k_unknown;
        while (status[at] == k_unknown && length < path.size()) {
            path[length++] = static_cast<std::uint32_t>(at);
            const std::int32_t up = parents[at];
            if (up < 0 || static_cast<std::size_t>(up) >= bones) {
                status[at] = k_known;
                depths[at] = 0;
                hits[at] = marked[at] != 0;
                top = k_known;
                // The root is settled here and leaves the path, so the bones remaining on it have
                // a parent within range, which the way down relies on.
                --length;
                break;
            }
            at = static_cast<std::size_t>(up);
        }
        // The climb ended at a settled bone, whose status is taken over, or with the path full,
        // which means the bones on it must be walked singly.
        if (top == k_unknown) {
            top = status[at] == k_unknown ? k_walk : status[at];
        }
        // Down the path again: each bone from its parent, while the chain stays within the cap.
        while (length > 0) {
            const std::uint32_t bone = path[--length];
            const auto up = static_cast<std::size_t>(parents[bone]);
            if (top == k_known && status[up] == k_known && depths[up] < k_pose_depth_max) {
                status[bone] = k_known;
                depths[bone] = static_cast<std::uint8_t>(depths[up] + 1);
                hits[bone] = marked[bone] != 0 || hits[up] != 0;
            } else {
                // Once a bone exceeds the cap, those below it on the path do as well, so `top`
                // carries the decision downwards.
                status[bone] = k_walk;
                top = k_walk;
            }
        }
    }
    std::vector<std::uint32_t> found;
    for (std::size_t b = 0; b < bones; ++b) {
        if (slots[b] < 0) {
            continue;
        }
        // Capped or looping chains take depth and mark from a real walk, so the cap cuts them
        // exactly as in `refresh_order_by_walk`.
        if (status[b] == k_walk) {
            const ChainWalk walk = walk_chain(parents, marked, b);
            hits[b] = walk.hit;
            depths[b] = static_cast<std::uint8_t>(walk.depth);
        }
        if (hits[b] != 0) {
            found.push_back(static_cast<std::uint32_t>(b));
        }
    }
    return by_depth(found, depths);
}

// Recomputes model-space transforms inside the block and returns the bones it really changed, in
// the order computed. The block holds n locals, the base and n models: with n = 3 that is 7
// records, the base at 3 and the models at 4 to 6.
std::vector<std::uint32_t> refresh_model_space(std::span<BoneTransform> block,
                                               std::span<const std::int32_t> parents,
                                               std::span<const std::int32_t> slots,
                                               std::span<const std::uint8_t> marked,
                                               std::uint32_t third_bone_count) {
    // An empty block would make the size minus 1 below wrap around.
    if (block.empty()) {
        return {};
    }
    const std::size_t bones = bone_total(parents, slots, marked);
    const std::size_t n = (block.size() - 1) / 2;
    std::vector<std::uint32_t> order;
    // Parents come first in this order, so a parent's model transform is already up to date when
    // its child reads it.
    for (const std::uint32_t b : refresh_order(parents, slots, marked)) {
        const auto local = static_cast<std::size_t>(slots[b]);
        const std::int32_t up = parents[b];
        const BoneTransform* above = nullptr;
        if (up >= 0 && static_cast<std::size_t>(up) < bones) {
            const std::int32_t up_slot = slots[static_cast<std::size_t>(up)];
            // Without a valid slot the parent has no model transform to build on, so the bone's
            // own is left as it was.
            if (up_slot < 0 || static_cast<std::size_t>(up_slot) >= n) {
                continue;
            }
            // The parent's model transform, not its local one; a bone with no parent uses the base
            // instead, if it is below `third_bone_count`.
            above = &block[n + 1 + static_cast<std::size_t>(up_slot)];
        } else if (b < third_bone_count) {
            above = &block[n];
        } else {
            continue;
        }
        if (local >= n) {
            continue;
        }
        block[n + 1 + local] = compose_transforms(*above, block[local]);
        order.push_back(b);
    }
    return order;
}

// Poses the face for time `t` and returns how many bones had their local transform changed; 0
// means that nothing was written. The steps that can fail come before the first write.
std::uint64_t drive_facial(FacialState& state, const PedRef& ped, float t) {
    if (state.enabled != 1) {
        return 0;
    }
    const std::uint64_t skeleton = skeleton_of(ped);
    if (!is_plausible_pointer(skeleton, 4)) {
        return 0;
    }
    const FacialPose pose = facial_pose_at(state, t);
    // A neutral additive pose changes nothing, so the work ends here. A neutral pose that is not
    // additive goes on, since it sets the face bones to rest.
    if (pose.is_neutral() && pose.additive != 0) {
        return 0;
    }
    // A copy, because the returned reference points into a list that can change.
    const FaceRecord record = face_record_for(state, skeleton);
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (!view) {
        return 0;
    }
    const FacialPose p = pose.sanitized();
    if (p.is_neutral() && p.additive != 0) {
        return 0;
    }
    // The whole bone array, transforms and slot table, is tested once and copied; only the
    // records this call changes are written back.
    namespace ba = offsets::bone_array;
    const std::uint32_t n = view->transform_count;
    // The slot table, 2 bytes per bone, follows directly behind the 2n + 1 transforms. The sizes
    // are computed in 64 bits so that a large count cannot wrap.
    const std::uint64_t transforms_bytes = (2 * std::uint64_t{n} + 1) * ba::k_transform_size;
    const std::uint64_t table_bytes = 2 * std::uint64_t{view->bone_count};
    // Testing the whole range for writing before any change means that a read-only array is left
    // untouched, not half posed.
    if (!is_writable(view->bone_array, transforms_bytes + table_bytes)) {
        return 0;
    }
    FaceCall call;
    call.view = &*view;
    call.additive = p.additive != 0;
    call.block.resize(2 * std::size_t{n} + 1);
    std::vector<std::uint16_t> table(view->bone_count);
    if (!read_bytes_checked(view->bone_array, std::as_writable_bytes(std::span(call.block))) ||
        !read_bytes_checked(view->bone_array + transforms_bytes,
                            std::as_writable_bytes(std::span(table)))) {
        return 0;
    }
    const SkeletonPoses poses = read_skeleton_poses(*view);
    call.poses = &poses;
    call.slots = slots_of(table, n);

    const Factors f = factors_of(p);
    for (std::size_t row = 0; row < k_face_bone_rows; ++row) {
        std::array<float, 6> values{};
        for (std::size_t i = 0; i < 6; ++i) {
            values[i] = value_of(k_row_offsets[row][i], f);
        }
        // Rows run in table order, which decides which one wins when two share a bone.
        pose_face_bone(call, record.found[row], record.bone[row], values);
    }
    if (call.written_count == 0) {
        return 0;
    }
    // The posed bones are the marks from which the refresh spreads to their descendants. Their
    // indices were checked against the bone count when they were posed.
    std::vector<std::uint8_t> marked(view->bone_count, 0);
    for (std::size_t i = 0; i < call.written_count; ++i) {
        marked[call.written[i]] = 1;
    }
    const std::vector<std::uint32_t> refreshed = refresh_model_space(
        call.block, parents_of(poses), call.slots, marked, view->third_bone_count);

    // Writes a single record, so the rest of the array keeps what the game has there and is not
    // overwritten from the copy. The block index and the offset in the game's array agree because
    // both use the same layout.
    const auto write_record = [&](std::size_t record_index) {
        write_bytes_checked(view->bone_array + record_index * ba::k_transform_size,
                            std::as_bytes(std::span(&call.block[record_index], 1)));
    };
    for (std::size_t i = 0; i < call.written_count; ++i) {
        write_record(static_cast<std::size_t>(call.slots[call.written[i]]));
    }
    // Only the bones the refresh returned; the others it met have no newly computed model
    // transform.
    for (const std::uint32_t b : refreshed) {
        write_record(std::size_t{n} + 1 + static_cast<std::size_t>(call.slots[b]));
    }
    return call.written_count;
}

} // namespace quarn
