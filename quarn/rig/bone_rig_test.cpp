/*
 * Exercises the rig composer against simulated game memory: a test builds a skeleton out of a bone
 * list, puts it on a simulated ped, loads an avatar made from the same or an altered bone list,
 * and compares the composed instances with positions worked out by hand. The fixture holds the
 * simulated world, the rig registry and the helpers that read and overwrite live bone records
 * between frames. The first frame of a rig on a skeleton calibrates it, so a test that changes
 * default poses or record numbers does so before that frame, while changes to live records come
 * after it. The composer's switches are process-wide state shared by the tests, which the fixture
 * puts back to their defaults around each one. Later tests damage the memory bit by bit and check
 * that pieces drop out while the instances that remain stay finite.
 */
#include "quarn/rig/bone_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "quarn/rig/bone_rig_test_support.hpp"
#include "quarn/rig/replace_outlets.hpp"

namespace quarn {
namespace {

using test::GameBone;
using Float3 = std::array<float, 3>;

// Largest difference allowed per component, for positions and for axis components alike. It leaves
// room for float rounding yet is far below the displacements tested, the smallest of which are
// tenths of a unit.
constexpr float k_near = 0.0005f;

// Holds what a test needs to dress a ped in a skeleton and pose a rig on it. Bone coordinates in
// the tests are object space, not relative to the parent, so a bone can be moved or given another
// parent without shifting the rest.
class RigPose : public testing::DrawablesTest {
protected:
    // The switches outlive a test because they are process-wide. Resetting them here as well as in
    // the destructor shields a test from whatever ran before it, and lets a test return early from
    // a failed assertion with a switch still on.
    RigPose() { rig_pose_switches() = {}; }
    ~RigPose() override { rig_pose_switches() = {}; }

