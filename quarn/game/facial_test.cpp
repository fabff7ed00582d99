#include "quarn/game/facial.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "quarn/game/drawables_test_support.hpp"
#include "quarn/game/skeleton_poses.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Face tags: the first tag of the jaw row, its second (also row 2's only tag), the first
// tags of the left and right upper lids and of the two inner brows, and bones of no row.
constexpr std::uint32_t k_jaw = 0x067C5ECA;
constexpr std::uint32_t k_jaw_second = 0x1BF67716;
constexpr std::uint32_t k_lid_left = 0x728028E9;
constexpr std::uint32_t k_lid_right = 0xD80162FE;
constexpr std::uint32_t k_brow_left = 0xC69BF6FF;  // row 16
constexpr std::uint32_t k_brow_right = 0x2259CA4C; // row 19
constexpr std::uint32_t k_root = 0x11110001;
constexpr std::uint32_t k_head = 0x11110002;
constexpr std::uint32_t k_chin = 0x11110003; // a child of the jaw

class Facial : public quarn::testing::DrawablesTest {
protected:
    // ROOT, head, jaw (turned 30 degrees about X), chin under the jaw, both lids and brows
    // under the head; two parts.
    const SimSkeleton& face(std::uint32_t jaw_tag = k_jaw) {
        const std::vector<SimBone> bones = {
            {k_root, 0, 0, 0, -1, 2, 0},
            {k_head, 0, 0, 1.6f, 0, 2, 0},
            {jaw_tag, 0, 0.05f, 1.55f, 1, 0, 30},
            {k_chin, 0, 0.1f, 1.55f, 2, 2, 0},
            {k_lid_left, 0.03f, 0.08f, 1.65f, -1, 2, 0},
            {k_lid_right, -0.03f, 0.08f, 1.65f, -1, 2, 0},
            {k_brow_left, 0.03f, 0.09f, 1.68f, -1, 2, 0},
            {k_brow_right, -0.03f, 0.09f, 1.68f, -1, 2, 0},
        };
        const SimSkeleton& s = fixture.add_skeleton(bones, {4, 4});
        fixture.wear_skeleton(wearer.address, s.skeleton);
        return s;
    }
    BoneTransform record(const SimSkeleton& s, std::uint64_t r) const {
        return fixture.get<BoneTransform>(s.record(r));
    }
    BoneTransform local(const SimSkeleton& s, std::uint64_t bone) const { return record(s, bone); }
    BoneTransform model(const SimSkeleton& s, std::uint64_t bone) const {
        return record(s, s.bone_count + 1 + bone);
    }
    BoneTransform rest(const SimSkeleton& s, std::uint32_t bone) const {
        const SkeletonPoses poses = read_skeleton_poses(read_skeleton(s.skeleton).value());
        return pose_transform(poses.parts, bone).value();
    }
    FacialState on(FacialPose pose) const {
        FacialState state;
        state.enabled = 1;
        state.preset = static_cast<std::uint8_t>(FacialPreset::Custom);
        state.pose = pose;
        return state;
    }
};

void expect_near(const BoneTransform& got, const BoneTransform& want, float tolerance = 1e-5f) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got.rotation[i], want.rotation[i], tolerance) << "rotation " << i;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(got.translation[i], want.translation[i], tolerance) << "translation " << i;
        EXPECT_NEAR(got.scale[i], want.scale[i], tolerance) << "scale " << i;
    }
}

Quaternion turn_x(float radians) {
    return {std::sin(radians / 2), 0, 0, std::cos(radians / 2)};
}

} // namespace

