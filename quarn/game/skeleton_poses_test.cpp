/*
 * Tests the copied pose arrays and the two ways to a bone's model-space transform: composing
 * default poses along the parent chain, and reading the transform kept in the bone array. The
 * simulated skeleton has twelve bones in two parts, eight in one chain and four without parents,
 * and both ways must agree on it. The other tests spoil one input at a time, such as a page, a
 * bone count, an array address or a slot, and check what is then absent.
 */
#include "quarn/game/skeleton_poses.hpp"

#include <cmath>

#include "quarn/game/drawables_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

class PoseMath : public quarn::testing::DrawablesTest {
protected:
    SkeletonView view() const {
        const std::optional<SkeletonView> v = read_skeleton(r().skeleton);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is
        // recorded here and the test runs on with an empty view.
        EXPECT_TRUE(v);
        return v.value_or(SkeletonView{});
    }
};

// Compares component by component within 1e-5, since composing a chain of transforms rounds
// differently from a stored result. A rotation with all four signs flipped does not pass.
void expect_same_place(const BoneTransform& got, const BoneTransform& want) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(got.translation[i], want.translation[i], 1e-5f) << "translation " << i;
        EXPECT_NEAR(got.scale[i], want.scale[i], 1e-5f) << "scale " << i;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got.rotation[i], want.rotation[i], 1e-5f) << "rotation " << i;
    }
}

} // namespace

TEST_F(PoseMath, DefaultPosesComposeIntoTheModelSpaceTransforms) {
    const SkeletonView v = view();
    const SkeletonPoses poses = read_skeleton_poses(v);
    EXPECT_EQ(poses.bone_count, 12u);
    ASSERT_EQ(poses.parts.size(), 2u);
    EXPECT_EQ(poses.parts[1].first_bone, 8u);
    EXPECT_EQ(poses.parts[1].bone_count, 4u);
    EXPECT_EQ(poses.parts[0].parents, (std::vector<std::int16_t>{-1, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(poses.parts[1].parents, (std::vector<std::int16_t>{-1, -1, -1, -1}));
    ASSERT_EQ(poses.parts[0].poses.size(), 8u);
    ASSERT_EQ(poses.parts[1].poses.size(), 4u);
    // The head's chain is eight bones deep, and most of them are turned: the composition must
    // give what the game keeps as their model-space transforms.
    BoneTransformCache cache(poses.bone_count);
    for (std::uint32_t bone = 0; bone < 12; ++bone) {
        SCOPED_TRACE(bone);
        const std::optional<BoneTransform> model = bone_model_transform(poses, bone, cache);
        const std::optional<BoneTransform> object =
            bone_object_transform(v, static_cast<std::int32_t>(bone));
        ASSERT_TRUE(model);
        ASSERT_TRUE(object);
        expect_same_place(*model, *object);
    }
    const std::optional<BoneTransform> head =
        bone_object_transform(v, static_cast<std::int32_t>(k_sim_head_bone));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->translation[2], k_sim_head_offset[2]);
}

TEST_F(PoseMath, AnArrayThatDoesNotReadWholeIsAbsent) {
    // The second part's default poses on a page that cannot be read.
    fixture.protect(r().poses[1], 4 * 48, k_page_noaccess);
    const SkeletonPoses poses = read_skeleton_poses(view());
    EXPECT_EQ(poses.parts[0].poses.size(), 8u);
    EXPECT_TRUE(poses.parts[1].poses.empty());
    EXPECT_EQ(poses.parts[1].parents.size(), 4u);
    BoneTransformCache cache(poses.bone_count);
    // Bone 7 is the last of the first part and still has its pose; bone 8 is the first of the
    // second part, whose poses are gone.
    EXPECT_TRUE(bone_model_transform(poses, 7, cache));
    EXPECT_FALSE(bone_model_transform(poses, 8, cache));
    fixture.protect(r().poses[1], 4 * 48, k_page_readwrite);

    // A part announcing more bones than its arrays hold: neither reads past its end.
    const SimDrawables::Snapshot before = fixture.snapshot();
    // The bone count goes from 8 to 9, so the parents would need 18 bytes instead of 16 and the
    // poses 432 instead of 384. The next part's first bone follows from this count and moves from
    // 8 to 9.
    put<std::uint16_t>(r().skeleton_parts[0] + 0x6C, 9);
    const SkeletonPoses longer = read_skeleton_poses(view());
    EXPECT_TRUE(longer.parts[0].parents.empty());
    EXPECT_TRUE(longer.parts[0].poses.empty());
    EXPECT_EQ(longer.parts[1].first_bone, 9u);
    fixture.poke(r().skeleton_parts[0] + 0x6C,
                 before.bytes.data() + (r().skeleton_parts[0] + 0x6C - before.base), 2);

    // Without its parent offsets a bone is posed on its own: the head at its local place.
    for (const BadPointer bad : k_bad_pointers) {
        SCOPED_TRACE(bad_pointer_name(bad));
        put<std::uint64_t>(r().skeleton_parts[0] + 0x40, fixture.bad_pointer(bad, r().parents[0]));
        const SkeletonPoses orphans = read_skeleton_poses(view());
        BoneTransformCache fresh(orphans.bone_count);
        if (bad == BadPointer::Stale) {
            // Leftovers that still read are copied: whatever they say, the walk ends.
            EXPECT_EQ(orphans.parts[0].parents.size(), 8u);
            (void)bone_model_transform(orphans, k_sim_head_bone, fresh);
            continue;
        }
        EXPECT_TRUE(orphans.parts[0].parents.empty());
        EXPECT_EQ(bone_model_transform(orphans, k_sim_head_bone, fresh),
                  pose_transform(orphans.parts, k_sim_head_bone));
    }
}

TEST_F(PoseMath, ObjectTransformNeedsASlotBelowTheTransformCount) {
    const SkeletonView v = view();
    // The bone array holds 2 * 12 + 1 = 25 records of 48 bytes, which is 0x30 + 96 * 12 = 1200
    // bytes, and the i16 slots follow. The slot of bone 7 lies 14 bytes further, at 1214.
    const std::uint64_t slot_of_head = r().bone_array + 0x30 + 96 * 12 + 2 * k_sim_head_bone;
    struct Row {
        const char* name;
        std::int32_t bone;
        std::int16_t slot; // written for the head
        bool found;
    };
    const Row rows[] = {
        {"head", 7, 7, true},      {"head in slot 0", 7, 0, true}, {"slot -1", 7, -1, false},
        {"slot 12", 7, 12, false}, {"bone -1", -1, 7, false},      {"bone 12", 12, 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put<std::int16_t>(slot_of_head, row.slot);
        const std::optional<BoneTransform> t = bone_object_transform(v, row.bone);
        ASSERT_EQ(t.has_value(), row.found);
        if (row.found) {
            // Model-space records begin at record 13, after twelve local ones and the one the root
            // is relative to. Slot 7 is therefore record 20, at byte 960.
            const auto expected = get<BoneTransform>(r().bone_array + 0x30 + 48 * (12 + row.slot));
            EXPECT_EQ(*t, expected);
        }
    }
    put<std::int16_t>(slot_of_head, 7);
    fixture.protect(r().bone_array, 8, k_page_noaccess);
    EXPECT_FALSE(bone_object_transform(v, 7));
}
