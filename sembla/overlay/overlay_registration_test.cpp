// Overlay mesh registration: a whole mesh normalised into a slot, its textures decoded once per
// distinct image and capped, rig pieces made into slots of their own, and the files of mesh
// rules registered with the host's renderer or the built-in overlay on the simulated process.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "quarn/rig/host_renderer_test_support.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/d3d12_test_support.hpp"
#include "sembla/overlay/model_notices.hpp"
#include "sembla/overlay/overlay_decimate.hpp"
#include "sembla/overlay/overlay_glb_test_support.hpp"
#include "sembla/overlay/overlay_mesh_build.hpp"
#include "sembla/overlay/overlay_registration.hpp"
#include "sembla/overlay/overlay_rig.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Leaves normals, UVs, colours, materials and triangle materials empty, so a build of such a mesh
// runs through the defaults for missing lists unless the test fills them in afterwards.
quarn::GlbMesh mesh_of(std::vector<std::array<float, 3>> positions,
                       std::vector<std::uint32_t> indices) {
    quarn::GlbMesh mesh;
    mesh.positions = std::move(positions);
    mesh.indices = std::move(indices);
    return mesh;
}

// Decodes any image whose first byte is 'T' into a 1 x 1 texture of that image's second byte;
// every other image fails. Counts the calls.
int g_decodes = 0;
std::optional<DecodedTexture> counting_decoder(std::span<const std::uint8_t> bytes) {
    // Counted before the check, so a failed decode counts as well. The tests on repeated broken
    // images and on the cap of 64 rely on that.
    ++g_decodes;
    if (bytes.size() < 2 || bytes[0] != 'T') {
        return std::nullopt;
    }
    // The second byte becomes the single pixel, so "TA" and "TB" give different textures while two
    // images "Tq" give equal ones.
    return DecodedTexture{{bytes[1]}, 1, 1};
}

quarn::GlbMaterial material_with(std::string_view image) {
    quarn::GlbMaterial m;
    // Two calls with the same text give equal bytes in separate buffers, while copies of one
    // returned material share a buffer. The decode tests use both forms, because a duplicate image
    // can reach the builder either way.
    m.base_color_image = quarn::GlbImage{
        "image/png", quarn::SharedBytes(std::span(
                         reinterpret_cast<const std::uint8_t*>(image.data()), image.size()))};
    return m;
}

// A grid of `n` x `n` quads in the x-y plane, 2 n^2 triangles.
quarn::GlbMesh grid_mesh(std::uint32_t n) {
    quarn::GlbMesh mesh;
    for (std::uint32_t y = 0; y <= n; ++y) {
        for (std::uint32_t x = 0; x <= n; ++x) {
            // The height is 1.75, the standard height, so the normalising factor is 1 and a test
            // with this grid measures the reduction alone.
            mesh.positions.push_back({static_cast<float>(x) / static_cast<float>(n),
                                      static_cast<float>(y) / static_cast<float>(n) * 1.75f, 0});
        }
    }
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            // The lower left corner of the quad in rows of n + 1 vertices. With n = 300, x = 2 and
            // y = 1 it is 303, and the opposite corner a + n + 2 = 605 is column 3 of row 2. Both
            // triangles share that diagonal and wind the same way.
            const std::uint32_t a = y * (n + 1) + x;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
        }
    }
    return mesh;
}

// The simulated process with Direct3D 12, its files reachable through the runtime, and a fresh
// host renderer cell set that looks in the simulated loader list (where no emulator is).
class OverlayRegistration : public ::testing::Test {
protected:
    OverlayRegistration() {
        // The members are built before this body runs, so the simulated process already exists
        // when the runtime's process-wide state is reset and pointed at it.
        quarn::rt::reset_entry_state_for_tests();
        quarn::rt::accept_game_table();
        quarn::rt::forget_game_imports();
        quarn::host_renderer() = quarn::HostRenderer{{}, {}, {}, &quarn::rt::module_export};
        reset_model_notices_for_tests();
        // The host renderer's counter is separate from the built-in one. Both stand at 32 at the
        // start of a test, so a test tells the two paths apart by which counter has moved.
        state.replace_engine.next_host_slot = k_default_base_slot;
    }
    ~OverlayRegistration() override {
        // The renderer cells are process-wide and outlive the fixture. Without this reset a test
        // that used the fake host would leave its functions in place for the next one.
        quarn::host_renderer() = quarn::HostRenderer{{}, {}, {}, &quarn::rt::module_export};
        // The pointer refers to the member `fake`, which is destroyed right after this body, so it
        // has to be cleared here.
        quarn::test::g_fake_host = nullptr;
        reset_model_notices_for_tests();
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }

