/*
 * Registers a small hand-made piece through the fake host and checks the slot returned, the bytes
 * sent and the counter afterwards. The renderer comes from `fake_renderer` and is passed in the
 * `HostSegmentSlots`, so the process-wide cells stay unused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quarn/rig/host_renderer_test_support.hpp"
#include "quarn/rig/host_segment.hpp"
#include "quarn/rig/segment_glb.hpp"

namespace quarn {
namespace {

// A piece of three vertices taken from a three-vertex mesh in another order.
struct Piece {
    // The vertex order 2, 0, 1 differs from the mesh's own, and one vertex has its own normal and
    // colour, so a writer that ignored `source_vertices` would give other bytes.
    GlbMesh mesh;
    RigSegmentMesh piece;
    Piece() {
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
        mesh.colors = {0xFFFFFFFF, 0xFFFFFFFF, 0x80FF3300};
        piece.source_vertices = {2, 0, 1};
        piece.local_positions = {{-1, 2, 3}, {4, -5, 6}, {0.5f, 0.5f, -7}};
        piece.local_indices = {0, 1, 2};
        piece.source_triangles = {0};
    }
};

struct HostSegmentTest : testing::Test {
    test::FakeHost fake;
    HostRenderer renderer = test::fake_renderer();
    HostSegmentTest() { test::g_fake_host = &fake; }
    ~HostSegmentTest() override { test::g_fake_host = nullptr; }
};

TEST_F(HostSegmentTest, RegistersAtTheCounterAndAdvancesIt) {
    Piece p;
    // Two slots are left, 62 and 63. The third call finds the counter at 64 and is refused.
    HostSegmentSlots slots{62, &renderer};
    EXPECT_EQ(register_rig_segment(&slots, p.mesh, p.piece), 62u);
    EXPECT_EQ(register_rig_segment(&slots, p.mesh, p.piece), 63u);
    EXPECT_EQ(slots.counter, 64u);
    EXPECT_EQ(fake.last_glb, rig_segment_glb(p.mesh, p.piece));
    const auto full = register_rig_segment(&slots, p.mesh, p.piece);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), FrameworkError::refused("no free scene3d mesh slots remaining"));
    // The refused call never got as far as the host.
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(slots.counter, 64u);
}

TEST_F(HostSegmentTest, HostErrorsKeepTheCounter) {
    Piece p;
    fake.verdict = 3;
    HostSegmentSlots slots{40, &renderer};
    const auto rejected = register_rig_segment(&slots, p.mesh, p.piece);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), FrameworkError::invalid_argument("scene3d rejected GLB payload"));
    EXPECT_EQ(slots.counter, 40u);

    fake.has_register = false;
    // The first renderer has already resolved its register export, so the missing one needs new
    // cells.
    HostRenderer without = test::fake_renderer();
    HostSegmentSlots none{40, &without};
    const auto missing = register_rig_segment(&none, p.mesh, p.piece);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(none.counter, 40u);
}

} // namespace
} // namespace quarn