    // A skeleton of `bones` worn by a new ped at `at`, turned by `heading`.
    struct Worn {
        // Borrowed from the fixture, not owned. Some tests keep two of these at once, so the
        // skeleton has to stay at its address while further ones are added.
        const sim::SimSkeleton* skeleton;
        sim::SimEntity entity;
        PedRef ped;
    };
    // Joins three steps in the order they depend on: the skeleton is laid out in memory as a
    // single part holding all the bones, the ped is spawned, and then the ped is pointed at the
    // skeleton. The ped reference takes the generation along with the address.
    Worn wear(const std::vector<GameBone>& bones, sim::SimPosition at = {0, 0, 0},
              float heading = 0) {
        const sim::SimSkeleton& s = fixture.add_skeleton(
            test::sim_bones(bones), {static_cast<std::uint32_t>(bones.size())});
        const sim::SimEntity e = world.spawn_ped(at, heading);
        fixture.wear_skeleton(e.address, s.skeleton);
        return {&s, e, PedRef::make(e.address, e.generation)};
    }
    // A failed load is recorded as a test failure but does not stop the test: the caller gets the
    // empty fallback rig, so it has a valid reference and fails on its counts instead of on a null
    // pointer.
    AvatarRig& load(const test::SkinnedAvatar& avatar) {
        AvatarRig* rig = files.load(registry, avatar);
        EXPECT_NE(rig, nullptr);
        return rig != nullptr ? *rig : fallback;
    }
    // Composes into a new list, so the 256 limit counts only this call's instances. The rig itself
    // is carried over between calls, with its calibration and its count of frames, which is what
    // lets a test compare successive frames.
    std::vector<Scene3dInstance> frame(AvatarRig& rig, const PedRef& who,
                                       std::size_t* out_count = nullptr) {
        std::vector<Scene3dInstance> list;
        const std::size_t count = compose_rig_pose(rig, list, who);
        if (out_count != nullptr) {
            *out_count = count;
        }
        return list;
    }
    // The piece of `tag` in the rig, or -1.
    static int piece_of(const AvatarRig& rig, std::uint32_t tag) {
        for (std::size_t i = 0; i < rig.segments.size(); ++i) {
            if (rig.segments[i].bone == tag) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The instance of a piece's slot in `list`, or null.
    static const Scene3dInstance* instance_of(const std::vector<Scene3dInstance>& list,
                                              const AvatarRig& rig, std::uint32_t tag) {
        // Matches by slot and not by place in the list: a piece that could not be drawn leaves no
        // gap, so the pieces after it move up. The test on p comes first in the condition because
        // a tag without a piece gives -1, which must not be used as an index.
        const int p = piece_of(rig, tag);
        for (const Scene3dInstance& i : list) {
            if (p >= 0 && i.slot == static_cast<std::uint32_t>(rig.segments[p].slot)) {
                return &i;
            }
        }
        return nullptr;
    }
    // Reads a record by its number in the skeleton's whole transform array, which holds the live
    // locals, then one base record, then the object records. A plain bone number therefore names
    // the bone's local, and object_record gives the number of its object-space transform.
    BoneTransform record(const Worn& w, std::uint64_t r) {
        return fixture.get<BoneTransform>(w.skeleton->record(r));
    }
    void set_record(const Worn& w, std::uint64_t r, const BoneTransform& t) {
        fixture.put(w.skeleton->record(r), t);
    }
    // Skips the locals and the base record. With 4 bones the locals are 0 to 3, the base is 4 and
    // the object records are 5 to 8, so bone 2 has its object record at 4 + 1 + 2 = 7. The bone's
    // index serves as its record number here.
    std::uint64_t object_record(const Worn& w, std::uint32_t bone) const {
        return std::uint64_t{w.skeleton->bone_count} + 1 + bone;
    }
    // Counts over everything the test has logged so far, not just the last frame, so an expected
    // count of 1 also rules out a repeat on an earlier frame.
    int count_lines_starting(std::string_view prefix) const {
        int n = 0;
        for (const std::string& line : log_texts()) {
            n += line.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }

    RigRegistry registry;
    test::RigFiles files;
    // An AvatarRig without pieces, from which nothing is drawn. It is a member so that the
    // reference load returns lives as long as the test.
    AvatarRig fallback;
};

void expect_near(const Vec3& got, const Vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, k_near) << what;
    EXPECT_NEAR(got.y, want.y, k_near) << what;
    EXPECT_NEAR(got.z, want.z, k_near) << what;
}

// A quarter turn counterclockwise seen from above: (1, 0, 0) becomes (0, 1, 0), and z is kept. It
// is the vector counterpart of quarter_turn_z and must turn the same way.
Vec3 turned_about_z(const Vec3& v) {
    return {-v.y, v.x, v.z};
}

// Components run x, y, z, w. A turn of 90 degrees uses the half angle, whose sine and cosine are
// both sqrt(0.5), about 0.707.
Quaternion quarter_turn_z() {
    const float h = std::sqrt(0.5f);
    return {0, 0, h, h};
}

// The bones of `tags` (ROOT first) out of `bones`, each under its nearest kept ancestor.
std::vector<GameBone> subset(const std::vector<GameBone>& bones,
                             const std::vector<std::uint32_t>& tags) {
    // Parents are numbers into the list, so dropping bones means working them out again. Each kept
    // bone climbs its old chain of parents until it meets one already in `out`; an ancestor is
    // therefore found only when its tag stands earlier in `tags`. Every tag must exist in `bones`,
    // as the lookup is used as an index without a check.
    std::vector<GameBone> out;
    for (const std::uint32_t tag : tags) {
        GameBone b = bones[static_cast<std::size_t>(test::bone_number(bones, tag))];
        int parent = b.parent;
        int kept = -1;
        while (parent >= 0 && kept < 0) {
            kept = test::bone_number(out, bones[static_cast<std::size_t>(parent)].tag);
            parent = bones[static_cast<std::size_t>(parent)].parent;
        }
        // The first bone becomes the root with parent -1. A later one whose ancestors were all
        // dropped hangs from bone 0. Its coordinates need no change, since they do not depend on
        // the parent.
        b.parent = out.empty() ? -1 : (kept < 0 ? 0 : kept);
        out.push_back(b);
    }
    return out;
}

// Gives write access so that a test can move one bone of a copied list. The tag must be present,
// because a missing one would turn a negative number into a huge index.
GameBone& bone_of(std::vector<GameBone>& bones, std::uint32_t tag) {
    return bones[static_cast<std::size_t>(test::bone_number(bones, tag))];
}

// Writes the skeleton's parent matrix: right, forward, up, origin.
void write_matrix(sim::SimDrawables& fixture, std::uint64_t at, const Float3& right,
                  const Float3& forward, const Float3& up, const Float3& origin) {
    // Four rows of four floats, an axis or the origin in each, with 0, 0, 0, 1 down the last
    // column. The rows are stored as given, without normalising, which is how tests write a matrix
    // the composer has to reject.
    const std::array<float, 16> rows = {
        right[0], right[1], right[2], 0, forward[0], forward[1], forward[2], 0,
        up[0],    up[1],    up[2],    0, origin[0],  origin[1],  origin[2],  1};
    fixture.put(at, rows);
}

// Runs in stages over one skeleton, each building on the memory left by the one before: object
// records first, then composed locals, a stretched local, and last the parent matrix. The object
// records poisoned in the second stage stay poisoned to the end, so the later stages work only
// while rig_source is on.
TEST_F(RigPose, PiecesFollowLiveBones) {
    const std::vector<GameBone> bones = test::game_humanoid();
    // Turned a quarter to the left: right is +y, forward -x.
    const Worn w = wear(bones, {10, 20, 1}, 1.5707963f);
    // The avatar is built from the same bones as the skeleton, so at rest each piece has to land
    // exactly on its bone, with no stretch to account for.
    AvatarRig& rig = load(test::avatar_of(bones));
    // The expected placement, worked out by hand for right = +y and forward = -x: the left thigh
    // at object (0.1, 0, 0.92) lands at (10 - 0, 20 + 0.1, 1 + 0.92) = (10, 20.1, 1.92).
    const auto world_of = [](float x, float y, float z) { return Vec3{10 - y, 20 + x, 1 + z}; };

    std::size_t count = 0;
    const std::vector<Scene3dInstance> rest = frame(rig, w.ped, &count);
    ASSERT_EQ(count, 24u);
    ASSERT_EQ(rest.size(), 24u);
    // Starts at 1 because bone 0 is the root, for which the rig has no piece. The later loops over
    // the pieces skip it for the same reason.
    for (std::size_t b = 1; b < bones.size(); ++b) {
        SCOPED_TRACE(b);
        const Scene3dInstance* at = instance_of(rest, rig, bones[b].tag);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->animation_word, 0x100u);
        expect_near(at->position, world_of(bones[b].x, bones[b].y, bones[b].z), "at rest");
    }

    // Object records: turning and moving the forearm's record turns and moves its piece alone.
    const std::uint32_t forearm =
        static_cast<std::uint32_t>(test::bone_number(bones, k_skel_l_forearm));
    BoneTransform turned = record(w, object_record(w, forearm));
    // Multiplying on the left turns the bone about the object's z axis and not about its own. That
    // turn commutes with the ped's heading, also about z, so the expected world axes below are
    // simply the old ones turned once more.
    turned.rotation = quat_multiply(quarter_turn_z(), turned.rotation);
    turned.translation[0] += 0.1f;
    turned.translation[2] += 0.2f;
    set_record(w, object_record(w, forearm), turned);
    const std::vector<Scene3dInstance> moved = frame(rig, w.ped);
    {
        const Scene3dInstance* now = instance_of(moved, rig, k_skel_l_forearm);
        const Scene3dInstance* before = instance_of(rest, rig, k_skel_l_forearm);
        ASSERT_NE(now, nullptr);
        // The forearm rests at (0.45, 0, 1.41); adding 0.1 to x and 0.2 to z gives (0.55, 0,
        // 1.61).
        expect_near(now->position, world_of(0.55f, 0, 1.61f), "moved forearm");
        expect_near(now->x_axis, turned_about_z(before->x_axis), "forearm X");
        expect_near(now->y_axis, turned_about_z(before->y_axis), "forearm Y");
        expect_near(now->z_axis, turned_about_z(before->z_axis), "forearm Z");
        // Object records already hold object-space transforms, so the forearm's change is not
        // passed down to the hand. In the composed mode tested further on, a change to a parent
        // does carry its children along.
        expect_near(instance_of(moved, rig, k_skel_l_hand)->position,
                    instance_of(rest, rig, k_skel_l_hand)->position, "hand stays");
    }

    // Composed locals: the object records no longer count, the root's base record does.
    rig_pose_switches().rig_source = true;
    // A piece whose live transform is not finite is skipped. Filling all the object records with
    // NaN therefore makes the count of 24 below proof that none of them was read.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BoneTransform poison;
    poison.rotation = {nan, nan, nan, nan};
    poison.translation = {nan, nan, nan, 0};
    for (std::uint32_t b = 0; b < bones.size(); ++b) {
        set_record(w, object_record(w, b), poison);
    }
    // The base record comes right after the locals, so its number equals the bone count. It is
    // applied on top of the whole composed chain: a point (x, y, z) goes to (-y, x, z + 0.5)
    // before the ped's own placement.
    const std::uint64_t base = w.skeleton->bone_count;
    BoneTransform lifted;
    lifted.rotation = quarter_turn_z();
    lifted.translation = {0, 0, 0.5f, 0};
    set_record(w, base, lifted);
    const std::vector<Scene3dInstance> composed = frame(rig, w.ped, &count);
    EXPECT_EQ(count, 24u);
    for (std::size_t b = 1; b < bones.size(); ++b) {
        SCOPED_TRACE(b);
        const Scene3dInstance* now = instance_of(composed, rig, bones[b].tag);
        const Scene3dInstance* before = instance_of(rest, rig, bones[b].tag);
        ASSERT_NE(now, nullptr);
        expect_near(now->position, world_of(-bones[b].y, bones[b].x, bones[b].z + 0.5f), "base");
        expect_near(now->x_axis, turned_about_z(before->x_axis), "X under the base");
        expect_near(now->y_axis, turned_about_z(before->y_axis), "Y under the base");
        expect_near(now->z_axis, turned_about_z(before->z_axis), "Z under the base");
    }

    // A live local moves its bone and every bone under it: the left calf twice as far from the
    // thigh.
    set_record(w, base, BoneTransform{});
    const std::uint64_t calf = static_cast<std::uint64_t>(test::bone_number(bones, k_skel_l_calf));
    // The local holds the calf's offset from the thigh. At rest the calf is 0.42 below it (0.92 to
    // 0.5); doubled, the offset is 0.84 and the calf ends at 0.08. The foot hangs from the calf
    // and drops by the same 0.42, from 0.08 to -0.34, while the right leg stays where it was.
    BoneTransform stretched = record(w, calf);
    for (std::size_t k = 0; k < 3; ++k) {
        stretched.translation[k] *= 2;
    }
    set_record(w, calf, stretched);
    const std::vector<Scene3dInstance> bent = frame(rig, w.ped);
    expect_near(instance_of(bent, rig, k_skel_l_calf)->position, world_of(0.1f, 0, 0.08f), "calf");
    expect_near(instance_of(bent, rig, k_skel_l_foot)->position, world_of(0.1f, 0, -0.34f), "foot");
    expect_near(instance_of(bent, rig, k_skel_r_calf)->position, world_of(-0.1f, 0, 0.5f),
                "other calf");

    // The parent matrix places the pieces only when asked to and readable.
    const std::uint64_t matrix = w.skeleton->parent_matrix;
    struct Row {
        const char* name;
        bool switch_on;
        bool readable_rows;
        std::uint64_t pointer; // what the skeleton's +8 holds
        bool by_matrix;
    };
    // The rejected cases fall back to the ped's own placement without losing the piece. In the
    // third row the right axis becomes (2, -1, 0), about 2.24 long instead of 1; the fourth moves
    // the pointer 4 bytes off the matrix's alignment.
    const Row rows[] = {
        {"asked, readable", true, true, matrix, true},
        {"not asked", false, true, matrix, false},
        {"row 0 too long", true, false, matrix, false},
        {"misaligned", true, true, matrix + 4, false},
        {"no matrix", true, true, 0, false},
    };
    // Both the matrix and the pointer to it are rewritten for every row, so no row depends on the
    // one before. The thigh is the bone checked because it lies above the stretched calf and still
    // has its rest position.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_matrix(fixture, matrix, {row.readable_rows ? 0.0f : 2.0f, -1, 0}, {1, 0, 0},
                     {0, 0, 1}, {3, 4, 5});
        fixture.put<std::uint64_t>(w.skeleton->skeleton + 8, row.pointer);
        rig_pose_switches().rig_skel_parent = row.switch_on;
        const std::vector<Scene3dInstance> placed = frame(rig, w.ped);
        // By the matrix the thigh at (0.1, 0, 0.92) becomes 0.1 times right (0, -1, 0) plus the
        // origin (3, 4, 5), raised by 0.92: (3, 3.9, 5.92). By the ped it would be (10, 20.1,
        // 1.92), so the two cases cannot be confused.
        const Vec3 want = row.by_matrix ? Vec3{3, 3.9f, 5.92f} : world_of(0.1f, 0, 0.92f);
        expect_near(instance_of(placed, rig, k_skel_l_thigh)->position, want, "thigh");
    }
}

// The body frame takes its up direction from pelvis to head and its side from the two thighs. It
// is read back from the bound-skeleton log line. The rows cover both facings, a lying pose, and
// the cases that fall back to the identity: a missing bone, a spine of no length, or thighs that
// give no side direction.
TEST_F(RigPose, BodyFrameFromPelvisHeadAndThighs) {
    struct Row {
        const char* name;
        std::vector<GameBone> bones;
        const char* frame;
    };
    // All the bones in the rows hang directly from the root at 0, so leaving out the pelvis or the
    // head changes no other bone's parent number.
    const GameBone root{k_skel_root, -1, 0, 0, 0};
    const GameBone calf{k_skel_l_calf, 0, 0.1f, 0, 0.5f};
    // Right is +x, so a left thigh on -x needs no turn and gives the identity, and one on +x gives
    // a half turn about z, (0, 0, 1, 0). Lying along +y is a turn of -90 degrees about x, which
    // carries +z onto +y: the half angle gives -0.707 and 0.707. In the last row the thighs differ
    // only in z, parallel to the spine.
    const Row rows[] = {
        {"left thigh on +x",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_head, 0, 0, 0, 1.7f},
          {k_skel_l_thigh, 0, 0.1f, 0, 0.9f},
          {k_skel_r_thigh, 0, -0.1f, 0, 0.9f},
          calf},
         "frame=(0.000,0.000,1.000,0.000)"},
        {"left thigh on -x",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_head, 0, 0, 0, 1.7f},
          {k_skel_l_thigh, 0, -0.1f, 0, 0.9f},
          {k_skel_r_thigh, 0, 0.1f, 0, 0.9f},
          calf},
         "frame=(0.000,0.000,0.000,1.000)"},
        {"lying along +y",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_head, 0, 0, 0.7f, 1},
          {k_skel_l_thigh, 0, -0.1f, 0, 1},
          {k_skel_r_thigh, 0, 0.1f, 0, 1},
          calf},
         "frame=(-0.707,0.000,0.000,0.707)"},
        {"no pelvis",
         {root,
          {k_skel_head, 0, 0, 0, 1.7f},
          {k_skel_l_thigh, 0, 0.1f, 0, 0.9f},
          {k_skel_r_thigh, 0, -0.1f, 0, 0.9f},
          calf},
         "frame=(0.000,0.000,0.000,1.000)"},
        {"no head",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_l_thigh, 0, 0.1f, 0, 0.9f},
          {k_skel_r_thigh, 0, -0.1f, 0, 0.9f},
          calf},
         "frame=(0.000,0.000,0.000,1.000)"},
        {"head on the pelvis",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_head, 0, 0, 0, 1},
          {k_skel_l_thigh, 0, 0.1f, 0, 0.9f},
          {k_skel_r_thigh, 0, -0.1f, 0, 0.9f},
          calf},
         "frame=(0.000,0.000,0.000,1.000)"},
        {"thighs along the spine",
         {root,
          {k_skel_pelvis, 0, 0, 0, 1},
          {k_skel_head, 0, 0, 0, 1.7f},
          {k_skel_l_thigh, 0, 0, 0, 0.9f},
          {k_skel_r_thigh, 0, 0, 0, 0.8f},
          calf},
         "frame=(0.000,0.000,0.000,1.000)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bound-skeleton line is written once per rig, so every row needs a rig of its own to
        // get one. The log length taken just before the frame is then the index of that line.
        RigRegistry own;
        const Worn w = wear(row.bones);
        AvatarRig* rig = files.load(own, test::avatar_of(row.bones));
        ASSERT_NE(rig, nullptr);
        const std::size_t before = log_texts().size();
        std::vector<Scene3dInstance> list = frame(*rig, w.ped);
        const std::vector<std::string> lines = log_texts();
        ASSERT_GT(lines.size(), before);
        EXPECT_NE(lines[before].find(row.frame), std::string::npos) << lines[before];

        // Whatever the frame, the thigh's piece follows its bone.
        const std::uint32_t thigh =
            static_cast<std::uint32_t>(test::bone_number(row.bones, k_skel_l_thigh));
        BoneTransform t = record(w, object_record(w, thigh));
        // The ped stands at the origin with heading 0, so object space and world coincide and the
        // new translation is itself the expected position. This frame uses the calibration made by
        // the previous one, so a wrong frame would show up as a shifted piece.
        t.translation[1] += 0.25f;
        set_record(w, object_record(w, thigh), t);
        list = frame(*rig, w.ped);
        const Scene3dInstance* at = instance_of(list, *rig, k_skel_l_thigh);
        ASSERT_NE(at, nullptr);
        expect_near(at->position, {t.translation[0], t.translation[1], t.translation[2]},
                    "thigh follows");
    }
}