    void put(std::string_view name, const Bytes& bytes) {
        // Written below mods/models because a bare file name in a rule is looked up there. The
        // view carries its length, so zero bytes inside a binary file are kept.
        process.host.folder().write(
            "mods/models/" + std::string(name),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    static std::string path_of(std::string_view name) {
        // The full path as the runtime spells it. Log lines about reading a file and the name
        // lists of both renderers hold this form, not the rule's spelling.
        return "C:\\game\\mods\\models\\" + std::string(name);
    }
    // The host renderer is the fake from now on.
    void use_fake_host() {
        quarn::test::g_fake_host = &fake;
        quarn::host_renderer() = quarn::test::fake_renderer();
    }
    // A copy of table entry `number`, taken under the lock.
    std::optional<OverlaySlot> entry(std::uint32_t number) {
        OverlayShared& shared = overlay_shared();
        // Nothing between taking and releasing the lock returns early, so the lock is given back
        // on both branches. The caller then examines its own copy without holding it.
        shared.lock.take_spinning();
        std::optional<OverlaySlot> copy;
        // A number past the table gives an empty result, the same as an entry that holds no slot.
        if (number < shared.slots.entries.size()) {
            copy = shared.slots.entries[number];
        }
        shared.lock.release();
        return copy;
    }

    // Declared first, so it is built before `state` and `fake` and destroyed after them.
    D3d12Process process;
    ModState state;
    quarn::test::FakeHost fake;
};

} // namespace

// ---- The whole mesh -------------------------------------------------------------------------

TEST_F(OverlayRegistration, TallAndSmallMeshesAreBroughtToStandardHeight) {
    struct Row {
        float height;
        float scale;
    };
    // The heights cover each outcome: 170 shrinks to 1.75, 1.8 is near enough to stay as it is,
    // 0.1 grows by 17.5 to 1.75, 0.00005 counts as flat and is left alone, and 8.0001 is already
    // tall enough to be shrunk.
    const Row rows[] = {{170.0f, 1.75f / 170.0f},
                        {1.8f, 1.0f},
                        {0.1f, 17.5f},
                        {0.00005f, 1.0f},
                        {8.0001f, 1.75f / 8.0001f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        const auto built =
            build_overlay_slot(mesh_of({{0, 0, 0}, {1, row.height, 0}, {0, 0, 1}}, {0, 1, 2}));
        ASSERT_TRUE(built.has_value());
        // The vertex (1, height, 0) of a triangle spanning 0..1 in x and z. Centring moves it to
        // (0.5, height, -0.5) before scaling, so a height of 170 ends at about (0.0051, 1.75,
        // -0.0051).
        const std::array<float, 3> top = built->slot.positions[1];
        EXPECT_FLOAT_EQ(top[0], 0.5f * row.scale);
        EXPECT_FLOAT_EQ(top[1], row.height * row.scale);
        EXPECT_FLOAT_EQ(top[2], -0.5f * row.scale);
        EXPECT_FLOAT_EQ(overlay_mesh_scale(row.height), row.scale);
    }
}

TEST_F(OverlayRegistration, MeshIsCentredOnItsAxisAndNonFiniteVerticesGoToTheOrigin) {
    // x 1..3, y 10..11.8, z -1..1; the NaN vertex's -50 must not lower the floor.
    const auto built = build_overlay_slot(mesh_of(
        {{1, 10, 1}, {3, 10, -1}, {2, 11.8f, 0}, {k_nan, -50, 7}, {k_inf, 0, 0}}, {0, 1, 2}));
    ASSERT_TRUE(built.has_value());
    const OverlaySlot& slot = built->slot;
    // The centre is x = 2 and z = 0 and the floor is y = 10, so (3, 10, -1) moves to (1, 0, -1).
    // The height of 1.8 keeps the scale at 1.
    EXPECT_EQ(slot.positions[1], (std::array<float, 3>{1, 0, -1}));
    // One non-finite coordinate discards the whole vertex: the finite -50 and 7 beside the NaN are
    // not kept. The vertex stays in the list, because removing it would shift the indices of those
    // after it.
    EXPECT_EQ(slot.positions[3], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(slot.positions[4], (std::array<float, 3>{0, 0, 0}));
    // The box is that of the three finite vertices after the move. The two vertices put at the
    // origin lie within it and do not widen it.
    EXPECT_EQ(slot.bounds_min, (std::array<float, 3>{-1, 0, -1}));
    EXPECT_FLOAT_EQ(slot.bounds_max[1], 1.8f);
    EXPECT_TRUE(overlay_slot_consistent(slot));
}

TEST_F(OverlayRegistration, BrokenTrianglesAreDroppedAndPartsCountSourceTriangles) {
    // Eight vertices and three triangles: 4, 4, 7 repeats a corner, 0, 1, 2 is good, and 1, 2, 8
    // points one past the last vertex.
    quarn::GlbMesh mesh =
        mesh_of(std::vector<std::array<float, 3>>(8, {0, 0, 0}), {4, 4, 7, 0, 1, 2, 1, 2, 8});
    mesh.positions[1] = {1, 0, 0};
    mesh.positions[2] = {0, 1, 0};
    // The surviving triangle is the second in the source, so its part must be 6. Counting kept
    // triangles instead would pick 5, the material of the dropped first one.
    mesh.triangle_materials = {5, 6, 7};
    // Makes 5, 6 and 7 valid material numbers.
    mesh.materials.resize(8);
    const auto built = build_overlay_slot(mesh);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->slot.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(built->slot.part_ids, (std::vector<std::uint16_t>{6}));

    // Without triangle materials: 0xFFFF when the mesh has no material, else 0.
    mesh.triangle_materials.clear();
    EXPECT_EQ(build_overlay_slot(mesh)->slot.part_ids, (std::vector<std::uint16_t>{0}));
    mesh.materials.clear();
    EXPECT_EQ(build_overlay_slot(mesh)->slot.part_ids, (std::vector<std::uint16_t>{k_no_part}));
}

TEST_F(OverlayRegistration, MeshWithoutUsableTriangleIsNoTriangles) {
    // Each row removes the last usable triangle in another way. The final row holds 0, 0, 1 with a
    // repeated corner and 1, 2, 3 with an index past its three vertices.
    const struct {
        const char* name;
        quarn::GlbMesh mesh;
    } rows[] = {
        {"no vertex", mesh_of({}, {0, 1, 2})},
        {"two indices", mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1})},
        {"no finite vertex", mesh_of({{k_nan, 0, 0}, {k_inf, 0, 0}, {0, k_nan, 0}}, {0, 1, 2})},
        {"all degenerate", mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1, 1, 2, 3})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto built = build_overlay_slot(row.mesh);
        ASSERT_FALSE(built.has_value());
        // The builder reports a mesh error. `register_overlay_mesh` logs its text and returns
        // `InvalidArgument` in its place, as the degenerate file further down shows.
        EXPECT_EQ(built.error(), quarn::GlbError::NoTriangles);
    }
}

