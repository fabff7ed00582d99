/*
 * Tests the rig cut at two levels. The loading tests go through load_avatar_rig with a Recorder
 * standing in for the file system, the log and the renderer's slots, and their files are real GLB
 * bytes, so the parser runs too. The cutting tests call cut_avatar_rig on a parsed mesh, or on one
 * filled in by hand where the lists must disagree. Each test makes its own Recorder and registry,
 * so they share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quarn/gltf/parse_glb.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "quarn/rig/rig_cut.hpp"

namespace quarn {
namespace {

using test::SkinnedAvatar;
using Vec = std::array<float, 3>;

// The tests expect this path to come back unchanged in keys and log lines.
constexpr std::string_view k_path = "C:\\m\\a.glb";

// The file reader, the log and the segment callback, recording what they are asked.
struct Recorder {
    // File contents by path; a path that isn't here fails to read.
    std::map<std::string, std::vector<std::uint8_t>> files;
    // Counts failed reads too, which is how the tests tell a registry hit from a second load.
    int reads = 0;
    std::vector<std::string> log;
    // Copies of the pieces offered, the refused one included. They have to be copies, because the
    // loader empties its own piece after registering it.
    std::vector<RigSegmentMesh> pieces;
    // Starts away from 0 so that a slot can't be mistaken for a piece index.
    std::uint32_t next_slot = 40;
    // Counted over all the loads of this Recorder, not per load; -1 matches no piece.
    int fail_at = -1; // the piece whose registration fails

    GlbFileServices services() {
        GlbFileServices s;
        // The callbacks are plain functions without captures, so they reach the Recorder through
        // this pointer.
        s.context = this;
        s.read = [](std::string_view path, std::uint64_t,
                    void* ctx) -> std::expected<std::vector<std::uint8_t>, GlbFileReadError> {
            auto& r = *static_cast<Recorder*>(ctx);
            ++r.reads;
            const auto found = r.files.find(std::string(path));
            if (found == r.files.end()) {
                // The "missing" row below expects this default error to come back as NotFound.
                return std::unexpected(GlbFileReadError{});
            }
            return found->second;
        };
        s.log = [](std::string_view line, void* ctx) {
            static_cast<Recorder*>(ctx)->log.emplace_back(line);
        };
        return s;
    }

    static Result<std::uint32_t> segment(void* ctx, const GlbMesh&, const RigSegmentMesh& piece) {
        auto& r = *static_cast<Recorder*>(ctx);
        // Tested before the piece is stored, so the size is still the index of the current piece.
        // A refusal doesn't advance next_slot.
        if (static_cast<int>(r.pieces.size()) == r.fail_at) {
            r.pieces.push_back(piece);
            return std::unexpected(FrameworkError::refused("no free scene3d mesh slots remaining"));
        }
        r.pieces.push_back(piece);
        return r.next_slot++;
    }

    Result<std::uint32_t> load(RigRegistry& registry, float scale = 1.0f,
                               std::string_view file = k_path) {
        // The Recorder is passed twice: inside services() for reading and logging, and as the
        // context of the segment callback.
        return load_avatar_rig(registry, file, scale, services(), &Recorder::segment, this);
    }
};

// Hips at y 1, Head at y 1.6, LeftHand at the side; nothing is rescaled (0.65 units tall).
SkinnedAvatar three_bones() {
    SkinnedAvatar a;
    // Each joint is a name, a parent index (-1 for the root) and a bind position in file axes.
    a.joints = {
        {"Hips", -1, {0, 1.0f, 0}}, {"Head", 0, {0, 1.6f, 0}}, {"LeftHand", 0, {0.7f, 1.4f, 0}}};
    return a;
}

GlbMesh parsed(const SkinnedAvatar& a) {
    auto mesh = parse_glb(test::skinned_glb(a));
    // The error text is evaluated only when the check fails, so mesh.error() isn't touched on
    // success.
    EXPECT_TRUE(mesh) << glb_error_text(mesh.error());
    // The check above doesn't stop the test, so a failed parse continues with an empty mesh.
    return mesh ? std::move(*mesh) : GlbMesh{};
}

// Keeps the piece order, so comparing the result also fixes the order in which pieces are made.
std::vector<std::uint32_t> bones_of(const std::vector<RigSegment>& segments) {
    std::vector<std::uint32_t> bones;
    for (const RigSegment& s : segments) {
        bones.push_back(s.bone);
    }
    return bones;
}

void expect_vec(const Vec& got, const Vec& want) {
    for (int i = 0; i < 3; ++i) {
        // An absolute tolerance, since scaling and subtracting the bind position leave small
        // rounding errors.
        EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
    }
}

TEST(AvatarRig, CutsRegistersAndLogs) {
    SkinnedAvatar a = three_bones();
    // No triangle uses LeftHand, so three recognised joints give only two pieces.
    a.triangle({0, 1.0f, 0}, 0, 0, 0);
    a.triangle({0, 1.6f, 0.1f}, 1, 1, 1);
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(a);
    RigRegistry registry;
    const auto index = r.load(registry);
    ASSERT_TRUE(index) << error_debug(index.error());
    EXPECT_EQ(*index, 0u);
    ASSERT_EQ(registry.size(), 1u);
    const AvatarRig& rig = registry[0];
    EXPECT_EQ(rig.key, "C:\\m\\a.glb@1.0000");
    EXPECT_EQ(bones_of(rig.segments), (std::vector<std::uint32_t>{k_skel_pelvis, k_skel_head}));
    // Bind positions in rig axes: the file's y is the third coordinate.
    expect_vec(rig.segments[0].bind_position, {0, 0, 1.0f});
    expect_vec(rig.segments[1].bind_position, {0, 0, 1.6f});
    EXPECT_EQ(rig.segments[0].slot, 40);
    EXPECT_EQ(rig.segments[1].slot, 41);
    EXPECT_EQ(rig.segments[0].vertex_count, 3u);
    // These four fields belong to the pose composer, and loading must leave them at their
    // defaults.
    EXPECT_EQ(rig.axes_slot, -1);
    EXPECT_EQ(rig.diagnostic_countdown, 30u);
    EXPECT_EQ(rig.calibrated_skeleton, 0u);
    EXPECT_TRUE(rig.calibration.empty());
    EXPECT_EQ(rig.report, "3 joints, 3 recognised: Hips=SKEL_Pelvis Head=SKEL_Head "
                          "LeftHand=SKEL_L_Hand; 0 extra bones keep their bind pose on their "
                          "parent:");

    // Local positions are file axes, relative to the bone's bind position.
    ASSERT_EQ(r.pieces.size(), 2u);
    // Piece vertices are numbered from 0, and source_vertices leads back to the mesh: the second
    // triangle owns vertices 3 to 5.
    EXPECT_EQ(r.pieces[1].source_vertices, (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(r.pieces[1].local_indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.pieces[1].source_triangles, (std::vector<std::uint32_t>{1}));
    // The second corner is (0.05, 1.6, 0.1) in the file. Less the head's bind (0, 1.6, 0) that is
    // (0.05, 0, 0.1), with y and z not swapped.
    expect_vec(r.pieces[1].local_positions[1], {0.05f, 0, 0.1f});

    // Compares the whole log, so an extra line or another order fails as well.
    EXPECT_EQ(r.log,
              (std::vector<std::string>{
                  "bone_rig: 'C:\\m\\a.glb' rig " + rig.report,
                  "bone_rig: 'C:\\m\\a.glb' -> 2 segments (SKEL_Pelvis:3v@40 SKEL_Head:3v@41)",
              }));
}

TEST(AvatarRig, KeyOfPathAndFourDecimals) {
    SkinnedAvatar a = three_bones();
    a.triangle({0, 1.0f, 0}, 0, 0, 0);
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(a);
    RigRegistry registry;
    EXPECT_EQ(r.load(registry, 1.0f), 0u);
    EXPECT_EQ(r.reads, 1);
    // The same key: the index, nothing read, nothing registered.
    EXPECT_EQ(r.load(registry, 1.0f), 0u);
    // 1.00001 is written as 1.0000 in the key, so it finds the first rig.
    EXPECT_EQ(r.load(registry, 1.00001f), 0u);
    EXPECT_EQ(r.reads, 1);
    EXPECT_EQ(r.pieces.size(), 1u);
    // A different scale is a different rig: the file is read again and its piece registered in a
    // new slot.
    EXPECT_EQ(r.load(registry, 1.5f), 1u);
    EXPECT_EQ(r.reads, 2);
    EXPECT_EQ(registry[1].key, "C:\\m\\a.glb@1.5000");
    EXPECT_EQ(r.pieces.size(), 2u);
}

TEST(AvatarRig, WorkingScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float low;
        float high;
        float scale;
        float want;
    };
    // A height above 8 or below 0.25 is brought to 1.75, then multiplied by the requested scale:
    // 180 at scale 2 gives 1.75 / 180 * 2, about 0.0194, and 0.1 at scale 1 gives 17.5. A
    // requested scale that isn't finite or isn't above 0.01 counts as 1.
    const Row rows[] = {
        {0, 1.75f, 1, 1},
        {0, 1.75f, 2, 2},
        {0, 180, 1, 1.75f / 180},
        {0, 180, 2, 1.75f / 180 * 2},
        {0, 8, 1, 1}, // not above 8
        {0, 8.5f, 1, 1.75f / 8.5f},
        {0, 0.25f, 1, 1}, // not below 0.25
        {0, 0.1f, 1, 17.5f},
        {0, 0.00005f, 1, 1}, // flat: left alone
        {0, 1.75f, 0, 1},
        {0, 1.75f, -3, 1},
        {0, 1.75f, nan, 1},
        {0, 1.75f, inf, 1},
        {0, 1.75f, 0.01f, 1}, // not above 0.01
        {0, 1.75f, 0.02f, 0.02f},
        {0, 180, 0, 1.75f / 180}, // the fallback scale is rescaled too
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.low << ".." << row.high << " at " << row.scale);
        GlbMesh mesh;
        // The last two vertices must not affect the height. Only y may count: if the x span of 5
        // did, the row with height 0.1 would not be rescaled.
        mesh.positions = {{0, row.low, 0}, {5, row.high, 0}, {0, nan, 0}, {0, inf, 0}};
        EXPECT_FLOAT_EQ(rig_working_scale(mesh, row.scale), row.want);
    }
}

TEST(AvatarRig, CentimetreAvatarIsScaledToAPerson) {
    SkinnedAvatar a;
    a.joints = {{"Hips", -1, {0, 90, 0}}, {"Head", 0, {0, 170, 0}}};
    a.triangle({0, 0, 0}, 0, 0, 0);
    // The last argument is the distance between corners, so the third corner is at y 180 and the
    // mesh is 180 tall.
    a.triangle({0, 175, 0}, 1, 1, 1, 5);
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(a);
    RigRegistry registry;
    ASSERT_TRUE(r.load(registry, 2.0f));
    // About 0.0194: the hips at 90 come to 1.75 and the head at 170 to about 3.31.
    const float w = 1.75f / 180 * 2;
    expect_vec(registry[0].segments[0].bind_position, {0, 0, 90 * w});
    expect_vec(registry[0].segments[1].bind_position, {0, 0, 170 * w});
    expect_vec(r.pieces[1].local_positions[2], {0, 10 * w, 0}); // (0, 180, 0) - the head's bind
}

TEST(AvatarRig, FailuresLeaveTheRegistryUnchanged) {
    SkinnedAvatar unskinned = three_bones();
    unskinned.triangle({0, 1, 0}, 0, 0, 0);
    // The joints and weights stay in the builder; only the skin is left out of the file.
    unskinned.skinned = false;
    SkinnedAvatar weightless = three_bones();
    weightless.triangle({0, 1, 0}, 0, 0, 0);
    // With no weight above zero no vertex follows a joint, which is reported like a missing skin.
    for (auto& w : weightless.weights) {
        w = {0, 0, 0, 0};
    }
    SkinnedAvatar unknown;
    // The skin is valid here, but neither name matches a game bone, so this gets further than the
    // NoSkin rows.
    unknown.joints = {{"gizmo", -1, {0, 1, 0}}, {"widget", 0, {0, 2, 0}}};
    unknown.triangle({0, 1, 0}, 0, 1, 1);
    const std::vector<std::uint8_t> garbage(64, 0x5A);

    struct Row {
        std::string_view name;
        // Null means the path isn't added to the Recorder. Otherwise it points at one of the
        // vectors below, which outlive the rows.
        const std::vector<std::uint8_t>* file;
        FrameworkError error;
        std::string line;
    };
    const std::vector<std::uint8_t> f_unskinned = test::skinned_glb(unskinned);
    const std::vector<std::uint8_t> f_weightless = test::skinned_glb(weightless);
    const std::vector<std::uint8_t> f_unknown = test::skinned_glb(unknown);
    // The rows follow the stages of a load: read, parse, cut. The first line starts with
    // "replace:" because the file reader writes it, not the rig loader.
    const Row rows[] = {
        {"missing", nullptr, FrameworkError(ErrorKind::NotFound),
         "replace: 'C:\\m\\a.glb' not found"},
        {"not glTF", &garbage, FrameworkError::invalid_argument("invalid .glb / .vrm mesh"),
         "bone_rig: 'C:\\m\\a.glb' can't be read: " +
             std::string(glb_error_text(GlbError::BadMagic))},
        {"unskinned", &f_unskinned, FrameworkError::refused("the .glb has no usable skin"),
         "bone_rig: 'C:\\m\\a.glb' can't be rigged: NoSkin"},
        {"weights all zero", &f_weightless, FrameworkError::refused("the .glb has no usable skin"),
         "bone_rig: 'C:\\m\\a.glb' can't be rigged: NoSkin"},
        {"unknown joint names", &f_unknown, FrameworkError::refused("the .glb has no usable skin"),
         "bone_rig: 'C:\\m\\a.glb' can't be rigged: NoMappedJoints"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r;
        if (row.file != nullptr) {
            r.files[std::string(k_path)] = *row.file;
        }
        RigRegistry registry;
        const auto index = r.load(registry);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), row.error) << error_debug(index.error());
        // One line per failure, so a stage that fails must not be logged again by its caller.
        EXPECT_EQ(r.log, std::vector<std::string>{row.line});
        EXPECT_TRUE(registry.empty());
        // Each of these failures comes before registration, so no slot is used up.
        EXPECT_TRUE(r.pieces.empty());
        // A failed key is not remembered: the next attempt reads again.
        (void)r.load(registry);
        EXPECT_EQ(r.reads, 2);
    }
}

TEST(AvatarRig, FailingPieceStoresNoRig) {
    SkinnedAvatar a = three_bones();
    a.triangle({0, 1.0f, 0}, 0, 0, 0);
    a.triangle({0, 1.6f, 0}, 1, 1, 1);
    a.triangle({0.7f, 1.4f, 0}, 2, 2, 2);
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(a);
    // Pieces count from 0, so the second of three is refused.
    r.fail_at = 1;
    RigRegistry registry;
    const auto index = r.load(registry);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), FrameworkError::refused("no free scene3d mesh slots remaining"));
    EXPECT_EQ(r.pieces.size(), 2u); // the first piece's slot stays taken; the third is not tried
    EXPECT_EQ(r.next_slot, 41u);
    EXPECT_TRUE(registry.empty());
    // The line with the segment list is written only after the last piece has its slot.
    EXPECT_EQ(r.log.size(), 1u); // the rig line only
    r.fail_at = -1;
    EXPECT_EQ(r.load(registry), 0u);
    EXPECT_EQ(r.reads, 2);
    // Slot 40 went to the first attempt and isn't given back, so the retry starts at 41.
    EXPECT_EQ(registry[0].segments[0].slot, 41);
}

// Every skeleton bone by its own name, in the game's table order, and a face bone: 30 joints on
// 30 game bones. The root shares the pelvis piece and the jaw the head piece, so the bones come
// to 28 pieces' worth: the four beyond the 24th (the right leg) fall to piece 0.
TEST(AvatarRig, BeyondTwentyFourPiecesJointsGoToPieceZero) {
    SkinnedAvatar a;
    for (std::size_t j = 0; j < std::size(k_skeleton_bones); ++j) {
        // The root is joint 0 and the other bones hang directly from it; the cut goes by names, so
        // a flat tree is enough.
        a.joints.push_back({std::string(k_skeleton_bones[j].name),
                            j == 0 ? -1 : 0,
                            {0.01f * static_cast<float>(j), 0.05f * static_cast<float>(j), 0}});
    }
    // Parent 12 is the head's place in the table.
    a.joints.push_back({"FACIAL_jaw", 12, {0, 1.7f, 0.05f}});
    for (std::size_t j = 0; j < a.joints.size(); ++j) {
        // One triangle per joint, all three corners on it, so a triangle's number is also its
        // joint's number.
        a.triangle(a.joints[j].position, static_cast<std::uint16_t>(j),
                   static_cast<std::uint16_t>(j), static_cast<std::uint16_t>(j));
    }
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(a);
    RigRegistry registry;
    ASSERT_TRUE(r.load(registry));
    const AvatarRig& rig = registry[0];
    EXPECT_NE(rig.report.find("30 joints, 30 recognised: SKEL_ROOT=SKEL_ROOT "), std::string::npos)
        << rig.report;
    EXPECT_NE(rig.report.find("FACIAL_jaw=FACIAL_jaw"), std::string::npos) << rig.report;
    // 30 joints less the two shared ones make 28 pieces, and the limit keeps the first 24.
    ASSERT_EQ(rig.segments.size(), 24u);
    EXPECT_EQ(rig.segments[0].bone, k_skel_pelvis);
    EXPECT_EQ(rig.segments[23].bone, k_skel_l_toe0);
    // Root, pelvis and the four right leg bones on piece 0; jaw with the head.
    EXPECT_EQ(rig.segments[0].vertex_count, 18u);
    EXPECT_EQ(r.pieces[0].source_triangles, (std::vector<std::uint32_t>{0, 1, 25, 26, 27, 28}));
    EXPECT_EQ(rig.segments[11].bone, k_skel_head);
    EXPECT_EQ(r.pieces[11].source_triangles, (std::vector<std::uint32_t>{12, 29}));
}

TEST(AvatarRig, VerticesFollowTheirDominantInfluence) {
    SkinnedAvatar a = three_bones();
    // A tie between joints 1 and 2: the earlier influence wins.
    const auto tie = [&](std::array<float, 3> p, std::uint16_t first, std::uint16_t second) {
        // The three lists run in parallel, so each vertex must add one entry to all of them.
        a.positions.push_back(p);
        a.influences.push_back({first, second, 0, 0});
        a.weights.push_back({0.5f, 0.5f, 0, 0});
        return static_cast<std::uint32_t>(a.positions.size() - 1);
    };
    // The two ties differ only in the order of the joints, so a rule based on joint number would
    // put both in the same piece.
    const std::uint32_t head_first = tie({0, 1.6f, 0}, 1, 2);
    const std::uint32_t hand_first = tie({0.7f, 1.4f, 0}, 2, 1);
    const std::uint32_t pelvis = a.vertex({0, 1, 0}, 0);
    // A larger later weight wins.
    a.positions.push_back({0, 1.6f, 0.1f});
    // The 0.7 belongs to the third influence, joint 1, so this vertex goes to the head and not to
    // joint 2, which is listed first.
    a.influences.push_back({2, 0, 1, 0});
    a.weights.push_back({0.2f, 0.1f, 0.7f, 0});
    const auto heavy_head = static_cast<std::uint32_t>(a.positions.size() - 1);
    a.indices = {head_first, heavy_head, head_first, // triangle 0: head
                 hand_first, hand_first, hand_first, // triangle 1: hand
                 pelvis,     pelvis,     pelvis};    // triangle 2: pelvis
    const auto cut = cut_avatar_rig(parsed(a), 1.0f);
    ASSERT_TRUE(cut);
    EXPECT_EQ(bones_of(cut->segments),
              (std::vector<std::uint32_t>{k_skel_pelvis, k_skel_head, k_skel_l_hand}));
    EXPECT_EQ(cut->meshes[1].source_triangles, std::vector<std::uint32_t>{0});
    // Triangle 0 uses head_first twice, but the piece holds it once.
    EXPECT_EQ(cut->meshes[1].source_vertices, (std::vector<std::uint32_t>{head_first, heavy_head}));
    EXPECT_EQ(cut->meshes[2].source_triangles, std::vector<std::uint32_t>{1});

    // A dominant joint at or beyond the joint count goes to piece 0.
    GlbMesh mesh = parsed(a);
    // The mesh has joints 0 to 2, so 3 is the first index out of range. It is set on the parsed
    // mesh, after the parser has done its work.
    mesh.joints[hand_first] = {3, 0, 0, 0};
    mesh.weights[hand_first] = {1, 0, 0, 0};
    const auto beyond = cut_avatar_rig(mesh, 1.0f);
    ASSERT_TRUE(beyond);
    // The hand's only triangle has moved to piece 0, and a piece without triangles is left out.
    EXPECT_EQ(bones_of(beyond->segments), (std::vector<std::uint32_t>{k_skel_pelvis, k_skel_head}));
    EXPECT_EQ(beyond->meshes[0].source_triangles, (std::vector<std::uint32_t>{1, 2}));
}

TEST(AvatarRig, TrianglePieceIsTheSecondAndThirdVertexsElseTheFirsts) {
    SkinnedAvatar a = three_bones();
    const std::uint32_t p = a.vertex({0, 1, 0}, 0);
    const std::uint32_t h = a.vertex({0, 1.6f, 0}, 1);
    const std::uint32_t n = a.vertex({0.7f, 1.4f, 0}, 2);
    // The corner order matters: {p, h, h} goes to the head although its first vertex is on the
    // pelvis, while {h, p, n} goes there because no two corners agree.
    a.indices = {p, h, n,  // three pieces: the first vertex's
                 p, h, h,  // second and third agree: theirs
                 h, p, n,  // the first vertex's again
                 p, n, n}; // the hand's
    const auto cut = cut_avatar_rig(parsed(a), 1.0f);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->segments.size(), 3u);
    EXPECT_EQ(cut->meshes[0].source_triangles, std::vector<std::uint32_t>{0});
    EXPECT_EQ(cut->meshes[1].source_triangles, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(cut->meshes[2].source_triangles, std::vector<std::uint32_t>{3});
    // A vertex of another piece is copied into the piece of the triangle.
    EXPECT_EQ(cut->meshes[0].source_vertices, (std::vector<std::uint32_t>{p, h, n}));
    // Local numbers are given on first use. Triangle 1 (p, h, h) makes p 0 and h 1, and triangle 2
    // (h, p, n) reuses both and adds n as 2.
    EXPECT_EQ(cut->meshes[1].local_indices, (std::vector<std::uint32_t>{0, 1, 1, 1, 0, 2}));
    // Six corners, but only three different vertices.
    EXPECT_EQ(cut->segments[1].vertex_count, 3u);
}

TEST(AvatarRig, ChildDirections) {
    // Spine0 has vertices, Spine1 (its first child candidate) none: the empty piece still gives
    // the direction, and is dropped afterwards. The chest (Spine2) has no candidate at all.
    SkinnedAvatar a;
    // Chest and Neck share one position, so the offset between them is zero.
    a.joints = {{"Hips", -1, {0, 1.0f, 0}},
                {"Spine", 0, {0, 1.1f, 0.01f}},
                {"Spine1", 1, {0, 1.3f, 0.03f}},
                {"Chest", 2, {0, 1.45f, 0}},
                {"Neck", 3, {0, 1.45f, 0}}};
    a.triangle({0, 1.1f, 0}, 1, 1, 1);
    a.triangle({0, 1.45f, 0}, 3, 3, 3);
    a.triangle({0, 1.5f, 0}, 4, 4, 4);
    const auto cut = cut_avatar_rig(parsed(a), 1.0f);
    ASSERT_TRUE(cut);
    // Hips and Spine1 have no triangles, so they are missing from the result although both were
    // mapped.
    ASSERT_EQ(bones_of(cut->segments),
              (std::vector<std::uint32_t>{k_skel_spine0, k_skel_spine2, k_skel_neck0}));
    const RigSegment& spine = cut->segments[0];
    EXPECT_EQ(spine.has_child, 1u);
    EXPECT_EQ(spine.has_direction, 1u);
    EXPECT_EQ(spine.child_tag, k_skel_spine1);
    // Spine1 less Spine is (0, 0.2, 0.02) in file axes, and swapping y and z gives (0, 0.02, 0.2).
    expect_vec(spine.direction, {0, 0.02f, 0.2f});
    // The chest's candidates are Spine3, Neck0 and Head: the neck is there, but at the same
    // place, so the tag is kept without a direction.
    const RigSegment& chest = cut->segments[1];
    EXPECT_EQ(chest.has_child, 0u);
    EXPECT_EQ(chest.has_direction, 0u);
    EXPECT_EQ(chest.child_tag, k_skel_neck0);
    expect_vec(chest.direction, {0, 0, 0});
    // The neck's only candidate, the head, is missing.
    const RigSegment& neck = cut->segments[2];
    EXPECT_EQ(neck.has_child, 0u);
    // No tag at all, unlike the chest, where a child was found but too close to give a direction.
    EXPECT_EQ(neck.child_tag, 0u);
}

TEST(AvatarRig, TorsoWithoutChildCandidates) {
    SkinnedAvatar a;
    // The hips are Spine2's parent, and a parent is never used as a child candidate here.
    a.joints = {{"Hips", -1, {0, 1.0f, 0}}, {"Spine2", 0, {0, 1.4f, 0}}};
    a.triangle({0, 1.4f, 0}, 1, 1, 1);
    const auto cut = cut_avatar_rig(parsed(a), 1.0f);
    ASSERT_TRUE(cut);
    ASSERT_EQ(bones_of(cut->segments), std::vector<std::uint32_t>{k_skel_spine2});
    EXPECT_EQ(cut->segments[0].has_child, 0u);
    EXPECT_EQ(cut->segments[0].has_direction, 0u);
    expect_vec(cut->segments[0].direction, {0, 0, 0});
}

// A mesh made directly, for what no valid file gives: one joint, `triangles` separate triangles.
GlbMesh one_bone_mesh(std::size_t triangles) {
    GlbMesh mesh;
    mesh.joint_names = {"Hips"};
    mesh.joint_parents = {std::nullopt};
    // Stored by columns, with the translation in the last four numbers: moving by -1 in y undoes a
    // bind position of (0, 1, 0).
    mesh.inverse_bind_matrices = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1}};
    for (std::size_t v = 0; v < 3 * triangles; ++v) {
        // Every vertex is at y 1, so the mesh has no height and isn't rescaled. Positions repeat
        // after 100 vertices, but each corner keeps its own index.
        mesh.positions.push_back({0.001f * static_cast<float>(v % 100), 1, 0});
        mesh.joints.push_back({0, 0, 0, 0});
        mesh.weights.push_back({1, 0, 0, 0});
        mesh.indices.push_back(static_cast<std::uint32_t>(v));
    }
    return mesh;
}

TEST(AvatarRig, PiecesStayWithinSixteenBitIndices) {
    // 21,846 triangles of their own vertices: after 21,845 the piece holds 65,535 vertices.
    const auto cut = cut_avatar_rig(one_bone_mesh(21846), 1.0f);
    ASSERT_TRUE(cut);
    // 3 * 21,845 = 65,535, exactly the limit. The last triangle needs three more vertices, so it
    // is dropped whole and not split.
    EXPECT_EQ(cut->segments[0].vertex_count, 65535u);
    EXPECT_EQ(cut->meshes[0].source_triangles.size(), 21845u);
    // Triangles count from 0, so the last one kept is 21,844 and the one left out is 21,845.
    EXPECT_EQ(cut->meshes[0].source_triangles.back(), 21844u);
}

TEST(AvatarRig, MeshesBreakingTheRecordsPromises) {
    struct Row {
        std::string_view name;
        // Changes a good mesh in one respect. A row without an error must still be cut.
        void (*spoil)(GlbMesh&);
        std::optional<RigError> error;
    };
    const Row rows[] = {
        {"no triangle", [](GlbMesh& m) { m.indices.clear(); }, RigError::NoMappedJoints},
        {"corners out of range",
         [](GlbMesh& m) {
             // The mesh has 9 vertices, so corner 99 rules out the only full triangle, and the 7
             // left over doesn't make another.
             m.indices = {0, 1, 99, 7};
         },
         RigError::NoMappedJoints},
        {"fewer inverse binds than joints", [](GlbMesh& m) { m.joint_names.push_back("Head"); },
         RigError::NoSkin},
        {"a weight list too short", [](GlbMesh& m) { m.weights.pop_back(); }, RigError::NoSkin},
        {"no joints", [](GlbMesh& m) { m.joint_names.clear(); }, RigError::NoSkin},
        {"NaN weights and positions",
         [](GlbMesh& m) {
             // Both weights are for joint 0. Values that aren't finite must not make the cut fail
             // or lose the piece.
             m.weights[0] = {std::nanf(""), 1, 0, 0};
             m.positions[1] = {std::nanf(""), INFINITY, -INFINITY};
         },
         std::nullopt},
        {"parents of another length",
         [](GlbMesh& m) {
             // Three parents for one joint: the length of this list isn't a condition for a rig.
             m.joint_parents = {0, 0, 0};
         },
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh mesh for each row, so one row's damage doesn't reach the next.
        GlbMesh mesh = one_bone_mesh(3);
        row.spoil(mesh);
        const auto cut = cut_avatar_rig(mesh, 1.0f);
        if (row.error) {
            ASSERT_FALSE(cut);
            EXPECT_EQ(cut.error(), *row.error);
        } else {
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->segments.size(), 1u);
        }
    }
}

TEST(AvatarRig, ChildTable) {
    const auto row = [](std::uint32_t bone) {
        // Copied into a vector so that it can be compared and printed.
        const auto c = rig_child_candidates(bone);
        return std::vector<std::uint32_t>(c.begin(), c.end());
    };
    // Candidates run from the nearest bone outwards, so a rig that lacks the middle spine bones
    // still finds a child further up.
    EXPECT_EQ(row(k_skel_spine0),
              (std::vector<std::uint32_t>{k_skel_spine1, k_skel_spine2, k_skel_spine3, k_skel_neck0,
                                          k_skel_head}));
    EXPECT_EQ(row(k_skel_spine3), (std::vector<std::uint32_t>{k_skel_neck0, k_skel_head}));
    EXPECT_EQ(row(k_skel_r_clavicle), std::vector<std::uint32_t>{k_skel_r_upperarm});
    EXPECT_EQ(row(k_skel_l_foot), std::vector<std::uint32_t>{k_skel_l_toe0});
    // For these bones the table is empty, so their pieces never get a direction.
    EXPECT_TRUE(row(k_skel_pelvis).empty());
    EXPECT_TRUE(row(k_skel_head).empty());
    EXPECT_TRUE(row(k_skel_l_hand).empty());
    EXPECT_TRUE(row(k_skel_spine4).empty());
}

TEST(AvatarRig, HumanoidCutsIntoOnePiecePerBone) {
    Recorder r;
    r.files[std::string(k_path)] = test::skinned_glb(test::humanoid_avatar());
    RigRegistry registry;
    ASSERT_TRUE(r.load(registry));
    const AvatarRig& rig = registry[0];
    ASSERT_EQ(rig.segments.size(), 22u);
    std::size_t with_child = 0;
    for (std::size_t i = 0; i < rig.segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(rig.segments[i].vertex_count, 8u);
        // Slots are handed out in piece order, so 22 pieces take 40 to 61 without a gap.
        EXPECT_EQ(rig.segments[i].slot, static_cast<std::int32_t>(40 + i));
        // has_child is 0 or 1, so the sum counts the pieces that have a child.
        with_child += rig.segments[i].has_child;
    }
    // Every spine, clavicle, arm, leg and foot bone points at its child; hips, head, hands and
    // toes do not.
    EXPECT_EQ(with_child, 16u);
}

// Every prefix and every byte flipped of a small rigged file: a rig or a clean failure, which
// leaves the registry as it was and writes one line.
TEST(AvatarRig, TruncatedAndCorruptedFiles) {
    SkinnedAvatar a = three_bones();
    // The first and third triangles mix joints, so damaged joint numbers or weights can also
    // change which piece a triangle goes to.
    a.triangle({0, 1.0f, 0}, 0, 0, 1);
    a.triangle({0, 1.6f, 0}, 1, 1, 1);
    a.triangle({0.7f, 1.4f, 0}, 2, 2, 0);
    const std::vector<std::uint8_t> file = test::skinned_glb(a);
    std::vector<std::vector<std::uint8_t>> inputs;
    // Starts with the empty file and stops one byte short of the whole one.
    for (std::size_t n = 0; n < file.size(); ++n) {
        inputs.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        inputs.push_back(file);
        // An XOR with a nonzero value always changes the byte, so no input equals the original.
        // Each input changes a single byte.
        inputs.back()[at] ^= 0xA5;
    }
    std::size_t rigged = 0;
    for (const auto& input : inputs) {
        // A new Recorder and registry for each input, so the log and size checks see one load
        // only.
        Recorder r;
        r.files[std::string(k_path)] = input;
        RigRegistry registry;
        const auto index = r.load(registry);
        if (index) {
            ++rigged;
            ASSERT_EQ(registry.size(), 1u);
            EXPECT_LE(registry[0].segments.size(), k_max_rig_segments);
            // The report line and the segment line.
            EXPECT_EQ(r.log.size(), 2u);
        } else {
            ASSERT_TRUE(registry.empty());
            ASSERT_EQ(r.log.size(), 1u);
            // The common start of "can't be read" and "can't be rigged", since damage may be
            // noticed at either stage.
            EXPECT_TRUE(r.log[0].starts_with("bone_rig: 'C:\\m\\a.glb' can't be "));
        }
    }
    // Without this the test would also pass if every input were refused, and the success branch
    // would check nothing.
    EXPECT_GT(rigged, 0u); // flips inside the bytes of a float leave a valid file
}

} // namespace
} // namespace quarn