TEST(FacialWords, ParseExpression) {
    const struct {
        const char* text;
        FacialPreset want;
    } rows[] = {
        {"Wink-Left", FacialPreset::WinkLeft},
        {"wink_left", FacialPreset::WinkLeft},
        {" WINK LEFT ", FacialPreset::WinkLeft},
        {"Happy", FacialPreset::Happy},
        {"furious", FacialPreset::Angry},
        {"Talking", FacialPreset::Talk},
        {"custom", FacialPreset::Custom},
        {"happy!", FacialPreset::Neutral},
        {"abcdefghijklmnopqrstuvwxyzabcd", FacialPreset::Neutral},
        {"", FacialPreset::Neutral},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_expression(row.text), row.want);
    }
    // Dropped characters do not count toward the 24 kept.
    EXPECT_EQ(parse_expression(std::string(30, '-') + "sad"), FacialPreset::Sad);
    EXPECT_EQ(parse_expression("h-a_p p y"), FacialPreset::Happy);
}

TEST(FacialPoses, SanitizedClampsEveryFieldAndDropsWhatIsNotFinite) {
    const struct {
        float intensity;
        float want;
    } rows[] = {{1.5f, 1.5f}, {-3, 0}, {k_nan, 1}, {k_inf, 1}, {3, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.intensity);
        FacialPose pose;
        pose.intensity = row.intensity;
        EXPECT_EQ(pose.sanitized().intensity, row.want);
    }
    FacialPose wild;
    wild.jaw = 2, wild.smile = -5, wild.brow = k_nan, wild.blink_l = -1, wild.blink_r = k_inf;
    wild.eye_yaw = 3, wild.eye_pitch = -k_inf, wild.cheek = 7, wild.pucker = -0.5f;
    wild.additive = 0;
    const FacialPose s = wild.sanitized();
    EXPECT_EQ(s.jaw, 1);
    EXPECT_EQ(s.smile, -1);
    EXPECT_EQ(s.brow, 0);
    EXPECT_EQ(s.blink_l, 0);
    EXPECT_EQ(s.blink_r, 0);
    EXPECT_EQ(s.eye_yaw, 1);
    EXPECT_EQ(s.eye_pitch, 0);
    EXPECT_EQ(s.cheek, 1);
    EXPECT_EQ(s.pucker, 0);
    EXPECT_EQ(s.additive, 0);
}

TEST(FacialPoses, ApplyPresetKeepsIntensityAndAdditive) {
    FacialState state;
    state.pose.jaw = 0.7f, state.pose.eye_yaw = -0.3f, state.pose.intensity = 1.7f;
    state.pose.additive = 0;
    const FacialPose before = state.pose;
    apply_facial_preset(state, 9);
    EXPECT_EQ(state.preset, 9);
    EXPECT_EQ(state.pose, before) << "custom keeps the sliders";

    apply_facial_preset(state, 1);
    FacialPose want = facial_preset_pose(1);
    want.intensity = 1.7f;
    want.additive = 0;
    EXPECT_EQ(state.preset, 1);
    EXPECT_EQ(state.pose, want);

    apply_facial_preset(state, 200);
    EXPECT_EQ(state.preset, 200);
    EXPECT_TRUE(state.pose.is_neutral());
    EXPECT_EQ(state.pose.intensity, 1.7f);
}

TEST(FacialPoses, TalkMovesWithTheClock) {
    FacialState state;
    apply_facial_preset(state, static_cast<std::uint8_t>(FacialPreset::Talk));
    const FacialPose at0 = facial_pose_at(state, 0);
    EXPECT_NEAR(at0.jaw, 0.4377f, 1e-4f);
    EXPECT_NEAR(at0.smile, 0.1f, 1e-6f);
    EXPECT_NEAR(at0.brow, 0.1045f, 1e-4f);
    EXPECT_NEAR(at0.pucker, 0.2373f, 1e-4f);
    EXPECT_EQ(facial_pose_at(state, k_nan), at0);
    EXPECT_NE(facial_pose_at(state, 0.5f).jaw, at0.jaw);
    // Another preset does not move.
    apply_facial_preset(state, static_cast<std::uint8_t>(FacialPreset::Happy));
    EXPECT_EQ(facial_pose_at(state, 0.5f), state.pose);
}

