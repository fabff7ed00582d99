// The start hook (the engine switched on or not, `remember` from the settings file, the tick
// queued) and the unload hook (its steps in order, and a run that installed nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/registry.hpp"
#include "sembla/debug_outfits.hpp"
#include "sembla/hooks.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/start_settings.hpp"

using namespace sembla;
using sembla::testing::ModWorldTest;

namespace {

// Path inside the test host's folder, where the `remember` rows write their settings.
constexpr char k_settings_file[] = "mods/quarn_sembla.toml";

// Prepares a state with `start_up`, after which a test runs the hooks on it. `world_report` gives
// a text snapshot of the game world, so that a test can compare before and after a hook.
class ModHooks : public ModWorldTest {
protected:
    // The state as start-up would make it from these `[mod]` keys.
    void start_up(std::vector<quarn::rt::SettingsEntry> keys) {
        quarn::Registry registry(std::move(keys));
        read_start_settings(registry, *state.borrow_mut());
    }
    std::string world_report() const { return world.report("world"); }
};

} // namespace

// With no keys set the engine is off, yet the default rule must still reach it: every ped but
// Jason becomes Mandy.
TEST_F(ModHooks, StartWithTheEngineOffHandsTheRulesOverAndQueuesTheTick) {
    start_up({});
    // Taken after the settings are read, so a difference later can only come from the start hook.
    const std::string before = world_report();
    ASSERT_TRUE(start_hook(state, ctx()));
    {
        // Borrowed in a block of its own, so that the borrow count checked at the end of the test
        // is not raised by the test itself.
        const auto held = state.borrow();
        EXPECT_EQ(held->replace_engine.enabled, 0);
        ASSERT_EQ(held->replace_engine.rules.size(), 1u);
        const quarn::ReplaceRule expected{
            quarn::TargetPedsExcept{{k_jason_model}},
            quarn::GameModelReplacement{quarn::ClothingModelDefault{k_mandy_model}, k_mandy_model}};
        EXPECT_EQ(held->replace_engine.rules[0], expected);
    }
    EXPECT_EQ(world_report(), before) << "no model redirected while the engine is off";
    EXPECT_EQ(count_log("model redirect"), 0u);
    const auto services_held = services.borrow();
    const auto& queue = services_held->schedule.queue();
    // Fatal on failure, because the next line indexes the first job.
    ASSERT_EQ(queue.size(), 1u);
    // One millisecond past the test clock, so the tick is due later than the start itself.
    EXPECT_EQ(queue[0].due, now_ms + 1);
    EXPECT_EQ(state.holders(), 2u) << "the queued job holds the state";
    EXPECT_EQ(state.borrow_count(), 0) << "given back";
}

