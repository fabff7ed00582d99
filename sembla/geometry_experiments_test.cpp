// The geometry experiments on the simulated player's drawables: each stage's change and the next
// application's undo back to the drawables' bytes before, a text that is not a number, stage 0.
#include "sembla/geometry_experiments.hpp"

#include <gtest/gtest.h>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables.hpp"
#include "sembla/experiment_keys.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sim/game/sim_drawables.hpp"

using namespace sembla;

namespace {

class GeometryExperiments : public sembla::testing::ModWorldTest {
protected:
    GeometryExperiments() {
        drawables.wear(world.player().address);
        before = drawables.snapshot();
        quarn::rt::set_debug_enabled(true);
    }
    ~GeometryExperiments() override {
        run_native_vb_test(0);
        quarn::rt::set_debug_enabled(false);
    }
    // The component whose drawable has the most vertices (the fixture's drawables D0, D1, D2 are
    // the first render data's components, in order; each has its own first geometry, 2 i).
    std::size_t chosen() const {
        std::uint32_t most = 0;
        std::size_t index = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint32_t total =
                quarn::drawable_vertex_total(drawables.records().drawables[i]);
            if (total > most) {
                most = total;
                index = i;
            }
        }
        return index;
    }
    bool unchanged() const {
        return quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty();
    }
    void apply(const char* text) {
        auto held = state.borrow_mut();
        apply_install_experiment_keys(*held, ctx(), parse_mod_settings(text));
    }

    quarn::sim::SimDrawables drawables{game};
    quarn::sim::SimDrawables::Snapshot before;
};

TEST_F(GeometryExperiments, EachStageIsUndoneByTheNextApplication) {
    struct Row {
        std::uint32_t stage;
        const char* line; // the stage's log line begins so
        bool changes;
    };
    const Row rows[] = {
        {8, "native_mesh: hide test keeps comp[", true},
        {1, "native_mesh: vb test stage=1 comp[", true},
        {9, "native_mesh: vb test stage=9 comp[", true},
        {7, "native_mesh: region probe comp[", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        run_native_vb_test(row.stage);
        EXPECT_EQ(count_log(row.line), 1u);
        EXPECT_EQ(!unchanged(), row.changes);
        run_native_vb_test(0);
        EXPECT_TRUE(unchanged());
        EXPECT_FALSE(vb_test_held());
        EXPECT_FALSE(hide_test_held());
    }
    EXPECT_EQ(count_log("native_mesh: hide test restored"), 1u);
    EXPECT_EQ(count_log("native_mesh: vb test restored"), 2u);
    EXPECT_EQ(count_log("native_mesh: hide test keeps comp[" + std::to_string(chosen()) + "] of 3"),
              1u);
}

TEST_F(GeometryExperiments, ATextThatIsNoNumberDoesNothingNotEvenTheUndo) {
    apply("[mod]\nnative_vb_test = 8\n");
    ASSERT_TRUE(hide_test_held());
    apply("[mod]\nnative_vb_test = x\n");
    EXPECT_TRUE(hide_test_held());
    EXPECT_FALSE(unchanged());
    apply("[mod]\nnative_vb_test = 0\n");
    EXPECT_FALSE(hide_test_held());
    EXPECT_TRUE(unchanged());
}

TEST_F(GeometryExperiments, ARebuildWhoseBytesWereRewrittenIsNotUndoneOverThem) {
    run_native_vb_test(2);
    ASSERT_TRUE(vb_test_held());
    ASSERT_FALSE(unchanged());
    drawables.rewrite_vertex_bytes(2 * chosen());
    const auto rewritten = drawables.snapshot();
    run_native_vb_test(0);
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(rewritten, drawables.snapshot()).empty())
        << "the game's bytes stay";
}

} // namespace