TEST_F(Facial, NeutralAndAdditiveOrOffOrGoneWritesNothing) {
    face();
    const SimDrawables::Snapshot before = fixture.snapshot();
    FacialPose zero = facial_preset_pose(1);
    zero.intensity = 0;
    FacialState state = on(zero);
    EXPECT_EQ(drive_facial(state, ped, 0), 0u);
    EXPECT_TRUE(state.face_records.empty());

    FacialState off = on(facial_preset_pose(1));
    off.enabled = 0;
    EXPECT_EQ(drive_facial(off, ped, 0), 0u);

    FacialState happy = on(facial_preset_pose(1));
    PedRef stale = ped;
    stale.entity.generation += 1;
    EXPECT_EQ(drive_facial(happy, stale, 0), 0u);
    fixture.wear_skeleton(wearer.address, 0);
    EXPECT_EQ(drive_facial(happy, ped, 0), 0u);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
}

TEST_F(Facial, NeutralNotAdditivePutsEveryFaceBoneBackToRest) {
    const SimSkeleton& s = face();
    // The game's animation moved the face bones.
    for (std::uint32_t bone : {2u, 4u, 5u, 6u, 7u}) {
        BoneTransform moved = local(s, bone);
        moved.rotation = {0.6f, 0, 0, 0.8f};
        moved.translation[1] += 0.5f;
        fixture.put(s.record(bone), moved);
    }
    FacialPose neutral;
    neutral.additive = 0;
    FacialState state = on(neutral);
    EXPECT_EQ(drive_facial(state, ped, 0), 5u);
    for (std::uint32_t bone : {2u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(bone);
        expect_near(local(s, bone), rest(s, bone));
    }
    // The model-space transforms follow, down to the chin.
    const SkeletonView view = read_skeleton(s.skeleton).value();
    const SkeletonPoses poses = read_skeleton_poses(view);
    BoneTransformCache cache(poses.bone_count);
    for (std::uint32_t bone = 0; bone < 8; ++bone) {
        SCOPED_TRACE(bone);
        expect_near(model(s, bone), bone_model_transform(poses, bone, cache).value());
    }
}

TEST_F(Facial, JawWorkedOutByHandAndTheChainRefreshedParentsFirst) {
    const SimSkeleton& s = face();
    FacialPose jaw;
    jaw.jaw = 1;
    jaw.additive = 1;
    FacialState state = on(jaw);
    const BoneTransform jaw_before = local(s, 2);
    const BoneTransform head_model = model(s, 1);
    const BoneTransform chin_local = local(s, 3);
    const BoneTransform lid_model = model(s, 4);
    EXPECT_EQ(drive_facial(state, ped, 0), 1u);

    // Additive: the jaw's own 30 degrees, then 0.42 rad more about X, 8 mm down.
    BoneTransform want = jaw_before;
    want.rotation = turn_x(30 * 3.14159265f / 180 + 0.42f);
    want.translation[2] -= 0.008f;
    expect_near(local(s, 2), want);
    // Model space by hand: the head stands unturned at (0, 0, 1.6); the jaw's local place is
    // (0, 0.05, -0.05) before the offset.
    BoneTransform jaw_model = want;
    jaw_model.translation = {0, 0.05f, 1.6f - 0.05f - 0.008f, want.translation[3]};
    expect_near(model(s, 2), jaw_model);
    // The chin hangs 0.05 along the jaw's turned Y: parents first, or it would follow the old jaw.
    const float angle = 30 * 3.14159265f / 180 + 0.42f;
    const float y = chin_local.translation[1], z = chin_local.translation[2];
    // The chin stands unturned in model space (its local undoes the jaw's 30 degrees): after the
    // pose, only the 0.42 rad are left.
    BoneTransform chin = jaw_model;
    chin.rotation = turn_x(0.42f);
    chin.translation = {0, jaw_model.translation[1] + y * std::cos(angle) - z * std::sin(angle),
                        jaw_model.translation[2] + y * std::sin(angle) + z * std::cos(angle),
                        chin_local.translation[3]};
    expect_near(model(s, 3), chin);
    // What the pose did not reach keeps its model transform.
    EXPECT_EQ(model(s, 1), head_model);
    EXPECT_EQ(model(s, 4), lid_model);
}

TEST_F(Facial, RowsReachingOneBoneCountItOnce) {
    const SimSkeleton& s = face(k_jaw_second);
    FacialPose jaw;
    jaw.jaw = 0.5f;
    jaw.additive = 0;
    FacialState state = on(jaw);
    // The jaw and the four lids and brows back to rest.
    EXPECT_EQ(drive_facial(state, ped, 0), 5u);
    ASSERT_EQ(state.face_records.size(), 1u);
    EXPECT_TRUE(state.face_records[0].found[0]);
    EXPECT_TRUE(state.face_records[0].found[1]);
    EXPECT_EQ(state.face_records[0].bone[0], 2);
    EXPECT_EQ(state.face_records[0].bone[1], 2);
    BoneTransform want = rest(s, 2);
    want.rotation = quat_normalize(quat_multiply(want.rotation, turn_x(0.21f)));
    want.translation[2] -= 0.004f;
    expect_near(local(s, 2), want);
}

TEST_F(Facial, BrowsDownMoveInwardAndUpOnlyRise) {
    const SimSkeleton& s = face();
    const struct {
        float brow;
        float left_x, right_x;
    } rows[] = {{-1, -0.004f, 0.004f}, {1, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.brow);
        FacialPose brow;
        brow.brow = row.brow;
        brow.additive = 0;
        FacialState state = on(brow);
        drive_facial(state, ped, 0);
        EXPECT_NEAR(local(s, 6).translation[0] - rest(s, 6).translation[0], row.left_x, 1e-6f);
        EXPECT_NEAR(local(s, 7).translation[0] - rest(s, 7).translation[0], row.right_x, 1e-6f);
        EXPECT_NEAR(local(s, 6).translation[2] - rest(s, 6).translation[2], 0.008f * row.brow,
                    1e-6f);
    }
}

TEST_F(Facial, ABoneArrayNotWritableWholeIsLeftAlone) {
    const SimSkeleton& s = face();
    FacialState state = on(facial_preset_pose(1));
    // The slot table behind the transforms on a read-only page.
    const std::uint64_t table = s.record_number(0);
    fixture.protect(table, 2 * s.bone_count, k_page_readonly);
    const SimDrawables::Snapshot before = fixture.snapshot();
    EXPECT_EQ(drive_facial(state, ped, 0), 0u);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    fixture.protect(table, 2 * s.bone_count, k_page_readwrite);
    EXPECT_GT(drive_facial(state, ped, 0), 0u);

    // An invalid slot (top bit set) or one past the transforms skips the bone.
    fixture.put<std::uint16_t>(s.record_number(2), 0x8002);
    fixture.put<std::uint16_t>(s.record_number(4), 8);
    FacialState again = on(facial_preset_pose(1));
    const BoneTransform jaw = local(s, 2);
    const std::uint64_t posed = drive_facial(again, ped, 0);
    EXPECT_EQ(local(s, 2), jaw);
    EXPECT_GT(posed, 0u);
}

TEST_F(Facial, TheThirtyThirdSkeletonDropsTheOldest) {
    FacialState state = on(facial_preset_pose(1));
    std::vector<std::uint64_t> skeletons;
    for (int i = 0; i < 33; ++i) {
        skeletons.push_back(face().skeleton);
        EXPECT_GT(drive_facial(state, ped, 0), 0u);
    }
    ASSERT_EQ(state.face_records.size(), 32u);
    EXPECT_EQ(state.face_records.front().skeleton, skeletons[1]);
    EXPECT_EQ(state.face_records.back().skeleton, skeletons[32]);
    fixture.wear_skeleton(wearer.address, skeletons[0]);
    EXPECT_GT(drive_facial(state, ped, 0), 0u);
    EXPECT_EQ(state.face_records.back().skeleton, skeletons[0]);
    EXPECT_EQ(state.face_records.front().skeleton, skeletons[2]);
}

TEST(FacialRefresh, DescendantsOnlyParentsFirstAndLoopsEnd) {
    // Bones: 0 root, 1 under 0, 2 under 1, 3 under 2; 4 a root past the third count; 5 and 6
    // a loop; 7 under a bone whose slot is invalid (6 has none).
    const std::int32_t parents[] = {-1, 0, 1, 2, -1, 6, 5, 8, -1};
    std::int32_t slots[] = {0, 1, 2, 3, 4, 5, 6, 7, -1};
    std::uint8_t marked[] = {0, 1, 0, 0, 1, 1, 0, 1, 0};
    const std::size_t n = 9;
    std::vector<BoneTransform> block(2 * n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        block[i].translation = {0, 0, 1, 0};
        block[i].rotation = turn_x(0.1f * static_cast<float>(i + 1));
    }
    block[n].translation = {5, 0, 0, 0};
    const std::vector<BoneTransform> original = block;
    const std::vector<std::uint32_t> order = refresh_model_space(block, parents, slots, marked, 4);
    // 1, 2 and 3 in chain order; 0 is above the marks; 4 is a root past the third count; the
    // loop's bones are 64 steps deep and compose on each other once each; 7's parent has no slot.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(block[n + 1 + 0], original[n + 1 + 0]);
    EXPECT_EQ(block[n + 1 + 4], original[n + 1 + 4]);
    EXPECT_EQ(block[n + 1 + 7], original[n + 1 + 7]);
    const BoneTransform m1 = compose_transforms(original[n + 1], original[1]);
    const BoneTransform m2 = compose_transforms(m1, original[2]);
    expect_near(block[n + 1 + 1], m1);
    expect_near(block[n + 1 + 2], m2);
    expect_near(block[n + 1 + 3], compose_transforms(m2, original[3]));
    // A marked root below the third count composes on the base transform.
    marked[0] = 1;
    block = original;
    EXPECT_EQ(refresh_model_space(block, parents, slots, marked, 4),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6}));
    expect_near(block[n + 1], compose_transforms(original[n], original[0]));
    expect_near(block[n + 2], compose_transforms(block[n + 1], original[1]));
}

TEST(FacialRefresh, OnePassOrderEqualsTheWalk) {
    // Skeletons of 300 bones: random parents (some forward, some loops, some out of range), a
    // 100-bone chain deeper than the cap, invalid slots and sparse marks.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::size_t bones = 300;
        std::vector<std::int32_t> parents(bones);
        std::vector<std::int32_t> slots(bones);
        std::vector<std::uint8_t> marked(bones);
        for (std::size_t b = 0; b < bones; ++b) {
            const std::uint32_t kind = next(10);
            if (b < 100 && round % 2 == 0) {
                parents[b] = static_cast<std::int32_t>(b) - 1; // the deep chain
            } else if (kind == 0) {
                parents[b] = -1;
            } else if (kind == 1) {
                parents[b] = static_cast<std::int32_t>(bones + next(5)); // past the count
            } else {
                parents[b] = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(bones)));
            }
            slots[b] = next(8) == 0 ? -1 : static_cast<std::int32_t>(b);
            marked[b] = next(12) == 0 ? 1 : 0;
        }
        const std::vector<std::uint32_t> walk = refresh_order_by_walk(parents, slots, marked);
        EXPECT_EQ(refresh_order(parents, slots, marked), walk);
        EXPECT_FALSE(walk.empty());
    }
}
