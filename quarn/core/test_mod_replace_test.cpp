// The test mod's replace action in a running runtime over the simulated world, as the Wine host
// runs it: Jason becomes Mandy, and unload puts everything back.
#include <gtest/gtest.h>

#include <string>

#include "quarn-rt/engine.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/test_mod_test_support.hpp"
#include "sim/game/sim_world.hpp"

using namespace quarn;
using namespace quarn::testing;

namespace {

class TestModReplace : public DriverTest {
protected:
    TestModReplace() {
        // This flag outlives a single test. Left true, it would make the replace action skip
        // scheduling its tick job, and the engine would never be ticked in the new runtime.
        test_mod::seen().replace_ticking = false;
        runtime->adopt_home_thread(k_home_thread, now());
    }
    void frames(int n) {
        // Each frame moves the clock 16 ms and ticks the driver before the world advances, so
        // frames(56) covers 896 ms.
        for (int i = 0; i < n; ++i) {
            host.advance_ms(16);
            tick_on(k_home_thread);
            world.advance();
        }
    }
    quarn::sim::SimWorld world{game};
};

} // namespace

TEST_F(TestModReplace, JasonBecomesMandyUntilUnload) {
    const std::string before = world.report("world");
    EXPECT_EQ(before, "world: player 0xfbf1dae41545b75d jason=1 lucia=2 mandy=3 vickie=4\n");
    frames(4);
    rt::queue_pending_action("replace_jason_mandy");
    frames(56);
    // The engine is ticked on every driver call, yet the swap must be logged just once.
    EXPECT_EQ(count_log("replace: swapped live player model 0xfbf1dae41545b75d -> model "
                        "0x95460bfdb3907738"),
              1u);
    // Jason's entry now reads 3, the same as Mandy's, while the other entries keep their values.
    EXPECT_EQ(world.report("world"),
              "world: player 0x95460bfdb3907738 jason=3 lucia=2 mandy=3 vickie=4\n");

    // Unload runs the test mod's hook that restores the engine, which the checks below rely on.
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(count_log("model redirects restored: 1 model(s)"), 1u);
    EXPECT_EQ(count_log("player model: back to the player's own ped"), 1u);
    EXPECT_EQ(world.report("world after unload"),
              "world after unload: player 0xfbf1dae41545b75d jason=1 lucia=2 mandy=3 vickie=4\n");
    EXPECT_EQ(world.entities().alive(world.player().address), true);
    EXPECT_EQ(game.read<std::uint64_t>(quarn::sim::k_sim_player_ped), world.player().address);
}
