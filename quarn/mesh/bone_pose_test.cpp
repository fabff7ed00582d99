#include "quarn/mesh/bone_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quarn;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
const float k_half_root2 = std::sqrt(0.5f);

BoneTransform at(float x, float y, float z) {
    BoneTransform t;
    t.translation = {x, y, z, 0};
    return t;
}

// One part of `count` bones from bone 0 with the given parents and poses.
SkeletonPoses one_part(std::vector<std::int16_t> parents, std::vector<BoneTransform> poses) {
    SkeletonPoses s;
    const auto count = static_cast<std::uint32_t>(poses.size());
    s.parts.push_back({0, count, std::move(parents), std::move(poses)});
    s.bone_count = count;
    return s;
}

void expect_near(const std::array<float, 4>& got, const std::array<float, 4>& want) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
    }
}

} // namespace

TEST(PoseMath, QuaternionProductRotateAndNormalise) {
    const Quaternion i = {1, 0, 0, 0}, j = {0, 1, 0, 0}, k = {0, 0, 1, 0};
    EXPECT_EQ(quat_multiply(i, j), k);
    EXPECT_EQ(quat_multiply(j, i), (Quaternion{0, 0, -1, 0}));
    EXPECT_EQ(quat_multiply(k, k), (Quaternion{0, 0, 0, -1}));
    EXPECT_EQ(quat_multiply(k_identity_rotation, j), j);
    // A quarter turn about Z takes X to Y and Y to -X.
    const Quaternion quarter_z = {0, 0, k_half_root2, k_half_root2};
    const std::array<float, 3> x = quat_rotate(quarter_z, {1, 0, 0});
    const std::array<float, 3> y = quat_rotate(quarter_z, {0, 1, 0});
    EXPECT_NEAR(x[0], 0, 1e-6f);
    EXPECT_NEAR(x[1], 1, 1e-6f);
    EXPECT_NEAR(y[0], -1, 1e-6f);
    EXPECT_NEAR(y[1], 0, 1e-6f);
    struct Row {
        const char* name;
        Quaternion in;
        Quaternion out;
    };
    const Row rows[] = {
        {"unit", {0, 0, 0, 1}, {0, 0, 0, 1}},
        {"length 2", {0, 2, 0, 0}, {0, 1, 0, 0}},
        {"squared length 4e-12", {2e-6f, 0, 0, 0}, {1, 0, 0, 0}},
        {"squared length 1e-12", {1e-6f, 0, 0, 0}, {0, 0, 0, 1}},
        {"zero", {0, 0, 0, 0}, {0, 0, 0, 1}},
        {"not a number", {k_nan, 0, 0, 1}, {0, 0, 0, 1}},
        {"infinite", {k_inf, 0, 0, 1}, {0, 0, 0, 1}},
        {"squares overflow", {3e19f, 3e19f, 0, 0}, {0, 0, 0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_near(quat_normalize(row.in), row.out);
    }
}

TEST(PoseMath, PoseTransformKeepsOnlySoundPoses) {
    struct Row {
        const char* name;
        BoneTransform stored;
        std::optional<BoneTransform> expected;
    };
    BoneTransform turned = at(1, 2, 3);
    turned.rotation = {0, 0, 1.125f, 0}; // |q|^2 = 1.265625: normalised
    turned.translation[3] = 7;           // fourth values become 0
    turned.scale = {2, 3, 4, 9};
    BoneTransform turned_out = at(1, 2, 3);
    turned_out.rotation = {0, 0, 1, 0};
    turned_out.scale = {2, 3, 4, 0};
    BoneTransform flat = at(1, 2, 3);
    flat.scale = {0, 1, 1, 0};
    BoneTransform tiny = at(1, 2, 3);
    tiny.scale = {1, 0.0001f, 1, 0};
    BoneTransform nan_scale = at(1, 2, 3);
    nan_scale.scale = {1, 1, k_nan, 0};
    BoneTransform long_q = at(1, 2, 3);
    long_q.rotation = {1, 0, 0, 1}; // |q|^2 = 2
    BoneTransform short_q = at(1, 2, 3);
    short_q.rotation = {0.7f, 0, 0, 0}; // |q|^2 = 0.49
    BoneTransform nan_q = at(1, 2, 3);
    nan_q.rotation = {0, 0, k_nan, 1};
    BoneTransform far = at(1, k_inf, 3);
    BoneTransform nan_fourth = at(1, 2, 3);
    nan_fourth.translation[3] = k_nan; // not a position component: kept out of the test
    const Row rows[] = {
        {"sound", at(1, 2, 3), at(1, 2, 3)},
        {"normalised, fourth values dropped", turned, turned_out},
        {"scale (0, 1, 1)", flat, at(1, 2, 3)},
        {"scale component 0.0001", tiny, at(1, 2, 3)},
        {"scale not a number", nan_scale, at(1, 2, 3)},
        {"fourth translation value not a number", nan_fourth, at(1, 2, 3)},
        {"|q|^2 = 2", long_q, std::nullopt},
        {"|q|^2 = 0.49", short_q, std::nullopt},
        {"rotation not a number", nan_q, std::nullopt},
        {"translation infinite", far, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SkeletonPoses s = one_part({-1}, {row.stored});
        EXPECT_EQ(pose_transform(s.parts, 0), row.expected);
    }
}

TEST(PoseMath, PoseTransformFindsTheBonesPart) {
    SkeletonPoses s;
    s.parts.push_back({0, 2, {-1, 0}, {at(1, 0, 0), at(2, 0, 0)}});
    s.parts.push_back({2, 2, {-1, 0}, {}});               // no poses
    s.parts.push_back({4, 3, {-1, 0, 0}, {at(5, 0, 0)}}); // poses shorter than the part
    s.parts.push_back({7, 1, {}, {at(8, 0, 0)}});         // no parents: poses still count
    s.parts.push_back({7, 1, {}, {at(9, 0, 0)}});         // the first part holding 7 wins
    s.bone_count = 8;
    EXPECT_EQ(pose_transform(s.parts, 1), at(2, 0, 0));
    EXPECT_EQ(pose_transform(s.parts, 2), std::nullopt);
    EXPECT_EQ(pose_transform(s.parts, 4), std::nullopt);
    EXPECT_EQ(pose_transform(s.parts, 7), at(8, 0, 0));
    EXPECT_EQ(pose_transform(s.parts, 8), std::nullopt);
    EXPECT_EQ(pose_transform(s.parts, 0xFFFFFFFF), std::nullopt);
}

TEST(PoseMath, ComposePlacesTheChildInTheParentsParentSpace) {
    // Parent turned 90 degrees about Z at (1, 0, 0) with scale 2: a child at (1, 0, 0) lands at
    // (1, 2, 0).
    BoneTransform parent = at(1, 0, 0);
    parent.rotation = {0, 0, k_half_root2, k_half_root2};
    parent.scale = {2, 2, 2, 0};
    BoneTransform child = at(1, 0, 0);
    child.translation[3] = 5;
    child.scale = {1, 0.5f, 3, 6};
    const BoneTransform placed = compose_transforms(parent, child);
    expect_near(placed.translation, {1, 2, 0, 5});
    expect_near(placed.rotation, parent.rotation);
    EXPECT_EQ(placed.scale, (std::array<float, 4>{2, 1, 6, 6}));
    // Two quarter turns make a half turn; scale applies per axis before the turn.
    BoneTransform second = at(0, 3, 0);
    second.rotation = parent.rotation;
    const BoneTransform twice = compose_transforms(parent, second);
    expect_near(twice.rotation, {0, 0, 1, 0});
    expect_near(twice.translation, {1 - 6, 0, 0, 0});
    // A product that cancels to nothing gives the identity rather than NaN.
    BoneTransform zero = at(0, 0, 0);
    zero.rotation = {0, 0, 0, 0};
    EXPECT_EQ(compose_transforms(zero, zero).rotation, k_identity_rotation);
}

TEST(PoseMath, ModelTransformWalksTheParents) {
    BoneTransform turned = at(1, 0, 0);
    turned.rotation = {0, 0, k_half_root2, k_half_root2};
    turned.scale = {2, 2, 2, 0};
    // 0 root, 1 under 0, 2 under 1, 3 names itself, 4 names a bone past the count, 5 under a
    // bone that cannot be posed (6), 7 and 8 under each other.
    BoneTransform broken = at(0, 0, 0);
    broken.rotation = {0, 0, 0, 0};
    const SkeletonPoses s = one_part({-1, 0, 1, 3, 40, 6, -1, 8, 7},
                                     {turned, at(1, 0, 0), at(0, 1, 0), at(3, 0, 0), at(4, 0, 0),
                                      at(5, 0, 0), broken, at(7, 0, 0), at(8, 0, 0)});
    BoneTransformCache cache(s.bone_count);
    const std::optional<BoneTransform> two = bone_model_transform(s, 2, cache);
    ASSERT_TRUE(two);
    // Bone 1 sits at (1, 2, 0) turned a quarter; bone 2's (0, 1, 0), scaled by 2, points to -x.
    expect_near(two->translation, {-1, 2, 0, 0});
    ASSERT_TRUE(cache.at(1));
    expect_near(cache.at(1)->translation, {1, 2, 0, 0});
    EXPECT_EQ(bone_model_transform(s, 3, cache), at(3, 0, 0));
    EXPECT_EQ(bone_model_transform(s, 4, cache), at(4, 0, 0));
    EXPECT_EQ(bone_model_transform(s, 5, cache), std::nullopt);
    EXPECT_EQ(bone_model_transform(s, 7, cache), std::nullopt);
    EXPECT_EQ(bone_model_transform(s, 9, cache), std::nullopt);
    BoneTransformCache small(2);
    EXPECT_EQ(bone_model_transform(s, 2, small), std::nullopt); // a bone past the cache's size
    // A cached entry comes back unchanged, whatever the skeleton says now.
    cache.at(1) = at(100, 0, 0);
    cache.at(2).reset();
    EXPECT_EQ(bone_model_transform(s, 2, cache), compose_transforms(at(100, 0, 0), at(0, 1, 0)));
}

TEST(PoseMath, ChainsOfMoreThan64ParentsHaveNoModelTransform) {
    std::vector<std::int16_t> parents = {-1};
    std::vector<BoneTransform> poses = {at(0, 0, 0)};
    for (std::int16_t i = 1; i <= 70; ++i) {
        parents.push_back(static_cast<std::int16_t>(i - 1));
        poses.push_back(at(0, 0, 1));
    }
    const SkeletonPoses s = one_part(parents, poses);
    struct Row {
        std::uint32_t bone;
        bool posed;
    };
    for (const Row row : {Row{63, true}, Row{64, true}, Row{65, false}, Row{70, false}}) {
        SCOPED_TRACE(row.bone);
        BoneTransformCache cache(s.bone_count);
        const std::optional<BoneTransform> t = bone_model_transform(s, row.bone, cache);
        ASSERT_EQ(t.has_value(), row.posed);
        if (row.posed) {
            EXPECT_EQ(t->translation[2], static_cast<float>(row.bone));
        }
    }
    // Asked from the root down, each bone finds its parent in the cache.
    BoneTransformCache cache(s.bone_count);
    for (std::uint32_t b = 0; b <= 70; ++b) {
        ASSERT_TRUE(bone_model_transform(s, b, cache)) << b;
    }
}
