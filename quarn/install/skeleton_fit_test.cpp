/*
 * Follows a rig from its joints to the game skeleton: joints are bound to bones by name, the exact
 * bindings become samples, the samples yield a fit, and the fit moves positions and normals. Pure
 * arithmetic is checked on small hand-made points whose answers can be worked out on paper, while
 * whatever reads a skeleton or drawable runs on the fixture's simulated memory. Host bone matching
 * is checked through its costs and the slots it picks, and the message text through a writer and a
 * reader thread. Tests that damage the simulated memory first make their valid reads, since later
 * reads in the same test see the damage.
 */
#include "quarn/install/skeleton_fit.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "quarn/game/drawables_test_support.hpp"
#include "quarn/install/bone_match.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/mesh/glb_mesh.hpp"

using quarn::BoneParent;
using quarn::BonePosition;
using quarn::FitPoint;
using quarn::FitSample;
using Fit = quarn::SkeletonFit;

namespace {

// The suite's fixture: a ped wearing the simulated drawables, for the parts that read its
// skeleton.
class SkeletonFit : public quarn::testing::DrawablesTest {};

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// Pairs each source with its image under a known map, so a test can ask the fit for that map back.
// `target` is a plain function pointer: a lambda passed here must capture nothing.
std::vector<FitSample> samples_onto(const std::vector<FitPoint>& sources,
                                    FitPoint (*target)(const FitPoint&)) {
    std::vector<FitSample> out;
    for (const FitPoint& s : sources) {
        out.push_back({s, target(s)});
    }
    return out;
}

// The origin and one point on each axis. Samples are paired by index, so a wrong axis or sign
// misplaces at least one point, and a single candidate of the 48 fits exactly. A flat or straight
// set would leave some signs undecided.
const std::vector<FitPoint> k_corners = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};

// The tolerance is absolute and holds for each component alone, not for the distance between the
// points.
void expect_near3(const FitPoint& got, const FitPoint& want, float tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
    }
}

} // namespace

TEST_F(SkeletonFit, FindsAMirroredCentimetreRig) {
    const Fit fit = quarn::fit_skeleton(samples_onto(k_corners, [](const FitPoint& p) {
        return FitPoint{1 + 0.01f * p[0], 2 - 0.01f * p[1], 3 + 0.01f * p[2]};
    }));
    ASSERT_EQ(fit.found, 1);
    EXPECT_EQ(fit.permutation, (std::array<std::uint64_t, 3>{0, 1, 2}));
    EXPECT_EQ(fit.signs, (std::array<float, 3>{1, -1, 1}));
    EXPECT_NEAR(fit.scale, 0.01f, 1e-7f);
    expect_near3(fit.translation, {1, 2, 3}, 1e-5f);
    EXPECT_LT(fit.mean_error, 1e-5f);
    // The identity permutation has parity +1 and the signs multiply to -1, so the product is
    // negative.
    EXPECT_TRUE(quarn::fit_mirrors(fit));
    // Each axis adds or takes 50 * 0.01 = 0.5: 1 + 0.5, 2 - 0.5, 3 + 0.5. The direction turned
    // below gets the sign flip alone, without the scale or the translation.
    expect_near3(quarn::apply_fit(fit, {50, 50, 50}), {1.5f, 1.5f, 3.5f}, 1e-5f);
    EXPECT_EQ(quarn::rotate_by_fit(fit, {1, 2, 3}), (FitPoint{1, -2, 3}));
}

TEST_F(SkeletonFit, FindsTurnedAxes) {
    const Fit fit = quarn::fit_skeleton(samples_onto(k_corners, [](const FitPoint& p) {
        return FitPoint{0.01f * p[2], 0.01f * p[0], 0.01f * p[1]};
    }));
    ASSERT_EQ(fit.found, 1);
    // Entry i names the source axis that feeds component i, not where axis i goes. Target x is
    // read from source z, so 2 comes first; the inverse reading would give {1, 2, 0}.
    EXPECT_EQ(fit.permutation, (std::array<std::uint64_t, 3>{2, 0, 1}));
    EXPECT_EQ(fit.signs, (std::array<float, 3>{1, 1, 1}));
    EXPECT_FALSE(quarn::fit_mirrors(fit)); // a turn of the axes, no mirror
    EXPECT_EQ(quarn::rotate_by_fit(fit, {1, 2, 3}), (FitPoint{3, 1, 2}));
}

