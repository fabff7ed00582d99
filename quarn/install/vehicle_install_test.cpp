#include "quarn/install/vehicle_install.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quarn/game/packed_position.hpp"
#include "quarn/install/vehicle_test_support.hpp"

using quarn::GlbMesh;
using quarn::VehicleInstallOptions;
using quarn::VehicleInstallRecord;
using quarn::sim::SimDrawables;
using quarn::sim::SimGeometry;
using quarn::testing::grid_mesh;

namespace {

struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

class VehicleInstall : public quarn::testing::VehicleTest {
protected:
    // Every range the record says the install may have written.
    static std::vector<Range> written_ranges(const VehicleInstallRecord& r) {
        std::vector<Range> out;
        for (const auto& e : r.hosts) {
            out.push_back({e.vertex_data, e.vertex_data + e.saved_vertex_bytes.size()});
            out.push_back({e.meshlet_words, e.meshlet_words + e.saved_meshlet_bytes.size()});
            out.push_back({e.layout, e.layout + 0x13C});
            out.push_back({e.descriptor + 8, e.descriptor + 16});
        }
        for (const auto& h : r.hidden) {
            out.push_back({h.descriptor + 8, h.descriptor + 16});
        }
        for (const auto& f : r.folded) {
            out.push_back({f.slot, f.slot + 8});
        }
        return out;
    }
    static void expect_within(const std::vector<SimDrawables::ByteRun>& runs,
                              const std::vector<Range>& ranges) {
        for (const auto& run : runs) {
            const std::uint64_t end = run.address + run.before.size();
            const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
                return run.address >= r.begin && end <= r.end;
            });
            EXPECT_TRUE(inside) << "a write outside the recorded ranges:\n"
                                << SimDrawables::describe({run});
        }
    }
    // Every position the install wrote decodes within one quantisation step of a mesh vertex
    // in the vehicle's axes, in the encoder's order (z, y, x).
    void expect_positions(const VehicleInstallRecord& r, const GlbMesh& mesh, float scale) {
        std::vector<std::array<float, 3>> expected;
        for (const auto& p : mesh.positions) {
            const auto q = quarn::to_vehicle_axes(p, mesh.y_up, scale);
            expected.push_back({q[2], q[1], q[0]});
        }
        for (const auto& e : r.hosts) {
            const auto offset = get<std::uint32_t>(e.layout);
            const std::uint32_t n = get<std::uint32_t>(e.layout + 0x138) >> 10;
            float step[3];
            for (int i = 0; i < 3; ++i) {
                step[i] = std::bit_cast<float>(get<std::uint32_t>(e.vertex_data + 4 * (28 + i)));
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto p = quarn::decode_packed_position(e.vertex_data, offset, i);
                ASSERT_TRUE(p.has_value());
                const bool near = std::any_of(expected.begin(), expected.end(), [&](const auto& x) {
                    // One step, and the rounding of the f32 decode itself.
                    const auto close = [&](float a, float b, float s) {
                        return std::fabs(a - b) <= s + 1e-6f * (std::fabs(b) + 1.0f);
                    };
                    return close(p->x, x[0], step[0]) && close(p->y, x[1], step[1]) &&
                           close(p->z, x[2], step[2]);
                });
                ASSERT_TRUE(near) << "vertex " << i << " at (" << p->x << ", " << p->y << ", "
                                  << p->z << ") steps " << step[0] << " " << step[1] << " "
                                  << step[2];
            }
        }
    }
};

VehicleInstallOptions finishing(bool multi_host) {
    VehicleInstallOptions o;
    o.multi_host = multi_host;
    o.hide_others = true;
    o.fold_lods = 1;
    return o;
}

TEST_F(VehicleInstall, RestoreLeavesDrawableByteIdentical) {
    const SimDrawables::Snapshot before = fixture.snapshot();

    // One host: a small mesh fits the largest geometry whole; the two others are hidden.
    const GlbMesh small = grid_mesh(8, 8);
    VehicleInstallRecord one =
        quarn::install_native_vehicle(drawable(), small, finishing(true), false);
    ASSERT_FALSE(one.failed);
    ASSERT_EQ(one.hosts.size(), 1u);
    EXPECT_EQ(one.hosts[0].geometry, v().geometries[1].geometry) << "a later equal host wins";
    EXPECT_EQ(one.hidden.size(), 2u);
    EXPECT_EQ(one.folded.size(), 3u);
    EXPECT_EQ(one.triangles_written, small.indices.size() / 3);
    for (const auto& h : one.hidden) {
        EXPECT_EQ(get<std::uint64_t>(h.descriptor + 8), h.old_word & ~0x7FFFull);
    }
    for (const std::uint64_t slot : {0x58, 0x60, 0x68}) {
        EXPECT_EQ(get<std::uint64_t>(drawable() + slot), v().lods[0]);
    }
    expect_within(SimDrawables::diff(before, fixture.snapshot()), written_ranges(one));
    expect_positions(one, small, 1.0f);
    quarn::restore_native_vehicle(one, false);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty())
        << SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot()));

    // Three hosts: a mesh none holds alone, split by the binary search.
    const GlbMesh large = grid_mesh(33, 33);
    VehicleInstallRecord three =
        quarn::install_native_vehicle(drawable(), large, finishing(true), false);
    ASSERT_FALSE(three.failed);
    ASSERT_EQ(three.hosts.size(), 3u);
    EXPECT_EQ(three.triangles_written, large.indices.size() / 3);
    EXPECT_GT(three.builds[0], 1u) << "the first host needed a search";
    for (const std::uint32_t builds : three.builds) {
        EXPECT_LE(builds, quarn::k_host_builds_max);
    }
    expect_within(SimDrawables::diff(before, fixture.snapshot()), written_ranges(three));
    expect_positions(three, large, 1.0f);
    for (const auto& e : three.hosts) {
        EXPECT_TRUE(quarn::vehicle_patch_intact(e));
    }
    quarn::restore_native_vehicle(three, false);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty())
        << SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot()));
}

} // namespace