TEST_F(OverlayRegistration, VertexListsAreMadeWholeAndFinite) {
    quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2});
    mesh.normals = {{0, 2, 0}, {0, 0, 0}, {k_inf, 0, 0}}; // the fourth vertex has none
    // Two UV pairs and one colour for four vertices: the builder has to extend short lists, since
    // a slot holds one entry per vertex in each of them.
    mesh.uvs = {{0.5f, k_nan}, {k_inf, 0.25f}};
    mesh.colors = {0xFF332211};
    const auto built = build_overlay_slot(mesh);
    ASSERT_TRUE(built.has_value());
    const OverlaySlot& slot = built->slot;
    ASSERT_TRUE(overlay_slot_consistent(slot));
    // A usable normal is brought to length 1, so (0, 2, 0) becomes (0, 1, 0). One that is present
    // but zero or infinite becomes +Z, while a missing one becomes +Y, so the two defaults must
    // not be merged.
    EXPECT_EQ(slot.normals[0], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(slot.normals[1], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(slot.normals[2], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(slot.normals[3], (std::array<float, 3>{0, 1, 0}));
    // UVs are repaired one component at a time, unlike positions: the 0.5 beside the NaN survives.
    EXPECT_EQ(slot.uvs[0], (std::array<float, 2>{0.5f, 0}));
    EXPECT_EQ(slot.uvs[1], (std::array<float, 2>{0, 0.25f}));
    EXPECT_EQ(slot.uvs[2], (std::array<float, 2>{0, 0}));
    // The packed colour has red in its lowest byte, so 0xFF332211 splits into 0x11, 0x22, 0x33 and
    // the top byte is dropped. Vertices without a colour are white.
    EXPECT_EQ(slot.colors[0], (std::array<std::uint8_t, 3>{0x11, 0x22, 0x33}));
    EXPECT_EQ(slot.colors[1], (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST_F(OverlayRegistration, ImagesWithTheSameBytesAreDecodedOnce) {
    // Three materials, each with its own buffer of the same bytes; a fourth without an image.
    quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.materials = {material_with("Tq"), material_with("Tq"), material_with("Tq"), {}};
    // The factor belongs to the material and takes no part in matching images, so this material
    // still shares texture 0 with the other two.
    mesh.materials[1].base_color_factor = {0.5f, 0.25f, 1, 1};
    g_decodes = 0;
    const auto built = build_overlay_slot(mesh, &counting_decoder);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(g_decodes, 1);
    ASSERT_EQ(built->slot.textures.size(), 1u);
    ASSERT_EQ(built->slot.materials.size(), 4u);
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(built->slot.materials[m].textured, 1);
        EXPECT_EQ(built->slot.materials[m].texture_index, 0);
    }
    EXPECT_EQ(built->slot.materials[3].textured, 0);
    EXPECT_EQ(built->slot.materials[1].base_color_factor,
              (std::array<float, 4>{0.5f, 0.25f, 1, 1}));
}

TEST_F(OverlayRegistration, FailedImageIsTriedOnceHoweverManyMaterialsNameIt) {
    quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    for (int m = 0; m < 500; ++m) {
        mesh.materials.push_back(material_with("broken")); // 500 buffers of the same bytes
    }
    const quarn::GlbMaterial shared = material_with("also broken");
    mesh.materials.insert(mesh.materials.end(), 500, shared); // one buffer, 500 times
    g_decodes = 0;
    const auto built = build_overlay_slot(mesh, &counting_decoder);
    ASSERT_TRUE(built.has_value());
    // A thousand materials name two distinct images, so there are two attempts. A failure has to
    // be remembered just like a success, or each material would start the decoder again.
    EXPECT_EQ(g_decodes, 2);
    // The builder's own count must agree with the calls the decoder saw.
    EXPECT_EQ(built->decode_attempts, 2u);
    EXPECT_TRUE(built->slot.textures.empty());
    for (const OverlayMaterial& m : built->slot.materials) {
        EXPECT_EQ(m.textured, 0);
    }
}

TEST_F(OverlayRegistration, AMeshDecodesAtMost64DistinctImages) {
    // 40 broken images, then 30 good ones: the decoder sees the first 64 distinct images only;
    // a material past the cap naming a decoded image's bytes still gets its texture.
    quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The leading 'x' makes the decoder fail. These failures use up 40 of the 64 attempts, so the
    // cap bounds the decoding work and not just the number of textures kept.
    for (int i = 0; i < 40; ++i) {
        mesh.materials.push_back(material_with("x" + std::to_string(i)));
    }
    for (int i = 0; i < 30; ++i) {
        // The second byte runs through 30 different values from 'A' on, so no two of these images
        // match.
        mesh.materials.push_back(material_with(std::string("T") + static_cast<char>('A' + i)));
    }
    mesh.materials.push_back(material_with("TA"));
    g_decodes = 0;
    const auto built = build_overlay_slot(mesh, &counting_decoder);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(g_decodes, 64);
    // 64 attempts less 40 failures leave 24 textures, numbered 0 to 23 in the order they were
    // decoded.
    EXPECT_EQ(built->slot.textures.size(), 24u);
    const std::vector<OverlayMaterial>& m = built->slot.materials;
    // Material 63 names the 64th distinct image, the last one within the cap. A texture's number
    // differs from its material's, because failed images take no place in the texture list.
    EXPECT_EQ(m[40 + 23].textured, 1);
    EXPECT_EQ(m[40 + 23].texture_index, 23);
    EXPECT_EQ(m[40 + 24].textured, 0); // the 65th distinct image
    // Material 70 is the extra "TA" at the end. The cap stops new decodes, but looking up an image
    // that is already decoded still works.
    EXPECT_EQ(m[70].textured, 1);
    EXPECT_EQ(m[70].texture_index, 0);
}

TEST_F(OverlayRegistration, MeshAboveTheIndexLimitIsReduced) {
    // 300 x 300 quads make 180,000 triangles of three indices each.
    const auto built = build_overlay_slot(grid_mesh(300)); // 540,000 indices
    ASSERT_TRUE(built.has_value());
    EXPECT_GT(built->reduction_passes, 0u);
    EXPECT_LE(built->slot.indices.size(), k_overlay_index_limit);
    EXPECT_GE(built->slot.indices.size(), 3u);
    // Reduction changes the vertex and triangle lists, so they must still match in length
    // afterwards.
    EXPECT_TRUE(overlay_slot_consistent(built->slot));
}

namespace {

// A slot the rasteriser can draw: whole lists, indices in range, one part per triangle, texture
// indices in range.
void expect_drawable(const BuiltOverlaySlot& built) {
    const OverlaySlot& slot = built.slot;
    // A fatal check here ends this helper but not the calling loop, so the remaining prefixes or
    // corrupted copies are still tried. The later checks rely on the lists being consistent.
    ASSERT_TRUE(overlay_slot_consistent(slot));
    ASSERT_EQ(slot.part_ids.size() * 3, slot.indices.size());
    for (const std::uint32_t i : slot.indices) {
        ASSERT_LT(i, slot.positions.size());
    }
    for (const OverlayMaterial& m : slot.materials) {
        // The texture index matters when the material is textured, so it is not checked for the
        // others.
        ASSERT_TRUE(m.textured == 0 || m.texture_index < slot.textures.size());
    }
}

} // namespace

TEST_F(OverlayRegistration, EveryPrefixOfAFileGivesAnErrorOrADrawableSlot) {
    const Bytes file = mesh_glb(textured_quad());
    std::size_t loaded = 0;
    // The upper end is included: the last round passes the whole file, and the first an empty
    // span.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        SCOPED_TRACE(n);
        const auto built = load_overlay_slot(std::span(file.data(), n));
        if (built) {
            expect_drawable(*built);
            ++loaded;
        }
    }
    // Without this the test would also pass if the loader refused everything.
    EXPECT_GE(loaded, 1u); // the whole file
}

TEST_F(OverlayRegistration, CorruptBytesGiveAnErrorOrADrawableSlot) {
    const Bytes file = mesh_glb(textured_quad());
    for (std::size_t at = 0; at < file.size(); ++at) {
        // Flips the lowest bit, the highest bit or all eight. None of the masks is zero, so the
        // byte always changes.
        for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int{flip});
            Bytes corrupt = file;
            corrupt[at] ^= flip;
            const auto built = load_overlay_slot(corrupt);
            // Neither outcome is required for a given byte: a changed coordinate can still give a
            // good mesh, while a changed length may not parse. What matters is that a returned
            // slot keeps its indices in range.
            if (built) {
                expect_drawable(*built);
            }
        }
    }
}

// ---- Rig pieces -----------------------------------------------------------------------------

namespace {

// A piece of the first `triangles` triangles of `mesh`, its vertices as the source's.
quarn::RigSegmentMesh piece_of(const quarn::GlbMesh& mesh, std::size_t triangles) {
    quarn::RigSegmentMesh piece;
    // All source vertices are taken even if the chosen triangles use just some of them, so the
    // source indices remain valid as local ones without renumbering.
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
        piece.source_vertices.push_back(v);
        piece.local_positions.push_back(mesh.positions[v]);
    }
    // `triangles` must not exceed the number in `mesh`, or the end iterator would pass the end of
    // its index list.
    piece.local_indices.assign(mesh.indices.begin(),
                               mesh.indices.begin() + static_cast<std::ptrdiff_t>(3 * triangles));
    for (std::uint32_t t = 0; t < triangles; ++t) {
        piece.source_triangles.push_back(t);
    }
    return piece;
}

} // namespace