// For x to y the cross product is (0, 0, 1) and 1 plus the dot product is 1, normalised to (0, 0,
// 0.707, 0.707). For exactly opposite vectors all four terms are zero and there is nothing to
// normalise, hence the separate axis: X x (0, 0, 1) is (0, -1, 0). With v along X that product
// vanishes too, and Y x v gives (0, 0, -1).
TEST_F(RigPose, ArcsBetweenDirections) {
    struct Row {
        const char* name;
        Float3 from, to;
        Quaternion arc;
    };
    const float h = std::sqrt(0.5f);
    const Row rows[] = {
        {"x to y", {1, 0, 0}, {0, 1, 0}, {0, 0, h, h}},
        {"same", {0, 1, 0}, {0, 1, 0}, {0, 0, 0, 1}},
        {"opposite: about X x v", {0, 0, 1}, {0, 0, -1}, {0, -1, 0, 0}},
        {"opposite along y", {0, 1, 0}, {0, -1, 0}, {0, 0, 1, 0}},
        {"opposite along X: about Y x v", {1, 0, 0}, {-1, 0, 0}, {0, 0, -1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Quaternion got = bone_arc(row.from, row.to);
        // Compares sign as well as size. A quaternion and its negative are the same turn, but the
        // axis chosen for opposite directions is fixed, and this pins it down.
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], row.arc[k], 1e-4f) << k;
        }
    }
}