TEST_F(SkeletonFit, SampleSetsThatDoNotFit) {
    const FitSample one{{1, 2, 3}, {1, 2, 3}};
    struct Row {
        const char* name;
        std::vector<FitSample> samples;
        bool found;
        float scale;
    };
    // Samples on a line still give a scale; candidates that differ only in y and z tie there,
    // which is why signs and permutation go unchecked. Identical samples have no spread to derive
    // a scale from. A NaN source enters the centroid and with it the scale of every candidate, so
    // none is usable. `scale` is not read in rows that are not found.
    const Row rows[] = {
        {"three on a line",
         {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{2, 0, 0}, {2, 0, 0}}},
         true,
         1},
        {"three identical", {one, one, one}, false, 0},
        {"two", {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}}, false, 0},
        {"target not finite",
         {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 0, k_nan}}, {{0, 1, 0}, {0, 1, 0}}},
         false,
         0},
        {"source not finite",
         {{{0, 0, 0}, {0, 0, 0}}, {{k_nan, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}},
         false,
         0},
        {"pointing back", // any sign triple fits a mirrored point set; the scale is positive
         {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}, {{0, 1, 0}, {0, -1, 0}}},
         true,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Fit fit = quarn::fit_skeleton(row.samples);
        EXPECT_EQ(fit.found, row.found ? 1 : 0);
        if (row.found) {
            EXPECT_NEAR(fit.scale, row.scale, 1e-6f);
            EXPECT_LT(fit.mean_error, 1e-6f);
        }
    }
}

TEST_F(SkeletonFit, ScaleThresholdsJustInsideAndOutside) {
    // Samples on the x axis: only candidates that keep x first and unflipped scale at all, and
    // they all scale alike, so the scale bounds alone decide whether a fit is found.
    struct Row {
        double scale;
        bool found;
    };
    // Each factor stands at least 1e-4 off its bound, far more than the relative rounding of a
    // float (about 6e-8), so rounding the targets cannot move a row to the other side.
    const Row rows[] = {
        {quarn::k_fit_scale_min * 1.001, true},
        {quarn::k_fit_scale_min * 0.999, false},
        {quarn::k_fit_scale_max * 0.9999, true},
        {quarn::k_fit_scale_max * 1.0001, false},
        {1e5 * 1.5, false},
        {1e-7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        std::vector<FitSample> samples;
        for (const float x : {0.0f, 100.0f, 200.0f}) {
            samples.push_back({{x, 0, 0}, {static_cast<float>(x * row.scale), 0, 0}});
        }
        const Fit fit = quarn::fit_skeleton(samples);
        EXPECT_EQ(fit.found, row.found ? 1 : 0);
        if (row.found) {
            // Compared as a ratio because the scales run from 1e-6 to 1e5: an absolute tolerance
            // of 1e-5 would pass anything at the small end.
            EXPECT_NEAR(fit.scale / row.scale, 1.0, 1e-5);
            // Only the first axis is settled. y and z are zero in every sample, so nothing can be
            // expected of the other two entries.
            EXPECT_EQ(fit.permutation[0], 0u);
            EXPECT_EQ(fit.signs[0], 1.0f);
        }
    }
}

TEST_F(SkeletonFit, FittedPositionsSwapAxesAndCountWhatIsNotFinite) {
    Fit fit;
    fit.found = 1;
    fit.scale = 2;
    fit.translation = {1, 0, 0};
    fit.signs = {1, 1, -1};
    // One point per outcome: fitted, rejected as input, finite but overflowing once scaled by 2,
    // and fitted again.
    const std::vector<FitPoint> positions = {{1, 2, 3}, {k_nan, 0, 0}, {3e38f, 0, 0}, {-1, 0, 1}};
    const quarn::FittedPositions out = quarn::fit_positions(fit, positions);
    ASSERT_EQ(out.positions.size(), 4u);
    EXPECT_EQ(out.positions[0], (FitPoint{-6, 4, 3})); // (3, 4, -6) as (z, y, x)
    EXPECT_EQ(out.positions[1], (FitPoint{0, 0, 0}));
    EXPECT_EQ(out.positions[2], (FitPoint{0, 0, 0})); // 6e38 overflows: not finite
    // (-1, 0, 1) becomes (2 * -1 + 1, 0, -2 * 1) = (-1, 0, -2), then its ends are exchanged.
    EXPECT_EQ(out.positions[3], (FitPoint{-2, 0, -1}));
    EXPECT_EQ(out.non_finite_inputs, 1u);
    EXPECT_EQ(out.non_finite_outputs, 1u);
    EXPECT_EQ(out.raw_min, (FitPoint{-1, 0, 0}));
    // The overflowing point is a finite input, so it widens the raw bounds although its output is
    // dropped.
    EXPECT_EQ(out.raw_max, (FitPoint{3e38f, 2, 3}));
    EXPECT_EQ(out.fitted_min, (FitPoint{-6, 0, -1}));
    // The -2 shows that the replaced points stay out of the bounds: a counted (0, 0, 0) would
    // raise the first maximum to 0.
    EXPECT_EQ(out.fitted_max, (FitPoint{-2, 4, 3}));

    quarn::GlbMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}};
    mesh.normals = {{1, 0, 0}};
    // One normal for two vertices: the lone normal is not used even for the first vertex.
    EXPECT_EQ(quarn::fit_normals(fit, mesh), (std::vector<FitPoint>{{0, 1, 0}, {0, 1, 0}}));
    mesh.normals.push_back({0, 0, 1});
    // Normals stay in (x, y, z) order, unlike the fitted positions, and take neither the scale of
    // 2 nor the translation.
    EXPECT_EQ(quarn::fit_normals(fit, mesh), (std::vector<FitPoint>{{1, 0, 0}, {0, 0, -1}}));
}

