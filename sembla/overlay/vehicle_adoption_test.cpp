/*
 * Runs the adoption step against a simulated vehicle and checks both the bookkeeping in
 * VehicleState and the simulated memory. A test records draws of the vehicle's fragment type,
 * calls `adopt_fragment_drawables`, then looks at the install records and compares memory
 * snapshots. Recorded draws and the debug switch are shared through free functions, so the fixture
 * resets them before and after each test. The last test needs no vehicle: it calls the pure choice
 * functions with small tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_test_support.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sembla/overlay/vehicle_adoption.hpp"
#include "sim/game/sim_vehicle.hpp"

namespace sembla {
namespace {

using quarn::sim::SimDrawables;

// The simulated vehicle with body geometries of 2500, 2000 and `third` vertices, drawn with the
// drawables fixture's first shader group (shader 0 without a diffuse slot, shader 1 with one).
class AdoptionTest : public quarn::testing::DrawablesTest {
protected:
    // The bone count is read from the same body that is later drawn, so the bone test passes
    // unless a test changes it. Debug is switched on before any adoption so that the log line can
    // be checked.
    explicit AdoptionTest(std::uint32_t third) : vehicle(fixture, shape(third)) {
        quarn::rt::set_debug_enabled(true);
        put<std::uint64_t>(body() + 0x10, r().shader_groups[0]);
        clear_fragment_draws();
        vs.vehicle_mesh = quarn::testing::grid_mesh(8, 8);
        vs.body_bone_count = quarn::drawable_bone_count(body());
    }
    // Draws left in the table or a debug switch left on would carry over into the next test.
    ~AdoptionTest() override {
        clear_fragment_draws();
        quarn::rt::set_debug_enabled(false);
    }
    // Geometry 0 has the most vertices, so it is the host the adoption is expected to pick. The
    // total is 4500 plus `third`, which lets the fixtures sit on either side of the vertex limit.
    static quarn::sim::SimVehicleShape shape(std::uint32_t third) {
        quarn::sim::SimVehicleShape s;
        s.vertex_counts = {2500, 2000, third};
        s.meshlet_rooms = {12000, 10000, 4096};
        return s;
    }
    std::uint64_t body() const { return vehicle.records().drawable; }
    std::uint64_t fragment() const { return vehicle.records().fragment_type; }
    // Of the four arguments only the fragment type comes from the simulated vehicle.
    void drawn() { record_fragment_draw(7, 0xB, fragment(), 0xD); }
    // Compares whole lines, so a log text with anything before or after it does not count.
    bool logged(const std::string& text) const {
        for (const std::string& line : log_texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    quarn::sim::SimVehicle vehicle;
    VehicleState vs;
};

// 2500 + 2000 + 500 = 5000 vertices, exactly the minimum, which must still be accepted.
class HighDetailAdoption : public AdoptionTest {
protected:
    HighDetailAdoption() : AdoptionTest(500) {}
};
// 2500 + 2000 + 499 = 4999 vertices, one below the minimum.
class SmallFragment : public AdoptionTest {
protected:
    SmallFragment() : AdoptionTest(499) {}
};

TEST_F(HighDetailAdoption, FiveThousandVerticesAreAdoptedAndPutBackByteForByte) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    // Five draws of one fragment type must lead to a single install, not five.
    for (int i = 0; i < 5; ++i) {
        drawn();
    }
    adopt_fragment_drawables(vs);
    EXPECT_TRUE(take_fragment_draws().empty()) << "the table is emptied";
    ASSERT_EQ(vs.vehicle_installs.size(), 1u);
    const quarn::VehicleInstallRecord& r = vs.vehicle_installs[0];
    ASSERT_EQ(r.hosts.size(), 1u);
    EXPECT_EQ(r.hosts[0].geometry, vehicle.records().geometries[0].geometry)
        << "the largest vertex buffer";
    EXPECT_EQ(r.hidden.size(), 2u) << "the other two geometries";
    EXPECT_EQ(r.folded.size(), 3u) << "the first install folds LODs 1 to 3";
    EXPECT_EQ(vs.replaced_drawables, std::vector<std::uint64_t>{body()});
    ASSERT_EQ(vs.vehicle_shader_saves.size(), 1u);
    EXPECT_EQ(vs.vehicle_shader_saves[0].previous, 0u);
    EXPECT_EQ(vs.vehicle_shader_saves[0].written, 1u) << "the first shader with a diffuse slot";
    EXPECT_TRUE(vs.adoption_dumped);
    EXPECT_TRUE(logged(
        quarn::rt::format("sembla: high-detail fragment {:#x} drawable {:#x} adopted (1 hosts)",
                          fragment(), body())));

    // Drawn again: already replaced, so nothing more.
    drawn();
    adopt_fragment_drawables(vs);
    EXPECT_EQ(vs.vehicle_installs.size(), 1u);

    // The restore has to undo the mesh, the hidden geometries, the folded LODs and the shader
    // change together, since one differing byte makes the diff non-empty.
    restore_vehicle_changes(vs);
    const auto changed = SimDrawables::diff(before, fixture.snapshot());
    EXPECT_TRUE(changed.empty()) << SimDrawables::describe(changed);
}

// The refused draw is still taken out of the table, and no simulated byte may change.
TEST_F(SmallFragment, FewerThanFiveThousandVerticesAreNotAdopted) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    drawn();
    adopt_fragment_drawables(vs);
    EXPECT_TRUE(vs.vehicle_installs.empty());
    EXPECT_TRUE(take_fragment_draws().empty());
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
}

// Each row spoils one condition of an otherwise adoptable setup.
TEST_F(HighDetailAdoption, WithoutAMeshOrWithAnotherBoneCountNothingIsAdopted) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    struct Row {
        const char* name;
        void (*change)(VehicleState&);
    };
    const Row rows[] = {
        {"no mesh", [](VehicleState& v) { v.vehicle_mesh.reset(); }},
        {"no bones", [](VehicleState& v) { v.body_bone_count = 0; }},
        {"other bones", [](VehicleState& v) { v.body_bone_count += 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh state per row keeps the changes from adding up, so a refusal is due to that row
        // alone.
        VehicleState v;
        v.vehicle_mesh = vs.vehicle_mesh;
        v.body_bone_count = vs.body_bone_count;
        row.change(v);
        drawn();
        adopt_fragment_drawables(v);
        EXPECT_TRUE(v.vehicle_installs.empty());
        EXPECT_TRUE(take_fragment_draws().empty());
    }
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
}

TEST(AdoptionChoices, HostsShaderAndFolding) {
    const std::vector<std::vector<HostCandidate>> models = {
        {{true, 100}, {true, 300}, {true, 300}}, // a tie: the later one
        {{false, 999}, {true, 50}},
        {{false, 10}},
    };
    // Model 0 ties at 300 between geometries 1 and 2 and gives 2. In model 1 the 999 does not
    // qualify, so geometry 1 with 50 wins. Model 2 has no qualifying geometry and adds no pair.
    EXPECT_EQ(choose_adoption_hosts(models), (std::vector<HostPair>{{0, 2}, {1, 1}}));

    // Two qualifying models: the first install folds the LODs, the second does not.
    EXPECT_EQ(adoption_install_options({0, 2}, false, false).fold_lods, 1);
    EXPECT_EQ(adoption_install_options({1, 1}, true, false).fold_lods, 0);
    // With a baked texture file present, the colour palette has to be off.
    const quarn::VehicleInstallOptions o = adoption_install_options({1, 1}, true, true);
    EXPECT_EQ(o.explicit_host, 1u);
    EXPECT_EQ(o.model_index, 1u);
    EXPECT_EQ(o.geometry_index, 1u);
    EXPECT_FALSE(o.colour_palette);
    EXPECT_FALSE(o.hide_others);
    EXPECT_FLOAT_EQ(o.shift[2], -1.95f);

    struct Row {
        std::vector<std::uint16_t> diffuse;
        std::optional<std::uint16_t> veh_shader;
        std::optional<std::uint16_t> choice;
    };
    // Shader 9 is not in the list, so the first entry, 2, is used; 5 is in it and is kept; no wish
    // gives 2; an empty list gives none even though 2 was asked for.
    for (const Row& row : {Row{{2, 5}, 9, 2}, Row{{2, 5}, 5, 5}, Row{{2, 5}, std::nullopt, 2},
                           Row{{}, 2, std::nullopt}}) {
        SCOPED_TRACE(row.veh_shader.value_or(0xFFFF));
        EXPECT_EQ(choose_vehicle_shader(row.diffuse, row.veh_shader), row.choice);
    }
}

} // namespace
} // namespace sembla