TEST_F(RigPose, OppositeDirectionsTurnThePieceHalfWay) {
    // No head: the body frame is the identity, so a piece's turn at rest is its arc alone.
    const std::vector<GameBone> game = {{k_skel_root, -1, 0, 0, 0},
                                        {k_skel_l_thigh, 0, 0.1f, 0, 0.9f, 1, 30},
                                        {k_skel_l_calf, 1, 0.1f, 0, 0.5f},
                                        {k_skel_l_upperarm, 0, 0.2f, 0, 1.4f, 0, 50},
                                        {k_skel_l_forearm, 3, -0.1f, 0, 1.4f}};
    std::vector<GameBone> avatar = game;
    // From the hip at 0.9 the knee moves from 0.4 below to 0.4 above, which reverses the direction
    // and keeps the length.
    bone_of(avatar, k_skel_l_calf).z = 1.3f;    // the avatar's knee above its hip
    bone_of(avatar, k_skel_l_forearm).x = 0.5f; // its elbow on the other side
    const Worn w = wear(game);
    AvatarRig& rig = load(test::avatar_of(avatar));
    const std::vector<Scene3dInstance> list = frame(rig, w.ped);
    struct Row {
        std::uint32_t tag;
        Vec3 x, y, z;
    };
    // A half turn keeps the axis it goes about and reverses the other two. The thigh's direction
    // is Z, so it goes about X x Z = -Y and Y is kept; the upper arm's lies along X, so it goes
    // about Y x X = -Z and Z is kept.
    const Row rows[] = {
        {k_skel_l_thigh, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},    // about -Y
        {k_skel_l_upperarm, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, // about -Z
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        const Scene3dInstance* at = instance_of(list, rig, row.tag);
        ASSERT_NE(at, nullptr);
        expect_near(at->x_axis, row.x, "X");
        expect_near(at->y_axis, row.y, "Y");
        expect_near(at->z_axis, row.z, "Z");
    }
}

TEST_F(RigPose, LimbsStretchToTheGameBones) {
    struct Row {
        const char* name;
        std::uint32_t bone, child;
        float avatar_length, game_length;
        float ratio;
    };
    const Row rows[] = {
        {"forearm twice as long", k_skel_l_forearm, k_skel_l_hand, 0.25f, 0.5f, 1.6f},
        {"forearm a fifth longer", k_skel_l_forearm, k_skel_l_hand, 0.25f, 0.3f, 1.2f},
        {"forearm much shorter", k_skel_l_forearm, k_skel_l_hand, 0.25f, 0.1f, 0.6f},
        {"calf", k_skel_r_calf, k_skel_r_foot, 0.4f, 0.5f, 1.25f},
        {"spine twice as long", k_skel_spine0, k_skel_spine1, 0.1f, 0.2f, 1},
        {"clavicle twice as long", k_skel_l_clavicle, k_skel_l_upperarm, 0.13f, 0.26f, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The toe keeps the avatar a person's height, so that the cut does not rescale it.
        const std::vector<GameBone> game = {{k_skel_root, -1, 0, 0, 0},
                                            {row.bone, 0, 0.2f, 0, 1},
                                            {row.child, 1, 0.2f, 0, 1 - row.game_length},
                                            {k_skel_r_toe0, 0, -0.2f, 0, 0.02f}};
        // Only the child's height differs between the two lists. Both bones still point straight
        // down from (0.2, 0, 1), so the length is the only thing for the calibration to correct.
        std::vector<GameBone> avatar = game;
        avatar[2].z = 1 - row.avatar_length;
        RigRegistry own;
        const Worn w = wear(game);
        AvatarRig* rig = files.load(own, test::avatar_of(avatar));
        ASSERT_NE(rig, nullptr);
        const std::vector<Scene3dInstance> list = frame(*rig, w.ped);
        const int p = piece_of(*rig, row.bone);
        ASSERT_GE(p, 0);
        // Checks the ratio where the calibration stores it, then as the scale of the drawn
        // instance, so a failure shows which of the two steps went wrong.
        EXPECT_NEAR(rig->calibration[static_cast<std::size_t>(p)].length_ratio, row.ratio, 1e-5f);
        const Scene3dInstance* at = instance_of(list, *rig, row.bone);
        ASSERT_NE(at, nullptr);
        EXPECT_NEAR(at->scale, row.ratio, 1e-5f);
    }
}

TEST_F(RigPose, AtMost256InstancesAndTheGizmo) {
    const std::vector<GameBone> bones =
        subset(test::game_humanoid(), {k_skel_root, k_skel_pelvis, k_skel_spine0, k_skel_spine1,
                                       k_skel_spine2, k_skel_spine3, k_skel_neck0, k_skel_head,
                                       k_skel_l_thigh, k_skel_l_calf, k_skel_r_thigh});
    const Worn w = wear(bones, {1, 2, 3});
    AvatarRig& rig = load(test::avatar_of(bones));
    // Eleven bones less the root make ten pieces. The row numbers below rely on this count.
    ASSERT_EQ(rig.segments.size(), 10u);
    struct Row {
        std::size_t listed;
        bool debug_axes;
        std::int32_t axes_slot;
        std::size_t appended;
        bool gizmo;
    };
    // With 250 listed there is room for 6 of the 10 pieces. With 245 the pieces bring the list to
    // 255 and the gizmo still fits as number 256; with 246 they fill it and the gizmo is left out.
    // The switch being off or a slot of -1 leaves it out too, however much room there is.
    const Row rows[] = {
        {250, true, 63, 6, false}, {245, true, 63, 10, true}, {246, true, 63, 10, false},
        {0, true, 63, 10, true},   {0, false, 63, 10, false}, {0, true, -1, 10, false},
        {256, true, 63, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(
            rt::format("{} listed, axes {} slot {}", row.listed, row.debug_axes, row.axes_slot));
        rig_pose_switches().debug_axes = row.debug_axes;
        rig.axes_slot = row.axes_slot;
        std::vector<Scene3dInstance> list(row.listed);
        EXPECT_EQ(compose_rig_pose(rig, list, w.ped), row.appended);
        // The returned count covers the pieces alone, so the list may be one longer than the count
        // suggests. A caller must not work out the list's size from it.
        ASSERT_EQ(list.size(), row.listed + row.appended + (row.gizmo ? 1 : 0));
        if (row.gizmo) {
            const Scene3dInstance& g = list.back();
            EXPECT_EQ(g.slot, 63u);
            EXPECT_EQ(g.animation_word, 0x100u);
            EXPECT_EQ(g.scale, 1.0f);
            // The gizmo stands 0.9 forward of the ped and 0.3 above it: (1, 2 + 0.9, 3 + 0.3).
            // With heading 0 its axes are the world's.
            expect_near(g.position, {1, 2.9f, 3.3f}, "gizmo");
            expect_near(g.x_axis, {1, 0, 0}, "gizmo X");
            expect_near(g.y_axis, {0, 1, 0}, "gizmo Y");
            expect_near(g.z_axis, {0, 0, 1}, "gizmo Z");
        }
    }
}

TEST_F(RigPose, PieceWithoutRecordNumberIsNeverDrawn) {
    const std::vector<GameBone> bones = test::game_humanoid();
    const std::int16_t d = static_cast<std::int16_t>(bones.size());
    // Valid record numbers run from 0 to the bone count less one. The values tried are a negative
    // one, the first past the end and the largest 16-bit one, so both ends of the range check are
    // covered.
    for (const std::int16_t value : {std::int16_t{-1}, d, std::int16_t{0x7FFF}}) {
        SCOPED_TRACE(value);
        RigRegistry own;
        const Worn w = wear(bones);
        AvatarRig* rig = files.load(own, test::avatar_of(bones));
        ASSERT_NE(rig, nullptr);
        const int forearm = test::bone_number(bones, k_skel_l_forearm);
        // Written before the rig's first frame, so the calibration itself meets the bad number,
        // not just the live pass.
        fixture.put(w.skeleton->record_number(static_cast<std::uint64_t>(forearm)), value);
        for (const bool locals : {false, true}) {
            rig_pose_switches().rig_source = locals;
            std::size_t count = 0;
            const std::vector<Scene3dInstance> list = frame(*rig, w.ped, &count);
            EXPECT_EQ(instance_of(list, *rig, k_skel_l_forearm), nullptr);
            EXPECT_NE(instance_of(list, *rig, k_skel_r_forearm), nullptr);
            // Composed locals lose the hand too: its parent has no record.
            EXPECT_EQ(count, locals ? 22u : 23u);
        }
        rig_pose_switches().rig_source = false;
    }
}

// Alternates one rig between two peds. The second round matters: returning to a skeleton used
// earlier has to bring its own ratio back and not leave the other's in place. The second
// skeleton's forearm is 0.95 - 0.45 = 0.5 against the avatar's 0.25, and the ratio of 2 is cut to
// 1.6.
TEST_F(RigPose, RecalibratesAtEachSkeletonAndLogsTheBindOnce) {
    const std::vector<GameBone> first = test::game_humanoid();
    std::vector<GameBone> second = first;
    bone_of(second, k_skel_l_hand).x = 0.95f; // a forearm twice the avatar's
    const Worn a = wear(first, {0, 0, 0});
    const Worn b = wear(second, {5, 0, 0});
    AvatarRig& rig = load(test::avatar_of(first));
    const std::size_t forearm = static_cast<std::size_t>(piece_of(rig, k_skel_l_forearm));
    for (int round = 0; round < 2; ++round) {
        for (const Worn* w : {&a, &b}) {
            SCOPED_TRACE(rt::format("round {} skeleton {:#x}", round, w->skeleton->skeleton));
            const std::vector<Scene3dInstance> list = frame(rig, w->ped);
            EXPECT_EQ(rig.calibrated_skeleton, w->skeleton->skeleton);
            EXPECT_NEAR(rig.calibration[forearm].length_ratio, w == &a ? 1.0f : 1.6f, 1e-5f);
            const float x = w == &a ? 0 : 5;
            expect_near(instance_of(list, rig, k_skel_pelvis)->position, {x, 0, 0.95f}, "pelvis");
        }
    }
    // Four calibrations took place, two per skeleton, yet the line is tied to the rig and not to
    // the calibration.
    EXPECT_EQ(count_lines_starting("bone_rig: bound skel="), 1);
}

// The first report comes on frame 31 and the next 601 frames later, on 632; a third would fall on
// 1233, beyond the loop. Collecting the number of any frame that logs a diagnostic also catches
// reports that come too early or too often.
TEST_F(RigPose, DiagnosticLinesOnThe31stAnd632ndFrames) {
    const std::vector<GameBone> game = {{k_skel_root, -1, 0, 0, 0},
                                        {k_skel_pelvis, 0, 0, 0, 0.95f, 2, 90},
                                        {k_skel_l_thigh, 1, 0.1f, 0, 0.92f, 1, 180},
                                        {k_skel_l_calf, 2, 0.1f, 0, 0.5f, 1, 170}};
    std::vector<GameBone> avatar = game;
    bone_of(avatar, k_skel_l_calf).z = 0.72f; // a thigh of 0.2: stretched at most 1.6 times
    const Worn w = wear(game, {1, 2, 3});
    AvatarRig& rig = load(test::avatar_of(avatar));
    write_matrix(fixture, w.skeleton->parent_matrix, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.5f, 2, 3});
    const std::vector<std::string_view> prefixes = {
        "bone_rig: skel parent", "bone_rig: joint check", "bone_rig: object vs composed-locals"};
    std::vector<int> frames;
    std::vector<std::string> first_lines;
    std::vector<std::string> second_lines;
    for (int f = 1; f <= 700; ++f) {
        // Changed before frame 632 is composed, so its report already sees composed locals and a
        // matrix whose right axis has no length. The three pieces are still drawn, because placing
        // by the parent matrix was not asked for; the matrix is read here for the report only.
        if (f == 632) {
            rig_pose_switches().rig_source = true;
            write_matrix(fixture, w.skeleton->parent_matrix, {0, 0, 0}, {0, 1, 0}, {0, 0, 1},
                         {1.5f, 2, 3});
        }
        // Marks where this frame's log lines begin, so that lines of earlier frames are not
        // counted again.
        const std::size_t before = log_texts().size();
        std::size_t count = 0;
        frame(rig, w.ped, &count);
        ASSERT_EQ(count, 3u) << f;
        const std::vector<std::string> lines = log_texts();
        std::vector<std::string> diagnostic;
        for (std::size_t i = before; i < lines.size(); ++i) {
            for (const std::string_view prefix : prefixes) {
                if (lines[i].starts_with(prefix)) {
                    diagnostic.push_back(lines[i]);
                }
            }
        }
        if (!diagnostic.empty()) {
            frames.push_back(f);
            (f == 31 ? first_lines : second_lines) = diagnostic;
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{31, 632}));
    // The matrix origin lies 0.5 to the right of the ped, hence dpos. The joint error is what the
    // capped stretch leaves uncovered: the avatar's thigh is 0.2 long and reaches 0.2 x 1.6 = 0.32
    // of the game's 0.42, 0.1 short.
    const std::vector<std::string> first = {
        "bone_rig: skel parent vs entity: dpos=(0.500,0.000,0.000) local(r,f,u)=(0.500,0.000,"
        "0.000) fwd.fwd=1.0000 up.up=1.0000",
        "bone_rig: joint check (locals=false): 3314f242->af6f89c0 err=0.100m",
        "bone_rig: object vs composed-locals (pos = object space: +x right, +y forward, +z up): "
        "8133de19:dp=0.000/dot=1.000@(0.00,0.00,0.95) 3314f242:dp=0.000/dot=1.000@(0.10,0.00,"
        "0.92) af6f89c0:dp=0.000/dot=1.000@(0.10,0.00,0.50)"};
    EXPECT_EQ(first_lines, first);
    // The last line equals the first report's: it compares both sources whichever one is in use,
    // and here they agree.
    const std::vector<std::string> second = {
        "bone_rig: skel parent matrix unreadable",
        "bone_rig: joint check (locals=true): 3314f242->af6f89c0 err=0.100m", first[2]};
    EXPECT_EQ(second_lines, second);
    EXPECT_EQ(count_lines_starting("bone_rig: bound skel="), 1);
    // Together with the count above this fixes the full text of the single bound line. The frame
    // is the identity because the skeleton has no head, and only the thigh has a ratio other than
    // 1.
    EXPECT_EQ(count_lines_starting(rt::format(
                  "bone_rig: bound skel={:#x} bones=4 frame=(0.000,0.000,0.000,1.000) bind: "
                  "8133de19@(0.000,0.000,0.950)x1.00 3314f242@(0.100,0.000,0.920)x1.60 "
                  "af6f89c0@(0.100,0.000,0.500)x1.00",
                  w.skeleton->skeleton)),
              1);
}

// Spoils one component at a time, so a check that left out any of them would show. The piece lost
// is the hand, which has no piece below it, so in the composed mode too just one of the 24 goes
// missing.
TEST_F(RigPose, NonFiniteLiveTransformSkipsThePiece) {
    const std::vector<GameBone> bones = test::game_humanoid();
    const Worn w = wear(bones);
    AvatarRig& rig = load(test::avatar_of(bones));
    ASSERT_EQ(frame(rig, w.ped).size(), 24u);
    const std::uint32_t hand = static_cast<std::uint32_t>(test::bone_number(bones, k_skel_l_hand));
    for (const bool locals : {false, true}) {
        // Object records are read as they are; composed locals from the hand's own local.
        const std::uint64_t r = locals ? hand : object_record(w, hand);
        const BoneTransform good = record(w, r);
        for (const float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            // Components 0 to 3 are the rotation and 4 to 6 the translation. The translation's
            // fourth float is not among those spoiled.
            for (std::size_t component = 0; component < 7; ++component) {
                SCOPED_TRACE(rt::format("locals {} component {} value {}", locals, component, bad));
                BoneTransform t = good;
                (component < 4 ? t.rotation[component] : t.translation[component - 4]) = bad;
                set_record(w, r, t);
                rig_pose_switches().rig_source = locals;
                std::size_t count = 0;
                const std::vector<Scene3dInstance> list = frame(rig, w.ped, &count);
                EXPECT_EQ(count, 23u);
                EXPECT_EQ(instance_of(list, rig, k_skel_l_hand), nullptr);
                EXPECT_NE(instance_of(list, rig, k_skel_l_forearm), nullptr);
            }
        }
        // The good transform goes back before the mode changes, since the next pass damages a
        // different record and expects the rest intact.
        set_record(w, r, good);
    }
}

TEST_F(RigPose, DamagedSkeletonsDrawNothing) {
    const std::vector<GameBone> bones = test::game_humanoid();
    struct Row {
        const char* name;
        void (*damage)(sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w);
    };
    // Each row breaks one link of the chain the composer follows: the ped, its skeleton pointer,
    // the two counts, the bone array, and the memory behind them. Decommitting and protecting work
    // on whole pages, so those rows round the address down to a multiple of 0x1000.
    const Row rows[] = {
        {"no skeleton", [](sim::SimDrawables& fixture, sim::SimEntities& world,
                           const Worn& w) { fixture.wear_skeleton(w.ped.address, 0); }},
        {"misaligned skeleton",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.wear_skeleton(w.ped.address, w.skeleton->skeleton + 2);
         }},
        {"no bones",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.put<std::uint32_t>(w.skeleton->skeleton + 0x1D4, 0);
         }},
        {"too many transforms",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.put<std::int32_t>(w.skeleton->skeleton + 0x1D8, 5000);
         }},
        {"bone array freed",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.decommit(w.skeleton->bone_array & ~std::uint64_t{0xFFF}, 0x1000);
         }},
        {"bone array misaligned",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.put<std::uint64_t>(w.skeleton->skeleton, w.skeleton->bone_array + 2);
         }},
        {"skeleton unreadable",
         [](sim::SimDrawables& fixture, sim::SimEntities& world, const Worn& w) {
             fixture.protect(w.skeleton->skeleton & ~std::uint64_t{0xFFF}, 0x1000, 0x01);
         }},
        {"ped gone", [](sim::SimDrawables& fixture, sim::SimEntities& world,
                        const Worn& w) { world.remove(w.ped.address); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RigRegistry own;
        const Worn w = wear(bones);
        AvatarRig* rig = files.load(own, test::avatar_of(bones));
        ASSERT_NE(rig, nullptr);
        // A full frame before the damage shows that the setup was sound, and leaves the rig
        // calibrated for the second half of the check.
        ASSERT_EQ(frame(*rig, w.ped).size(), 24u);
        row.damage(fixture, world, w);
        // A calibrated rig goes straight to the live transforms, while one whose calibrated
        // address is 0 has to read the default poses first. Running both on the damaged skeleton
        // covers the two paths.
        AvatarRig fresh = *rig;
        fresh.calibrated_skeleton = 0;
        for (AvatarRig* r : {rig, &fresh}) {
            std::size_t count = 1;
            EXPECT_TRUE(frame(*r, w.ped, &count).empty());
            EXPECT_EQ(count, 0u);
        }
    }
}