TEST_F(SkeletonFit, BindPositionsAndSamples) {
    std::array<float, 16> inverse{};
    inverse[0] = inverse[5] = inverse[10] = inverse[15] = 1;
    // The translation sits in elements 12 to 14. With no rotation, inverting it just negates it,
    // so the joint is at (1, 2, 3).
    inverse[12] = -1;
    inverse[13] = -2;
    inverse[14] = -3;
    const std::vector<FitPoint> binds =
        quarn::joint_bind_positions(std::vector<std::array<float, 16>>{inverse});
    ASSERT_EQ(binds.size(), 1u);
    expect_near3(binds[0], {1, 2, 3}, 1e-6f);

    const std::vector<BonePosition> bones = {{1, {4, 5, 6}}, {0, {7, 8, 9}}};
    EXPECT_EQ(quarn::fit_sample(binds, bones, 0, true, 0), (FitSample{binds[0], {4, 5, 6}}));
    EXPECT_FALSE(quarn::fit_sample(binds, bones, 0, true, 1)); // position not known
    EXPECT_FALSE(quarn::fit_sample(binds, bones, 0, true, 2)); // beyond the bones
    // The bone index is signed, so a negative one has to be refused before it is used as an
    // unsigned index.
    EXPECT_FALSE(quarn::fit_sample(binds, bones, 0, true, -1));
    EXPECT_FALSE(quarn::fit_sample(binds, bones, 0, false, 0));
    EXPECT_FALSE(quarn::fit_sample(binds, bones, 1, true, 0)); // beyond the binds
}

// ---- Host bone matching ---------------------------------------------------------------------

namespace {

// A chain 0 (0,0,1) - 1 (0,0,1.2) - 2 (0.2,0,1.4) - 3 (0.45,0,1.4) - 4 (0.7,0,1.4), and bone 5
// (-0.1,0,0.9) under 0.
const std::vector<BoneParent> k_parents = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}};
const std::vector<BonePosition> k_positions = {{1, {0, 0, 1}},       {1, {0, 0, 1.2f}},
                                               {1, {0.2f, 0, 1.4f}}, {1, {0.45f, 0, 1.4f}},
                                               {1, {0.7f, 0, 1.4f}}, {1, {-0.1f, 0, 0.9f}}};

// Only the parents are fixed here; a caller may blank or move positions to isolate one term of the
// cost.
float cost_of(std::vector<quarn::PaletteBone> palette, quarn::SourceJoint joint,
              std::vector<BonePosition> positions = k_positions) {
    const quarn::SourceJoint joints[1] = {joint};
    return quarn::bone_match_cost(palette, joints, k_parents, positions).total;
}

} // namespace