// The same default rule with the engine on: the redirect happens within the start hook, without
// waiting for a tick.
TEST_F(ModHooks, StartWithTheEngineEnabledRedirectsEveryoneButJason) {
    start_up({{"mod.enabled", "true"}});
    ASSERT_TRUE(start_hook(state, ctx()));
    const auto held = state.borrow();
    EXPECT_EQ(held->replace_engine.enabled, 1);
    EXPECT_EQ(held->replace_engine.swap_timer, 0.0f);
    EXPECT_GE(held->replace_engine.redirect_count, 1u);
    EXPECT_EQ(count_log("model redirect: "), 1u);
    // The number of models and the id are not fixed by this test, so only the start, the middle
    // and the end of the line are matched. The one exclusion at its end is Jason.
    bool found = false;
    for (const std::string& line : log_texts()) {
        if (line.starts_with("model redirect: ") &&
            line.find(" ped models -> model 0x95460bfdb3907738 (id 0x") != std::string::npos &&
            line.ends_with(", excluded 1)")) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(world.player_model(), k_jason_model) << "the player is Jason, who is excluded";
}

// Each row runs the start hook on a fresh state. In the four middle rows the start value is the
// opposite of the expected one, so a hook that ignored the file would fail them; the first and
// last rows expect the start value to survive.
TEST_F(ModHooks, RememberIsSettledFromTheSettingsFile) {
    struct Row {
        const char* name;
        const char* file; // nullptr: no file (the first row only)
        bool start;       // the start value
        bool expected;
    };
    const Row rows[] = {
        {"no file keeps the start value", nullptr, false, false},
        {"false turns it off", "[mod]\nremember = false\n", true, false},
        {"the last key decides", "[mod]\nREMEMBER = false\nremember = true\n", false, true},
        {"an unknown value is on", "[mod]\nremember = sometimes\n", false, true},
        {"no key is on", "[mod]\nscale = 2\n", false, true},
        {"a file that is not UTF-8 keeps the start value", "[mod]\nremember = \xff\n", false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A written file stays in the folder for the following rows, which is why the row without
        // one must come first.
        if (row.file != nullptr) {
            host.folder().write(k_settings_file, row.file);
        }
        const ModStateHandle fresh = ModStateHandle::make();
        // The mutable borrow is a temporary that ends with this statement, before the hook needs
        // the state.
        fresh.borrow_mut()->remember = row.start;
        ASSERT_TRUE(start_hook(fresh, ctx()));
        EXPECT_EQ(fresh.borrow()->remember, row.expected);
    }
}

namespace {

// The unload's calls, recorded with whether the state was borrowed meanwhile.
std::vector<std::string> g_calls;
// The recording lambdas capture nothing, so they find the state through this pointer. `ModUnload`
// sets it and clears it again.
const ModStateHandle* g_watched = nullptr;

// Only a borrow count of -1, the state held mutably, earns the "(held)" mark.
void record(const char* name) {
    g_calls.push_back(std::string(name) + (g_watched->borrow_count() == -1 ? " (held)" : ""));
}

// Adds the recording of unload calls to the fixture. A test that leaves the call table alone runs
// the default calls.
class ModUnload : public ModHooks {
protected:
    ModUnload() {
        g_calls.clear();
        g_watched = &state;
    }
    ~ModUnload() override {
        // The table outlives the test: without this, a later unload would run the recorders, which
        // read through `g_watched`.
        unload_calls() = default_unload_calls();
        g_watched = nullptr;
    }
};

} // namespace

// The fragment hook must be undone while the state is free; the other thirteen steps run with it
// mutably borrowed. The recorded names check both the order and the borrow.
TEST_F(ModUnload, PutsBackInOrderWithTheStateBorrowedAfterTheFragmentHook) {
    // The entries are positional, so they must follow the order of the table's own members; the
    // order in which they run is what `g_calls` shows.
    unload_calls() = {
        [] { record("fragment hook"); },
        [](ModState&, const quarn::Ctx&) { record("changed in place"); },
        [](ModState&, const quarn::Ctx&) { record("soldiers"); },
        [] { record("ped draw detours"); },
        [] { record("vtable slot detours"); },
        [](ModState&, const quarn::Ctx&) { record("debug camera"); },
        [](ModState&, const quarn::Ctx&) { record("player mesh"); },
        [](VehicleState&) { record("vehicle changes"); },
        [](VehicleState&) { record("vehicle camera"); },
        [](VehicleState&) { record("saved pointers"); },
        [](VehicleState&) { record("saved bounds"); },
        [](ModState&, const quarn::Ctx&) { record("replace engine"); },
        [] { record("overlay scene"); },
        [] { record("overlay hooks"); },
    };
    ASSERT_TRUE(unload_hook(state, ctx()));
    const std::vector<std::string> expected = {
        "fragment hook",           "changed in place (held)",    "soldiers (held)",
        "ped draw detours (held)", "vtable slot detours (held)", "debug camera (held)",
        "player mesh (held)",      "vehicle changes (held)",     "vehicle camera (held)",
        "saved pointers (held)",   "saved bounds (held)",        "replace engine (held)",
        "overlay scene (held)",    "overlay hooks (held)",
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(state.borrow_count(), 0) << "given back";
}

// Runs the default unload calls after a start that built in no mesh. The world must read as it did
// before the start, and the values planted by hand below must be cleared.
TEST_F(ModUnload, ARunThatInstalledNothingRestoresOnlyTheEngineAndEmptiesTheScene) {
    const std::string before = world_report();
    start_up({{"mod.enabled", "true"}, {"mod.rules", "lucia->vickie"}});
    ASSERT_TRUE(start_hook(state, ctx()));
    // Proves that the start changed something; otherwise the comparison after the unload would
    // pass without any restoring.
    EXPECT_NE(world_report(), before) << "Lucia's model is redirected";
    // From here to the unload, traces of a run are planted directly: a camera mode, three scene
    // instances and two flags that are set.
    state.borrow_mut()->debug_camera_mode = 2;
    OverlayShared& shared = overlay_shared();
    shared.scene.instances.resize(3);
    shared.scene.valid.store(1);
    shared.hooks.overlay_active.store(1);

    ASSERT_TRUE(unload_hook(state, ctx()));
    EXPECT_EQ(world_report(), before);
    EXPECT_EQ(count_log("model redirects restored: 1 model(s)"), 1u);
    const auto held = state.borrow();
    EXPECT_EQ(held->replace_engine.enabled, 0);
    EXPECT_EQ(held->debug_camera_mode, 0);
    EXPECT_EQ(shared.scene.valid.load(), 0);
    EXPECT_TRUE(shared.scene.instances.empty());
    EXPECT_EQ(shared.hooks.overlay_active.load(), 0);
    EXPECT_FALSE(held->player_install.has_value());
}

// Stripping an item takes one outfit slot and remembers it in the state; the unload must return
// that slot and forget it.
TEST_F(ModUnload, GivesBackTheOutfitSlotThatStripItemKept) {
    // Counted beforehand, so the test compares against the slots already in use rather than
    // against zero.
    const std::uint32_t used = world.outfits().used_slots();
    run_strip_item(state.borrow_mut()->remembered_outfit, "0");
    // Without a remembered outfit the check after the unload would hold trivially, so the test
    // stops here.
    ASSERT_TRUE(state.borrow()->remembered_outfit.present);
    EXPECT_EQ(world.outfits().used_slots(), used + 1);
    ASSERT_TRUE(unload_hook(state, ctx()));
    EXPECT_FALSE(state.borrow()->remembered_outfit.present);
    EXPECT_EQ(world.outfits().used_slots(), used) << "a hot reload costs the game no slot";
}