// Covers everything about an instance that is computed from game memory and stored as a float:
// position, the three axes and the scale.
bool finite_instance(const Scene3dInstance& i) {
    for (const Vec3& v : {i.position, i.x_axis, i.y_axis, i.z_axis}) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            return false;
        }
    }
    return std::isfinite(i.scale);
}

// Covers results that go bad although the live transform passed its check, either through overflow
// or through the ped's own matrix.
TEST_F(RigPose, UnplaceablePiecesAreLeftOut) {
    const std::vector<GameBone> bones = test::game_humanoid();
    // Turned by 45 degrees: two huge but finite coordinates add up beyond the float range.
    const Worn w = wear(bones, {0, 0, 0}, 0.7853982f);
    AvatarRig& rig = load(test::avatar_of(bones));
    const std::uint32_t hand = static_cast<std::uint32_t>(test::bone_number(bones, k_skel_l_hand));
    BoneTransform far = record(w, object_record(w, hand));
    // Both values are finite, just under the float maximum of about 3.403e38. At 45 degrees the
    // world y is 0.707 x 3.4e38 twice over, about 4.8e38, which overflows to infinity. The piece
    // has to be judged again after it is placed.
    far.translation[0] = 3.4e38f;
    far.translation[1] = 3.4e38f;
    set_record(w, object_record(w, hand), far);
    std::size_t count = 0;
    std::vector<Scene3dInstance> list = frame(rig, w.ped, &count);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(instance_of(list, rig, k_skel_l_hand), nullptr);

    // A ped matrix that is not finite places nothing, not even the gizmo.
    rig_pose_switches().debug_axes = true;
    rig.axes_slot = 63;
    world.place(w.ped.address, {0, 0, 0}, std::numeric_limits<float>::quiet_NaN());
    list = frame(rig, w.ped, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(list.empty());
}

// Overwrites one word of the skeleton's memory at a time and composes after each change. It does
// not say which pieces should survive, only that nothing faults, the count matches the list and
// the instances are finite.
TEST_F(RigPose, CorruptedSkeletonMemoryNeverFaults) {
    const std::vector<GameBone> bones = test::game_humanoid();
    const Worn w = wear(bones);
    AvatarRig& rig = load(test::avatar_of(bones));
    ASSERT_EQ(frame(rig, w.ped).size(), 24u);
    const sim::SimSkeleton& s = *w.skeleton;
    struct Area {
        const char* name;
        std::uint64_t address;
        std::size_t bytes;
        std::size_t width; // 4: 32-bit words, 2: the arrays of 16-bit entries
    };
    // The width is the size of one entry. In the arrays of 16-bit entries a full word would spoil
    // two neighbours at once, so there only two bytes are written.
    const Area areas[] = {
        {"skeleton head", s.skeleton, 0x28, 4}, // bone array, matrix, part count, parts
        {"skeleton counts", s.skeleton + 0x1D0, 0x10, 4},
        {"parent matrix", s.parent_matrix, 64, 4},
        {"parents", s.parents[0], 2 * bones.size(), 2},
        {"record numbers", s.record_number(0), 2 * bones.size(), 2},
        {"live records", s.record(0), 48 * 3, 4},
        {"base record", s.record(bones.size()), 48, 4},
    };
    // The same patterns land on counts, halves of pointers, record numbers and floats, depending
    // on the word hit. Cut to 16 bits they come down to three values: 0, 0xFFFF and 0x0FFF.
    const std::uint32_t values[] = {0,          0xFFFFFFFF, 0x80000000, 0x7F800000,
                                    0x7FC00000, 0x00010000, 0x00000FFF, 0x7F7FFFFF};
    // Tries both sources, the parent matrix being switched on together with the locals, and both a
    // calibrated rig and one that must calibrate from the damaged memory. A failed assertion
    // leaves only this lambda, so the loops around it go on to the next value.
    const auto run = [&](const std::string& what) {
        for (const bool locals : {false, true}) {
            rig_pose_switches().rig_source = locals;
            rig_pose_switches().rig_skel_parent = locals;
            AvatarRig fresh = rig;
            fresh.calibrated_skeleton = 0;
            for (AvatarRig* r : {&rig, &fresh}) {
                std::size_t count = 0;
                const std::vector<Scene3dInstance> list = frame(*r, w.ped, &count);
                ASSERT_LE(count, 24u) << what;
                ASSERT_EQ(list.size(), count) << what;
                for (const Scene3dInstance& i : list) {
                    ASSERT_TRUE(finite_instance(i)) << what;
                }
            }
        }
    };
    for (const Area& area : areas) {
        for (std::size_t at = 0; at < area.bytes; at += area.width) {
            for (const std::uint32_t value : values) {
                const std::uint64_t address = area.address + at;
                const auto old = fixture.get<std::uint32_t>(address);
                if (area.width == 4) {
                    fixture.put(address, value);
                } else {
                    fixture.put(address, static_cast<std::uint16_t>(value));
                }
                run(rt::format("{} +{:#x} = {:#x}", area.name, at, value));
                if (area.width == 4) {
                    // Restores the word before the next value is tried, so that every run has
                    // exactly one fault and its message names the cause.
                    fixture.put(address, old);
                } else {
                    fixture.put(address, static_cast<std::uint16_t>(old));
                }
            }
        }
    }
    // The skeleton's pointers at records of every bad kind.
    const std::uint64_t pointers[] = {0x00, 0x08, 0x18};
    for (const std::uint64_t offset : pointers) {
        const auto good = fixture.get<std::uint64_t>(s.skeleton + offset);
        for (const sim::BadPointer kind : sim::k_bad_pointers) {
            fixture.put(s.skeleton + offset, fixture.bad_pointer(kind, good));
            run(rt::format("pointer +{:#x} {}", offset, sim::bad_pointer_name(kind)));
        }
        fixture.put(s.skeleton + offset, good);
    }
    // The last run left both switches on. A full frame with the defaults then proves that all the
    // memory was restored, and that no damaged frame spoiled the rig.
    rig_pose_switches() = {};
    EXPECT_EQ(frame(rig, w.ped).size(), 24u);
}

TEST_F(RigPose, RigsOfAnyShapeDrawWhatTheSkeletonHas) {
    const std::vector<GameBone> bones = test::game_humanoid();
    const Worn w = wear(bones);
    AvatarRig empty;
    EXPECT_TRUE(frame(empty, w.ped).empty());

    // Pieces of bones the skeleton lacks are left out.
    const Worn small = wear(subset(bones, {k_skel_root, k_skel_pelvis, k_skel_head}));
    AvatarRig& rig = load(test::avatar_of(bones));
    std::size_t count = 0;
    EXPECT_EQ(frame(rig, small.ped, &count).size(), 2u);
    EXPECT_EQ(count, 2u);

    // A calibration shorter than the pieces draws the pieces it covers.
    frame(rig, w.ped);
    rig.calibration.resize(3);
    EXPECT_EQ(frame(rig, w.ped).size(), 3u);
}

// Reaches the composer by the rig's number in the registry. A number past the last rig and a
// missing registry both answer 0 and leave the list alone, which is why it still holds 24 at the
// end.
TEST_F(RigPose, ReplaceOutletsPoseTheRigsOfTheRegistry) {
    const std::vector<GameBone> bones = test::game_humanoid();
    const Worn w = wear(bones);
    load(test::avatar_of(bones));
    HostRenderer renderer;
    HostRendererOutlets outlets(renderer, &registry);
    std::vector<Scene3dInstance> list;
    EXPECT_EQ(outlets.compose_rig_pose(0, list, w.ped), 24u);
    EXPECT_EQ(outlets.compose_rig_pose(1, list, w.ped), 0u);
    HostRendererOutlets without(renderer, nullptr);
    EXPECT_EQ(without.compose_rig_pose(0, list, w.ped), 0u);
    EXPECT_EQ(list.size(), 24u);
}

TEST_F(RigPose, CalibrationIsKeyedByTheSkeletonAddress) {
    // A skeleton rebuilt at the same address (here: shrunk to five bones in place) keeps the
    // calibration of the old one; what is drawn from it stays within the new counts.
    const std::vector<GameBone> bones = test::game_humanoid();
    const Worn w = wear(bones);
    AvatarRig& rig = load(test::avatar_of(bones));
    ASSERT_EQ(frame(rig, w.ped).size(), 24u);
    const std::vector<SegmentCalibration> before = rig.calibration;
    // Patches only the two counts in game memory. The address stays the same, so the rig sees no
    // reason to calibrate again, and its stored bone indices now partly exceed the skeleton.
    fixture.put<std::uint32_t>(w.skeleton->skeleton + 0x1D4, 5);
    fixture.put<std::int32_t>(w.skeleton->skeleton + 0x1D8, 5);
    for (const bool locals : {false, true}) {
        SCOPED_TRACE(locals);
        rig_pose_switches().rig_source = locals;
        std::size_t count = 0;
        const std::vector<Scene3dInstance> list = frame(rig, w.ped, &count);
        EXPECT_EQ(rig.calibrated_skeleton, w.skeleton->skeleton);
        ASSERT_EQ(rig.calibration.size(), before.size());
        // Unchanged bone indices show that the old calibration was kept, since one made for five
        // bones could not have found the others.
        for (std::size_t p = 0; p < before.size(); ++p) {
            EXPECT_EQ(rig.calibration[p].bone_index, before[p].bone_index);
        }
        // The object records of the old record numbers below the new count remain: pelvis and
        // spine 0 .. 2. Composed locals look for record numbers where the shrunk layout puts
        // them, among the old transforms, and find none that is valid.
        EXPECT_EQ(count, locals ? 0u : 4u);
        EXPECT_EQ(instance_of(list, rig, k_skel_spine2) != nullptr, !locals);
        EXPECT_EQ(instance_of(list, rig, k_skel_spine3), nullptr);
    }
    EXPECT_EQ(count_lines_starting("bone_rig: bound skel="), 1);
}

// Needs no fixture, as it touches neither game memory nor the shared switches. The comparison
// takes the whole value: a leading space, a missing letter or an extra one makes it false, and so
// does an empty value.
TEST(RigPoseSwitches, SourceIsLocalsWithoutCase) {
    struct Row {
        const char* value;
        bool locals;
    };
    const Row rows[] = {{"locals", true}, {"LOCALS", true},   {"Locals", true}, {"object", false},
                        {"", false},      {" locals", false}, {"local", false}, {"localsx", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(rig_source_is_locals(row.value), row.locals);
    }
    // Looks at a newly made value and not at the process-wide one, which other tests write to.
    const RigPoseSwitches start{};
    EXPECT_FALSE(start.debug_axes || start.rig_skel_parent || start.rig_source);
}

} // namespace
} // namespace quarn