TEST_F(SkeletonFit, BoneMatchCosts) {
    const std::vector<quarn::PaletteBone> palette = {{true, 3}};
    struct Row {
        const char* name;
        quarn::SourceJoint joint;
        float cost;
    };
    // Above the palette bone the figures are hops plus four times the distance: 1 + 4 * 0.25 = 2,
    // and 3 + 4 * 0.602 = 5.408. On another branch they are 100 plus ten times the distance: 100 +
    // 10 * 0.7433 = 107.433. The joint below is just as far away as the one a hop above, yet costs
    // 12 instead of 2, so direction matters.
    const Row rows[] = {
        {"below the palette bone (its ancestor)", {true, 4}, 12.0f},
        {"above it, one hop", {true, 2}, 2.0f},
        {"above it, three hops", {true, 0}, 5.408f},
        {"another branch", {true, 5}, 107.433f},
        {"the palette bone itself", {true, 3}, 0},
        {"no bone", {false, 0}, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(cost_of(palette, row.joint), row.cost, 1e-3f);
    }
    // A palette without a usable bone costs the same as an empty one.
    EXPECT_EQ(cost_of({{false, 3}}, {true, 4}), 1000);
    EXPECT_EQ(cost_of({}, {true, 4}), 1000);
    // Positions missing: 4 for a related bone, 110 for an unrelated one.
    std::vector<BonePosition> unknown = k_positions;
    unknown[3].known = 0;
    // One hop plus the 4 that stands in for the distance term. The unrelated bone below gets 100
    // plus 10 in the same way.
    EXPECT_NEAR(cost_of(palette, {true, 2}, unknown), 5.0f, 1e-6f);
    EXPECT_NEAR(cost_of(palette, {true, 5}, unknown), 110.0f, 1e-6f);
    // Both at one place: no distance term.
    std::vector<BonePosition> same = k_positions;
    same[2].position = same[3].position;
    EXPECT_NEAR(cost_of(palette, {true, 2}, same), 1.0f, 1e-6f);
}

TEST_F(SkeletonFit, BoneMatchPicksTheCheapestFirstSlot) {
    const std::vector<quarn::PaletteBone> palette = {{false, 0}, {true, 5}, {true, 3}, {true, 3}};
    const quarn::SourceJoint joints[] = {{true, 3}, {true, 4}, {false, 0}, {true, 5}};
    const quarn::PaletteMatch match =
        quarn::bone_match_cost(palette, joints, k_parents, k_positions);
    // Joint bone 3 matches slots 2 and 3 at cost 0 and takes the earlier. The joint without a bone
    // gets slot 0 although that slot is unusable, and still adds its 50 to the total.
    EXPECT_EQ(match.slots, (std::vector<std::uint16_t>{2, 2, 0, 1}));
    EXPECT_NEAR(match.total, 0 + 12 + 50 + 0, 1e-4f);
    // A parent loop ends the walk after 64 hops: the bones count as unrelated.
    const std::vector<BoneParent> loop = {{1, 1}, {1, 0}, {0, 0}};
    // No position is known, so the expected cost is the plain 100 + 10, with no distance to round.
    const std::vector<BonePosition> unknown(3);
    const quarn::SourceJoint far[1] = {{true, 2}};
    const quarn::PaletteBone zero[1] = {{true, 0}};
    EXPECT_EQ(quarn::bone_match_cost(zero, far, loop, unknown).total, 110);
}

// ---- The fixture's skeleton -------------------------------------------------------------------

namespace {

std::array<float, 16> translation(const FitPoint& p) {
    std::array<float, 16> m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = -p[0];
    m[13] = -p[1];
    m[14] = -p[2];
    return m; // an inverse bind matrix of a joint at p
}

} // namespace

TEST_F(SkeletonFit, BoneListsOfTheSkeleton) {
    const std::vector<BoneParent> parents = quarn::skeleton_bone_parents(r().skeleton);
    ASSERT_EQ(parents.size(), 12u);
    for (std::uint32_t b = 0; b < 12; ++b) {
        SCOPED_TRACE(b);
        // Bones 1 to 7 form one chain, each under the bone before it; bone 0 and bones 8 to 11
        // have no parent.
        const BoneParent want = b >= 1 && b <= 7 ? BoneParent{1, b - 1} : BoneParent{0, 0};
        EXPECT_EQ(parents[b], want);
    }
    const std::vector<BonePosition> positions = quarn::skeleton_bone_positions(r().skeleton);
    ASSERT_EQ(positions.size(), 12u);
    EXPECT_EQ(positions[7].known, 1u);
    expect_near3(positions[7].position, {0.02f, 0.05f, 1.62f}, 1e-5f);
    expect_near3(positions[10].position, {0.1f, 0, 0.92f}, 1e-5f);
    // A part whose parent array is gone: its bones have no parent, the others keep theirs.
    put<std::uint64_t>(r().skeleton_parts[0] + 0x40, 0);
    EXPECT_EQ(quarn::skeleton_bone_parents(r().skeleton)[3], (BoneParent{0, 0}));
    EXPECT_TRUE(quarn::skeleton_bone_parents(0).empty());
    EXPECT_TRUE(quarn::skeleton_bone_positions(r().draw_object).empty());
}

TEST_F(SkeletonFit, DrawableModelAndGeometry) {
    EXPECT_EQ(quarn::drawable_model(r().drawables[1]), r().models[1]);
    EXPECT_EQ(quarn::drawable_geometry(r().drawables[1]), geometry(2).geometry);
    // Written after the valid lookups above, which go through this drawable's intact chain; a
    // freed pointer on the way must end in 0, not in a read through it.
    put<std::uint64_t>(r().lods[1], fixture.bad_pointer(quarn::sim::BadPointer::Freed, 0));
    EXPECT_EQ(quarn::drawable_model(r().drawables[1]), 0u);
    EXPECT_EQ(quarn::drawable_geometry(r().drawables[1] + 2), 0u);
}

TEST_F(SkeletonFit, JointsResolveToTheirOwnAncestorsOrTheFallback) {
    quarn::GlbMesh mesh;
    mesh.joint_names = {"Hips",
                        "Spine",
                        "Head",
                        "mixamorig:LeftArm",
                        "mixamorig:LeftHand",
                        "Tail",
                        "Loose",
                        "mixamorig:RightHand",
                        "LoopA",
                        "LoopB"};
    // Joints 8 and 9 are each other's parent, so a walk up from either meets no root and has to be
    // ended by the resolver.
    mesh.joint_parents = {std::nullopt, 0, 1, 1, 3, 0, std::nullopt, std::nullopt, 9, 8};
    const std::vector<FitPoint> binds = {{0, 0, 0.95f},     {0, 0, 1.05f},    {0.02f, 0.05f, 1.62f},
                                         {0.18f, 0, 1.42f}, {0.5f, 0, 1.4f},  {0, -0.1f, 0.9f},
                                         {0.05f, 0, 1.65f}, {-0.5f, 0, 1.4f}, {0, 0, 0.96f},
                                         {0, 0, 0.96f}};
    for (const FitPoint& b : binds) {
        mesh.inverse_bind_matrices.push_back(translation(b));
    }
    const quarn::JointBones joints = quarn::resolve_joint_bones(mesh, r().skeleton);
    struct Want {
        std::uint32_t tag;
        bool exact;
    };
    // The right hand shows that the fallback is not the nearest joint: at (-0.5, 0, 1.4) it is
    // closer to the head (about 0.57) than to the hips (about 0.67), yet it goes to the pelvis.
    const Want want[] = {{quarn::k_skel_pelvis, true},      {quarn::k_skel_spine0, true},
                         {quarn::k_skel_head, true},        {quarn::k_skel_l_upperarm, true},
                         {quarn::k_skel_l_upperarm, false}, // the hand's ancestor
                         {quarn::k_skel_pelvis, false},     // unrecognised, under the hips
                         {quarn::k_skel_head, false},       // nearest recognised in the bind pose
                         {quarn::k_skel_pelvis, false},     // own bone missing: the fallback
                         {quarn::k_skel_pelvis, false},     {quarn::k_skel_pelvis, false}};
    ASSERT_EQ(joints.bones.size(), std::size(want));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(mesh.joint_names[k]);
        EXPECT_EQ(joints.bones[k].flag, 1u);
        EXPECT_EQ(joints.bones[k].tag, want[k].tag) << quarn::bone_text(joints.bones[k].tag);
        EXPECT_EQ(joints.exact[k] != 0, want[k].exact);
    }
    bool logged = false;
    for (const std::string& line : log_texts()) {
        logged = logged || line.starts_with("native_mesh: rig 10 joints");
    }
    EXPECT_TRUE(logged);

    // The exact joints sample the skeleton, and the samples fit it as they stand.
    const std::vector<FitPoint> bind_positions =
        quarn::joint_bind_positions(mesh.inverse_bind_matrices);
    // Only the four exact joints may become samples. The left hand is bound to the upper arm but
    // sits at x = 0.5 instead of 0.18, and such a pair would pull the fit off.
    const std::vector<FitSample> samples = quarn::collect_fit_samples(
        joints, bind_positions, quarn::skeleton_bone_positions(r().skeleton), r().skeleton);
    ASSERT_EQ(samples.size(), 4u);
    const Fit fit = quarn::fit_skeleton(samples);
    ASSERT_EQ(fit.found, 1);
    EXPECT_EQ(fit.permutation, (std::array<std::uint64_t, 3>{0, 1, 2}));
    EXPECT_EQ(fit.signs, (std::array<float, 3>{1, 1, 1}));
    EXPECT_NEAR(fit.scale, 1, 1e-4f);
    EXPECT_LT(fit.mean_error, 1e-4f);

    // Nothing the skeleton has: nothing bound.
    quarn::GlbMesh strange;
    // Only names are filled in, without parents or matrices. No joint here finds a bone, so there
    // is nothing to fall back on either.
    strange.joint_names = {"mixamorig:RightHand", "x"};
    const quarn::JointBones none = quarn::resolve_joint_bones(strange, r().skeleton);
    EXPECT_EQ(none.bones[0].flag, 0u);
    EXPECT_EQ(none.bones[1].flag, 0u);
}

