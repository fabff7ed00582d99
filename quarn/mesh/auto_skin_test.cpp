/*
 * Checks auto_skin on tiny meshes whose expected weights can be worked out by hand. Most cases put
 * probe vertices into a box of known size, run the function once and read single joints back
 * through weight_of, which hides the slot a joint landed in. The others cover meshes that must
 * stay untouched, flat meshes, the choice of height axis and NaN input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/mesh/auto_skin.hpp"

namespace quarn {
namespace {

enum : std::uint16_t { Pelvis = 0, Spine2 = 2, Spine3 = 3, Head = 4, LForearm = 6, RForearm = 8 };
enum : std::uint16_t { LFoot = 11, RFoot = 14 };

// A box 2 wide (x from -1 to 1) and 10 high on y, plus the probe vertices.
GlbMesh body_with(std::vector<std::array<float, 3>> probes) {
    GlbMesh m;
    // These two corners fix the box, so for a probe inside it h is y / 10 and m is x. Probes start
    // at vertex 2.
    m.positions = {{-1, 0, 0}, {1, 10, 0}};
    m.positions.insert(m.positions.end(), probes.begin(), probes.end());
    return m;
}

// The weight a vertex gives one joint (0 when the joint is not among its four).
float weight_of(const GlbMesh& m, std::size_t v, std::uint16_t joint) {
    for (int k = 0; k < 4; ++k) {
        if (m.joints[v][k] == joint && m.weights[v][k] > 0) {
            return m.weights[v][k];
        }
    }
    return 0.0f;
}

TEST(AutoSkin, SkinnedMeshIsLeftAlone) {
    GlbMesh m = body_with({});
    // One weighted vertex is enough to make the whole mesh count as skinned, although the second
    // has no weight.
    m.weights = {{0.25f, 0.25f, 0, 0}, {0, 0, 0, 0}};
    m.joints = {{3, 4, 0, 0}, {0, 0, 0, 0}};
    m.joint_names = {"mine"};
    const GlbMesh before = m;
    auto_skin(m);
    EXPECT_EQ(m.joint_names, before.joint_names);
    EXPECT_EQ(m.joints, before.joints);
    EXPECT_EQ(m.weights, before.weights);

    GlbMesh empty;
    empty.joint_names = {"kept"};
    auto_skin(empty);
    EXPECT_EQ(empty.joint_names, std::vector<std::string>{"kept"});
}

TEST(AutoSkin, UnskinnedMeshGetsTheFixedSkin) {
    GlbMesh m = body_with({{0, 5, 0}, {0.5f, 2, 0}, {-0.9f, 7, 0}});
    m.weights = {{0, 0, 0, 0}}; // shorter than the vertex list
    auto_skin(m);
    ASSERT_EQ(m.joint_names.size(), 15u);
    EXPECT_EQ(m.joint_names[0], "SKEL_Pelvis");
    EXPECT_EQ(m.joint_names[14], "SKEL_R_Foot");
    ASSERT_EQ(m.joint_parents.size(), 15u);
    for (const auto& parent : m.joint_parents) {
        EXPECT_FALSE(parent.has_value());
    }
    ASSERT_EQ(m.inverse_bind_matrices.size(), 15u);
    EXPECT_EQ(m.inverse_bind_matrices[7][0], 1.0f);
    EXPECT_EQ(m.inverse_bind_matrices[7][5], 1.0f);
    EXPECT_EQ(m.inverse_bind_matrices[7][12], 0.0f);
    ASSERT_EQ(m.weights.size(), m.positions.size());
    ASSERT_EQ(m.joints.size(), m.positions.size());
    for (std::size_t v = 0; v < m.positions.size(); ++v) {
        SCOPED_TRACE(v);
        const auto& w = m.weights[v];
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
        // Slots with zero weight still carry a joint index, so all four must be in range.
        for (const std::uint16_t j : m.joints[v]) {
            EXPECT_LT(j, 15u);
        }
    }
}

TEST(AutoSkin, BandsAtKnownHeights) {
    // h = 0 on the centre line; h = 0.72 far +x and on the centre line; h = 0.85 and above.
    GlbMesh m = body_with({{0, 0, 0}, {1, 7.2f, 0}, {0, 7.2f, 0}, {0, 9.5f, 0}, {-1, 7.2f, 0}});
    auto_skin(m);
    // At h = 0 the foot band gives 0.6, split into 0.3 and 0.3 at m = 0, which normalises to 0.5
    // each.
    EXPECT_FLOAT_EQ(weight_of(m, 2, LFoot), 0.5f);
    EXPECT_FLOAT_EQ(weight_of(m, 2, RFoot), 0.5f);
    EXPECT_EQ(m.joints[2][0], LFoot); // equal weights: the lower joint index first

    // At m = 1 both the arm share and the forearm share are 1, which takes the spine weights down
    // to about 0.
    EXPECT_NEAR(weight_of(m, 3, LForearm), 1.0f, 1e-5f);
    EXPECT_EQ(m.joints[3][0], LForearm);
    EXPECT_NEAR(weight_of(m, 6, RForearm), 1.0f, 1e-5f);

    // The raw weights are 2/3 for spine 2 and 1/2 for spine 3; divided by their sum of 7/6 they
    // become 4/7 and 3/7.
    EXPECT_NEAR(weight_of(m, 4, Spine2), 4.0f / 7.0f, 1e-5f);
    EXPECT_NEAR(weight_of(m, 4, Spine3), 3.0f / 7.0f, 1e-5f);

    // h = 0.95: head 1, nothing else in reach.
    EXPECT_FLOAT_EQ(weight_of(m, 5, Head), 1.0f);
}

TEST(AutoSkin, HeadTakesFullWeightFrom085) {
    // 8.5 / 10 rounds to the same float as 0.85f, so this probe sits exactly on the inclusive
    // threshold.
    GlbMesh m = body_with({{0, 8.5f, 0}});
    auto_skin(m);
    // Before normalising: head 1, spine 3 tri(0.85; 0.78, 0.12) = 5/12.
    EXPECT_NEAR(weight_of(m, 2, Head), 1.0f / (1.0f + 5.0f / 12.0f), 1e-5f);
    EXPECT_NEAR(weight_of(m, 2, Spine3), (5.0f / 12.0f) / (1.0f + 5.0f / 12.0f), 1e-5f);
}

TEST(AutoSkin, FlatMeshGoesToTheFeet) {
    GlbMesh m;
    m.positions = {{-1, 3, 0}, {1, 3, 0}, {0, 3, 1}};
    auto_skin(m);
    for (std::size_t v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        // Only the sum is the same for all three: x = -1 goes wholly to the right foot, x = 1 to
        // the left, and x = 0 is halved.
        EXPECT_NEAR(weight_of(m, v, LFoot) + weight_of(m, v, RFoot), 1.0f, 1e-6f);
    }
}

TEST(AutoSkin, ZUpUsesZForHeight) {
    GlbMesh m;
    m.positions = {{-1, 0, 0}, {1, 0, 10}, {0, 5, 9.5f}};
    m.y_up = false;
    auto_skin(m);
    EXPECT_FLOAT_EQ(weight_of(m, 2, Head), 1.0f);
    // A fresh mesh is needed, because the weights from the first run would make auto_skin return
    // at once.
    m = GlbMesh{};
    m.positions = {{-1, 0, 0}, {1, 0, 10}, {0, 5, 9.5f}};
    auto_skin(m); // y up: y spans 0 to 5 and the probe is at the top
    EXPECT_FLOAT_EQ(weight_of(m, 2, Head), 1.0f);
    EXPECT_FLOAT_EQ(weight_of(m, 1, LFoot) + weight_of(m, 1, RFoot), 1.0f);
}

TEST(AutoSkin, NanPositionGetsTheRestingWeights) {
    // The NaN x makes m, and with it the leg and spine weights, NaN. The sum is then NaN and the
    // fallback applies, while the box, and so vertex 0, is unaffected.
    GlbMesh m = body_with({{std::numeric_limits<float>::quiet_NaN(), 5, 0}});
    auto_skin(m);
    EXPECT_EQ(m.joints[2], (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(m.weights[2], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_NEAR(weight_of(m, 0, LFoot) + weight_of(m, 0, RFoot), 1.0f, 1e-6f);
}

} // namespace
} // namespace quarn