TEST_F(OverlayRegistration, RigPieceSharesTheWholeMeshsMaterialsAndTextures) {
    quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2});
    mesh.triangle_materials = {0, 1};
    mesh.materials = {material_with("Tq"), {}};
    mesh.colors = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    const auto whole = build_overlay_slot(mesh, &counting_decoder);
    ASSERT_TRUE(whole.has_value());
    quarn::RigSegmentMesh piece;
    // Local vertices 0, 1 and 2 come from source vertices 3, 1 and 2. The order differs from the
    // source, so an attribute read by local number would give the wrong value.
    piece.source_vertices = {3, 1, 2};
    piece.local_positions = {{0.1f, 0.2f, k_nan}, {0.3f, 0, 0}, {0, 0.4f, 0}};
    piece.local_indices = {0, 1, 2};
    // The piece's single triangle is number 1 in the source, whose material is 1. That becomes its
    // part.
    piece.source_triangles = {1};
    const auto slot = build_segment_slot(mesh, piece, whole->slot);
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(slot->positions.size(), 3u);
    // Positions of a piece are already in its own space, so they are neither centred, scaled nor
    // repaired, unlike those of a whole mesh. Moving them here would separate the piece from its
    // place in the rig.
    EXPECT_TRUE(std::isnan(slot->positions[0][2])); // as the rig made it
    EXPECT_EQ(slot->positions[1], piece.local_positions[1]);
    EXPECT_EQ(slot->positions[2], piece.local_positions[2]);
    // Bounds cannot be left to a NaN. The finite 0.1 and 0.2 of that vertex lie inside the box of
    // the other two, so the expected box is the same with or without them.
    EXPECT_EQ(slot->bounds_min, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(slot->bounds_max, (std::array<float, 3>{0.3f, 0.4f, 0}));
    // Local vertex 0 takes the white of source vertex 3, and local vertex 1 the green of source
    // vertex 1.
    EXPECT_EQ(slot->colors[0], (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(slot->colors[1], (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(slot->part_ids, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(slot->materials.size(), 2u);
    // Tests for the same list, not an equal copy, so a rig of many pieces does not multiply the
    // pixel data.
    EXPECT_TRUE(slot->textures.same_list(whole->slot.textures));
    EXPECT_TRUE(overlay_slot_consistent(*slot));
}

TEST_F(OverlayRegistration, RigPieceWithBrokenListsCannotBeBuilt) {
    const quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const OverlaySlot whole = build_overlay_slot(mesh)->slot;
    const quarn::RigSegmentMesh good = piece_of(mesh, 1);
    const struct {
        const char* name;
        void (*breaks)(quarn::RigSegmentMesh&);
    } rows[] = {
        {"no vertex", [](quarn::RigSegmentMesh& p) { p = {}; }},
        {"two indices", [](quarn::RigSegmentMesh& p) { p.local_indices.resize(2); }},
        {"index past the piece", [](quarn::RigSegmentMesh& p) { p.local_indices[2] = 3; }},
        {"source vertex past the mesh", [](quarn::RigSegmentMesh& p) { p.source_vertices[0] = 3; }},
        {"fewer source vertices", [](quarn::RigSegmentMesh& p) { p.source_vertices.pop_back(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages a fresh copy, so one kind of damage cannot hide another.
        quarn::RigSegmentMesh piece = good;
        row.breaks(piece);
        const auto slot = build_segment_slot(mesh, piece, whole);
        ASSERT_FALSE(slot.has_value());
        EXPECT_EQ(slot.error(),
                  quarn::FrameworkError::invalid_argument("a rig segment could not be built"));
    }
    // The undamaged piece builds against the same whole slot, so the errors above come from the
    // damage alone.
    EXPECT_TRUE(build_segment_slot(mesh, good, whole).has_value());
}

TEST_F(OverlayRegistration, RigPieceAboveTheIndexLimitIsReduced) {
    const quarn::GlbMesh mesh = grid_mesh(300);
    const OverlaySlot whole = build_overlay_slot(mesh)->slot;
    // The piece is cut from the source mesh with all its 180,000 triangles, not from the reduced
    // whole slot, so it needs a reduction of its own.
    const auto slot = build_segment_slot(mesh, piece_of(mesh, mesh.indices.size() / 3), whole);
    ASSERT_TRUE(slot.has_value());
    EXPECT_LE(slot->indices.size(), k_overlay_index_limit);
    EXPECT_GE(slot->indices.size(), 3u);
    EXPECT_TRUE(overlay_slot_consistent(*slot));
}

TEST_F(OverlayRegistration, RigSegmentGoesToTheCounterBesideAStoredWholeMesh) {
    const quarn::GlbMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    std::optional<OverlaySlot> whole = build_overlay_slot(mesh)->slot;
    // Goes into the process-wide record, the one a null `shared` in the environment selects below.
    swap_overlay_slot(overlay_shared(), 40, whole);
    std::uint32_t counter = 41;

    // The first row has a valid whole slot, so its error must come from the full counter. The
    // other two have a free slot at 41 and fail on the whole mesh: 64 is past the table and 39 is
    // empty.
    const struct {
        const char* name;
        std::uint32_t counter;
        std::uint32_t whole;
        std::size_t triangles;
        quarn::FrameworkError error;
    } failures[] = {
        {"no free slot", 64, 40, 1,
         quarn::FrameworkError::refused("no free overlay mesh slots for the rig")},
        {"whole slot past the table", 41, 64, 1,
         quarn::FrameworkError::invalid_argument("a rig segment could not be built")},
        {"whole mesh never stored", 41, 39, 1,
         quarn::FrameworkError::invalid_argument("a rig segment could not be built")},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        counter = row.counter;
        RigSegmentEnv env{&counter, row.whole, nullptr};
        const auto slot = build_rig_segment(&env, mesh, piece_of(mesh, row.triangles));
        ASSERT_FALSE(slot.has_value());
        EXPECT_EQ(slot.error(), row.error);
        // A failure must not use up a slot number, or later pieces would leave gaps in the table.
        EXPECT_EQ(counter, row.counter);
    }
    counter = 41;
    RigSegmentEnv env{&counter, 40, nullptr};
    const auto slot = build_rig_segment(&env, mesh, piece_of(mesh, 1));
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(*slot, 41u);
    EXPECT_EQ(counter, 42u);
    const std::optional<OverlaySlot> stored = entry(41);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_TRUE(stored->textures.same_list(entry(40)->textures));
}

TEST_F(OverlayRegistration, BuiltInRigPiecesGoBesideTheWholeMeshAndShareItsTextures) {
    quarn::test::SkinnedAvatar avatar = quarn::test::humanoid_avatar();
    put("avatar.glb", quarn::test::skinned_glb(avatar));
    // The whole mesh has to be registered first: the pieces borrow the materials and textures of
    // slot 32 and follow it from 33 on.
    const auto slot = register_overlay_mesh(state, "avatar.glb");
    ASSERT_EQ(slot, 32u);
    GlbOptions options; // a humanoid, without the game's skeleton
    quarn::OverlayEntry placement;
    placement.mesh_slot = 32;
    const quarn::OverlayEntry rigged =
        register_overlay_rig(state, "avatar.glb", options, placement);
    ASSERT_EQ(rigged.rig_index, 0u);
    EXPECT_TRUE(state.overlay_is_rig);
    ASSERT_EQ(state.rigs.size(), 1u);
    const std::vector<quarn::RigSegment>& segments = state.rigs[0].segments;
    ASSERT_FALSE(segments.empty());
    // One slot per piece and none besides, which also shows that no slot was spent on the gizmo.
    EXPECT_EQ(state.next_overlay_slot, 33 + segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].slot, static_cast<std::int32_t>(33 + i));
        const std::optional<OverlaySlot> piece = entry(33 + static_cast<std::uint32_t>(i));
        ASSERT_TRUE(piece.has_value());
        EXPECT_TRUE(overlay_slot_consistent(*piece));
        EXPECT_TRUE(piece->textures.same_list(entry(32)->textures));
    }
    EXPECT_EQ(state.rigs[0].axes_slot, -1); // the gizmo is the host renderer's

    // A rigid mesh keeps its bind pose: no second rig.
    options.rig = RigKind::Rigid;
    // The placement comes back unchanged, without a rig index, so the overlay is drawn from the
    // whole mesh in slot 32.
    EXPECT_EQ(register_overlay_rig(state, "avatar.glb", options, placement), placement);
    EXPECT_EQ(state.rigs.size(), 1u);
}

// ---- Files ----------------------------------------------------------------------------------

TEST_F(OverlayRegistration, BuiltInRendererStoresTheFileAfterInstallingItsHooks) {
    const Bytes quad = mesh_glb(textured_quad());
    put("quad.glb", quad);
    const auto slot = register_overlay_mesh(state, "quad.glb");
    ASSERT_TRUE(slot.has_value()) << quarn::error_debug(slot.error());
    EXPECT_EQ(*slot, 32u);
    EXPECT_TRUE(overlay_hooks_installed());
    EXPECT_TRUE(state.overlay_in_use);
    EXPECT_EQ(state.next_overlay_slot, 33u);
    ASSERT_EQ(state.overlay_slots.size(), 1u);
    // The list is keyed by the full path. That is why another spelling of the same file finds this
    // entry again.
    EXPECT_EQ(state.overlay_slots[0].first, path_of("quad.glb"));
    EXPECT_EQ(state.overlay_slots[0].second, 32u);
    EXPECT_TRUE(process.logged(
        "sembla: 'quad.glb' loaded for the built-in overlay renderer (slot=32, verts=4, tris=2, "
        "textures=1); it is drawn there only while the in-game mesh swap can't take it (this "
        "runtime has no scene3d renderer of its own, only the one built into quarn.exe does)"));
    const std::optional<OverlaySlot> stored = entry(32);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->textures.size(), 1u);
    EXPECT_EQ(stored->textures[0].pixels[0], 0xFF1E1EDCu); // the red PNG, R in the lowest byte
    EXPECT_EQ(stored->materials[0].textured, 1);
    EXPECT_FALSE(entry(33).has_value());

    // The same file again, even under another spelling of its path, is not read again.
    std::filesystem::remove(process.host.folder().path_of("mods/models/quad.glb"));
    // The file has been deleted by now, so a second read would end in `NotFound`. Getting 32 back
    // proves that the name list answered.
    EXPECT_EQ(register_overlay_mesh(state, "mods/models/quad.glb"), 32u);
    EXPECT_EQ(state.next_overlay_slot, 33u);
}

TEST_F(OverlayRegistration, UnusableFilesLeaveTheBookkeepingAsItWas) {
    put("text.glb", Bytes{'h', 'e', 'l', 'l', 'o'});
    MeshFile flat = textured_quad();
    // One triangle with a repeated corner: the file parses, and the failure comes later, from the
    // builder.
    flat.indices = {0, 0, 1};
    put("degenerate.glb", mesh_glb(flat));
    process.host.folder().write("mods/models/huge.glb", "");
    // Extends the empty file to one byte over the limit without the test holding 256 MB in memory.
    // The log rounds the size up and so says 257 MB.
    std::filesystem::resize_file(process.host.folder().path_of("mods/models/huge.glb"),
                                 quarn::k_glb_file_limit + 1);
    const struct {
        const char* file;
        quarn::FrameworkError error;
        std::string log;
    } rows[] = {
        {"missing.glb", quarn::FrameworkError(quarn::ErrorKind::NotFound),
         "sembla: D3D12 fallback: '" + path_of("missing.glb") + "' not found"},
        {"huge.glb", quarn::FrameworkError::refused("the .glb file is too big"),
         "sembla: D3D12 fallback: '" + path_of("huge.glb") + "' is 257 MB; the limit is 256 MB"},
        {"text.glb", quarn::FrameworkError::invalid_argument("invalid .glb / .vrm mesh"),
         "sembla: failed to parse 'text.glb' for D3D12 fallback: GLB data is truncated"},
        {"degenerate.glb", quarn::FrameworkError::invalid_argument("invalid .glb / .vrm mesh"),
         "sembla: failed to parse 'degenerate.glb' for D3D12 fallback: "
         "GLB contains no triangle geometry"},
    };
    // The rows share one `state`, so a counter or list entry changed by one failure would show up
    // in the rows after it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto slot = register_overlay_mesh(state, row.file);
        ASSERT_FALSE(slot.has_value());
        EXPECT_EQ(slot.error(), row.error);
        EXPECT_TRUE(process.logged(row.log));
        EXPECT_EQ(state.next_overlay_slot, 32u);
        EXPECT_TRUE(state.overlay_slots.empty());
        EXPECT_FALSE(state.overlay_in_use);
        EXPECT_FALSE(entry(32).has_value());
    }
    // The hooks went in before the first file was read, and stay.
    EXPECT_TRUE(overlay_hooks_installed());
    EXPECT_EQ(take_model_notices().size(), 1u); // the too-big file, announced once
}

TEST_F(OverlayRegistration, HookInstallFailureIsUnsupported) {
    // The hooks are installed before the file is read, so the fault acts first, and the good file
    // below cannot be the cause of the error.
    process.system.inject(quarn::sim::SystemFault::CreateWindowFails);
    put("quad.glb", mesh_glb(textured_quad()));
    const auto slot = register_overlay_mesh(state, "quad.glb");
    ASSERT_FALSE(slot.has_value());
    EXPECT_EQ(slot.error(),
              quarn::FrameworkError::unsupported("D3D12 fallback hook install failed"));
    EXPECT_TRUE(process.logged("sembla: D3D12 fallback hook install failed: dummy_hwnd_failed"));
    EXPECT_FALSE(overlay_hooks_installed());
    EXPECT_EQ(state.next_overlay_slot, 32u);
    EXPECT_FALSE(state.overlay_in_use);
}

TEST_F(OverlayRegistration, BuiltInSlotsRunOutAfterSlot63) {
    const Bytes quad = mesh_glb(textured_quad());
    // The 33 files have the same bytes but different names. Registration goes by path, not
    // content, so each one needs its own slot.
    for (int i = 0; i < 33; ++i) {
        put("m" + std::to_string(i) + ".glb", quad);
    }
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(register_overlay_mesh(state, "m" + std::to_string(i) + ".glb"), 32 + i);
    }
    const auto last = register_overlay_mesh(state, "m32.glb");
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error(),
              quarn::FrameworkError::refused("no free fallback mesh slots remaining"));
    // The counter rests at 64, one past the last slot. The refused file neither moved it nor
    // entered the name list.
    EXPECT_EQ(state.next_overlay_slot, 64u);
    EXPECT_EQ(state.overlay_slots.size(), 32u);
}

TEST_F(OverlayRegistration, HostRendererGetsTheFileBytesUnchanged) {
    use_fake_host();
    const Bytes quad = mesh_glb(textured_quad());
    put("quad.glb", quad);
    EXPECT_EQ(register_overlay_mesh(state, "quad.glb"), 32u);
    EXPECT_EQ(fake.last_glb, quad);
    // The slot number alone does not tell which renderer took the file, since both counters start
    // at 32. This counter moving to 33 does.
    EXPECT_EQ(state.replace_engine.next_host_slot, 33u);
    ASSERT_EQ(state.replace_engine.mesh_slots.size(), 1u);
    EXPECT_EQ(state.replace_engine.mesh_slots[0].first, path_of("quad.glb"));
    // Registered once: no second read, no second register call.
    EXPECT_EQ(register_overlay_mesh(state, "quad.glb"), 32u);
    // Comparing the whole call list shows that the second registration did not reach the host
    // again.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"register 32 " + std::to_string(quad.size()) + " glTF"}));
    EXPECT_FALSE(state.overlay_in_use);
    EXPECT_FALSE(overlay_hooks_installed());
}

TEST_F(OverlayRegistration, HostRendererFailuresKeepItsCounter) {
    use_fake_host();
    put("quad.glb", mesh_glb(textured_quad()));
    // Longer than the 12-byte header of a binary glTF file, so the file is wrong in content and
    // not merely cut short.
    put("text.glb", Bytes(32, 'x'));

    auto missing = register_overlay_mesh(state, "missing.glb");
    EXPECT_EQ(missing.error(), quarn::FrameworkError(quarn::ErrorKind::NotFound));
    EXPECT_TRUE(process.logged("replace: '" + path_of("missing.glb") + "' not found"));

    auto rejected = register_overlay_mesh(state, "text.glb");
    EXPECT_EQ(rejected.error(),
              quarn::FrameworkError::invalid_argument("not a valid binary glTF (.glb)"));
    // A non-zero verdict makes the fake host turn down a file that is itself well formed, which
    // gives a different error text from the one for a bad file.
    fake.verdict = 1;
    auto refused = register_overlay_mesh(state, "quad.glb");
    EXPECT_EQ(refused.error(),
              quarn::FrameworkError::invalid_argument("scene3d rejected GLB payload"));
    // Checked after three different failures in a row: a missing file, a malformed one and a
    // refusal by the host.
    EXPECT_EQ(state.replace_engine.next_host_slot, 32u);
    EXPECT_TRUE(state.replace_engine.mesh_slots.empty());

    // The host accepts again, so the full counter set on the next line is the sole reason for the
    // last error.
    fake.verdict = 0;
    state.replace_engine.next_host_slot = 64;
    auto full = register_overlay_mesh(state, "quad.glb");
    EXPECT_EQ(full.error(), quarn::FrameworkError::refused("no free scene3d mesh slots remaining"));
    // An error on the host's path is final: the file is not passed on to the built-in renderer,
    // whose hooks would otherwise be installed by now.
    EXPECT_FALSE(overlay_hooks_installed());
}

TEST_F(OverlayRegistration, HostWithoutItsRegisterExportLeavesTheFileToTheBuiltInRenderer) {
    // The choice of renderer depends on the register export, not on the host merely being present.
    fake.has_register = false;
    use_fake_host();
    put("quad.glb", mesh_glb(textured_quad()));
    EXPECT_EQ(register_overlay_mesh(state, "quad.glb"), 32u);
    EXPECT_TRUE(state.overlay_in_use);
    EXPECT_TRUE(overlay_hooks_installed());
    // The returned 32 came from the built-in counter, and the host's counter and name list are
    // untouched.
    EXPECT_EQ(state.replace_engine.next_host_slot, 32u);
    EXPECT_TRUE(state.replace_engine.mesh_slots.empty());
    EXPECT_TRUE(entry(32).has_value());
}

#endif