TEST_F(SkeletonFit, PaletteResolvedOnce) {
    // The unknown tag keeps its place as an unusable entry, so a palette index still equals the
    // slot number.
    const std::uint32_t tags[] = {quarn::k_skel_head, 0x12345678, quarn::k_skel_root};
    const std::vector<quarn::PaletteBone> palette = quarn::resolve_palette(r().skeleton, tags);
    ASSERT_EQ(palette.size(), 3u);
    EXPECT_TRUE(palette[0].usable);
    EXPECT_EQ(palette[0].bone, 7u);
    EXPECT_FALSE(palette[1].usable);
    EXPECT_EQ(palette[2].bone, 0u);
    // The same answer as resolving inside the cost.
    const quarn::SourceJoint joints[] = {{true, 6}, {true, 1}};
    const std::vector<BoneParent> parents = quarn::skeleton_bone_parents(r().skeleton);
    const std::vector<BonePosition> positions = quarn::skeleton_bone_positions(r().skeleton);
    const quarn::PaletteMatch once = quarn::bone_match_cost(palette, joints, parents, positions);
    const quarn::PaletteMatch inside =
        quarn::bone_match_cost(r().skeleton, tags, joints, parents, positions);
    EXPECT_EQ(once.slots, inside.slots);
    EXPECT_EQ(once.total, inside.total);
    // Neck0 and the pelvis lie below the head (a descendant) and above the root: the head wins.
    EXPECT_EQ(once.slots, (std::vector<std::uint16_t>{0, 0}));
}

// ---- The installers' message ------------------------------------------------------------------

TEST_F(SkeletonFit, MessageIsLoggedAndKeptWholeUnderTwoThreads) {
    quarn::set_native_mesh_message("no host part fits");
    EXPECT_EQ(quarn::last_native_mesh_message(), "no host part fits");
    EXPECT_EQ(log_texts().back(), "native_mesh: no host part fits");
    quarn::clear_native_mesh_message();
    EXPECT_EQ(quarn::last_native_mesh_message(), "");
    // An overlong text is cut to the limit, not refused.
    quarn::set_native_mesh_message(std::string(600, 'x'));
    EXPECT_EQ(quarn::last_native_mesh_message().size(), quarn::k_native_mesh_message_max);

    // One thread writes two texts in turn, another reads: every read is one text whole.
    const std::string a(300, 'a'), b(200, 'b');
    // Set before the writer starts; otherwise the first read could see the cleared text and count
    // as torn.
    quarn::set_native_mesh_message(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            quarn::set_native_mesh_message(i % 2 == 0 ? a : b);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    // The second condition forces at least one read even if the writer has finished before the
    // loop begins.
    while (!done || reads == 0) {
        const std::string seen = quarn::last_native_mesh_message();
        ++reads;
        torn += seen != a && seen != b ? 1 : 0;
    }
    // Joined before the check, since destroying a thread that is still joinable ends the program.
    writer.join();
    EXPECT_EQ(torn, 0);
    quarn::clear_native_mesh_message();
}
