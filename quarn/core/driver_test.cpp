/*
 * Runs single ticks of a runtime over the simulated host and game and compares what its handlers
 * append to `g_trace`. A test fills a `Registry` and hands it to `adopt`, which moves it into the
 * runtime and names the home thread. The test then swaps seams or the key source where it needs
 * to, sets keys, clock and game memory, and calls `tick_on`. Handlers, jobs and seams share the
 * one trace, so its order is the order of the calls. What is due in a tick depends on how far the
 * test has advanced the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "quarn/game/outfits.hpp"
#include "sim/game/sim_outfits.hpp"

using namespace quarn;
using namespace quarn::testing;

namespace {

// Seams that record their phase, and the press list as the phase saw it.
void trace_phase(const char* name, const TickFrame& frame) {
    // With presses {0, 1} the phase `upkeep` gives "upkeep 0 1"; without presses the entry is the
    // bare name.
    std::string entry = name;
    for (const std::size_t index : frame.presses) {
        entry.push_back(' '); // two appends: g++ 12 warns falsely about `" " + text`
        entry.append(std::to_string(index));
    }
    g_trace.push_back(entry);
}

// These seams do no work beyond writing to the trace. `menu_is_open` answers false, so no open
// menu swallows the presses and an open request goes through; `open_menu` notes the index and
// leaves the menu closed.
DriverSeams recording_seams() {
    DriverSeams seams;
    seams.button_prompt_presses = [](Runtime&, TickFrame& f) { trace_phase("prompts", f); };
    seams.menu_input = [](Runtime&, TickFrame& f) { trace_phase("menu_input", f); };
    seams.chord_host_hold = [](Runtime&, TickFrame& f) { trace_phase("chord_hold", f); };
    seams.services_upkeep = [](Runtime&, TickFrame& f) { trace_phase("upkeep", f); };
    seams.pad_menu = [](Runtime&, TickFrame& f) { trace_phase("pad_menu", f); };
    seams.text_prompt = [](Runtime&, TickFrame& f) { trace_phase("text_prompt", f); };
    seams.menu_frame = [](Runtime&, TickFrame& f) { trace_phase("menu_frame", f); };
    seams.prompt_board = [](Runtime&, TickFrame& f) { trace_phase("prompt_board", f); };
    seams.images_movie = [](Runtime&, TickFrame& f) { trace_phase("images", f); };
    seams.speech = [](Runtime&, TickFrame& f) { trace_phase("speech", f); };
    seams.menu_is_open = [](const Runtime&, std::size_t) { return false; };
    seams.open_menu = [](Runtime&, std::size_t menu, std::uint64_t) {
        g_trace.push_back("open_menu " + std::to_string(menu));
    };
    return seams;
}

// A menu entry with no handler behind it and a deleter that does nothing. Tests that register it
// replace `menu_is_open` and `open_menu`, so opening it does not go through the null handler.
MenuBox no_menu() {
    return MenuBox(nullptr, [](MenuHandler*) {});
}

// Open state of the fake menus, by menu index.
std::vector<bool> g_open;

} // namespace

// The numbers after a phase name are action indexes: F5 presses 0 and the queued name becomes
// press 1. Action 2 runs because it was already waiting, so it never shows up as a press.
TEST_F(DriverTest, PhasesRunInTheirFixedOrder) {
    Registry registry({});
    registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha")); // 0
    registry.register_action("queued", {}, recording_action("queued"));                // 1
    registry.register_action("waiter", {}, recording_action("waiter"));                // 2
    registry.register_menu(no_menu());                                                 // 3
    registry.add_start_hook(Hook::from([](const Ctx&) -> Result<> {
        g_trace.push_back("start_hook");
        return {};
    }));
    adopt(std::move(registry));
    runtime->seams = recording_seams();
    // Action 2 has been waiting since 10 ms ago, which is the 10 in the log line checked below.
    // The fixture has moved the clock to 10 s, so the subtraction cannot wrap below zero.
    runtime->waiting_actions.push_back({2, now() - 10});
    // A job due exactly now runs in this tick; the one due 1 ms later stays in the schedule until
    // the clock has moved.
    runtime->services.borrow_mut()->schedule.push(now(), std::make_unique<RecordingJob>("due"));
    runtime->services.borrow_mut()->schedule.push(now() + 1,
                                                  std::make_unique<RecordingJob>("later"));
    runtime->services.borrow_mut()->open_first_menu = 1;
    game.write<std::uint64_t>(k_player_ped_offset, 0x7000'0000);
    // Has to come after `adopt`: with the busy byte free the export looks the name up at once and
    // answers -1 for an action the runtime does not have. The 6 is the length in bytes, without
    // the ending NUL.
    ASSERT_EQ(quarn_queue_action(reinterpret_cast<const std::uint8_t*>("queued"), 6), 0);
    keys.hold(rt::k_key_f5);
    // The key source now adds "keys" when it is asked for the key state; a single such entry
    // proves it was asked once in the tick.
    keys.trace_reads = true;

    tick_on(k_home_thread);

    const std::vector<std::string> expected = {
        "keys",           // 2 key state, once
        "prompts 0",      // 4 after the hotkey presses of 3
        "menu_input 0 1", // 6 after the drain of the queued names (5)
        "chord_hold 0 1", // 7
        "upkeep 0 1",     // 10 after the gate
        "start_hook",     // 12
        "job:due",        // 13 (events follow, none here)
        "action:waiter",  // 14 the waiting action first
        "action:alpha",   //    then the presses in order
        "action:queued",
        "open_menu 0",      // 15 the menu-open request
        "pad_menu 0 1",     // 16
        "text_prompt 0 1",  // 17
        "menu_frame 0 1",   // 18
        "prompt_board 0 1", // 19
        "images 0 1",       // 20
        "speech 0 1",       // 21
    };
    EXPECT_EQ(g_trace, expected);
    EXPECT_EQ(count_log("action `waiter` done after waiting 10 ms"), 1u);
    EXPECT_TRUE(runtime->start_hooks.empty());
    EXPECT_EQ(runtime->services.borrow()->open_first_menu, 0) << "the request is one-shot";

    // The next call: the key is still held (no new press), the hook ran, the later job is due.
    g_trace.clear();
    keys.trace_reads = false;
    host.advance_ms(16);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{
                           "prompts", "menu_input", "chord_hold", "upkeep", "job:later", "pad_menu",
                           "text_prompt", "menu_frame", "prompt_board", "images", "speech"}));
}

// The job fails on purpose: its deadline equals its due time, so its first run is already too
// late. The test then checks that the failure is reported once, the job is removed and its outfit
// slot is freed.
TEST_F(DriverTest, TimersRunTheDueOutfitJobs) {
    struct Ending final : OutfitCompletion {
        void finished(const ScriptHandle&, OutfitOutcome outcome) override {
            g_trace.push_back(outcome == OutfitOutcome::Failed ? "job failed" : "job ended");
        }
    };
    quarn::sim::SimOutfits outfits(game, 4);
    const std::uint32_t copy = static_cast<std::uint32_t>(outfits.alloc());
    {
        // The braces end the mutable borrow of the game state before the ticks below, which run
        // the job stored in it.
        auto game_state = runtime->services.game().borrow_mut();
        OutfitJob job;
        job.id = game_state->outfit_jobs.next_id++;
        // The first tick comes in the same millisecond, 5 ms too early; after 16 ms more the job
        // is 11 ms overdue.
        job.due_ms = now() + 5;
        job.deadline_ms = now() + 5; // the copy never streams: it gives up when first run
        job.context.completion = std::make_unique<Ending>();
        job.new_outfit = copy;
        game_state->outfit_jobs.jobs.push_back(std::move(job));
    }
    tick_on(k_home_thread);
    EXPECT_TRUE(g_trace.empty()) << "not due yet";
    host.advance_ms(16);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"job failed"}));
    EXPECT_TRUE(runtime->services.borrow()->game.outfit_jobs.jobs.empty());
    EXPECT_EQ(outfits.used_slots(), 0u) << "the job gave its slot back";
}

// `adopt` is not called here, so the early start has left the runtime without a home thread and
// the first tick takes the calling thread as home.
TEST_F(DriverTest, ARuntimeWithNothingRegisteredTicks) {
    for (int i = 0; i < 3; ++i) {
        host.advance_ms(16);
        tick_on(k_home_thread);
    }
    EXPECT_EQ(runtime->tick_count, 3u);
    EXPECT_EQ(runtime->home_thread_id, k_home_thread);
}

// A failing hook is logged and does not stop the next one, and a second tick on the home thread
// repeats neither.
TEST_F(DriverTest, StartHooksWaitForThePlayerAndRunOnceEvenWhenOneFails) {
    Registry registry({});
    registry.add_start_hook(Hook::from([](const Ctx&) -> Result<> {
        g_trace.push_back("first");
        return std::unexpected(FrameworkError::refused("no world"));
    }));
    registry.add_start_hook(Hook::from([](const Ctx&) -> Result<> {
        g_trace.push_back("second");
        return {};
    }));
    adopt(std::move(registry));
    game.write<std::uint64_t>(k_player_ped_offset, 0);
    tick_on(k_home_thread);
    EXPECT_TRUE(g_trace.empty()) << "no player ped yet";
    tick_on(k_side_thread);
    EXPECT_TRUE(g_trace.empty());

    game.write<std::uint64_t>(k_player_ped_offset, 0x7000'0000);
    // The clock stands still in this test, so the home thread does not count as silent and the
    // side thread cannot take its place.
    tick_on(k_side_thread);
    EXPECT_TRUE(g_trace.empty()) << "only the home thread runs hooks";
    tick_on(k_home_thread);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(count_log("start hook failed: the game refused: no world"), 1u);
}

TEST_F(DriverTest, AMenuTogglesWithItsActionAndSwallowsOtherPresses) {
    Registry registry({});
    registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha"));
    registry.register_menu(no_menu()); // "menu" on F8, action 1
    adopt(std::move(registry));
    // The vector is global, so it is set up afresh: one menu, closed. It is indexed by menu (0
    // here), not by the menu's action index 1.
    g_open.assign(1, false);
    runtime->seams.menu_is_open = [](const Runtime&, std::size_t m) -> bool { return g_open[m]; };
    // This fake toggles, so an open request that reached an already open menu would show up as
    // "closed".
    runtime->seams.open_menu = [](Runtime&, std::size_t m, std::uint64_t) {
        g_open[m] = !g_open[m];
        g_trace.push_back(g_open[m] ? "opened" : "closed");
    };
    // Two ticks, one with the key down and one with it up. Without the second the key would still
    // count as held and the next call would give no new press.
    auto press = [&](std::uint8_t k) {
        keys.hold(k);
        host.advance_ms(100);
        tick_on(k_home_thread);
        keys.release_all();
        host.advance_ms(100);
        tick_on(k_home_thread);
    };
    press(rt::k_key_f8);
    press(rt::k_key_f5); // the menu is open: dropped, not kept for later
    press(rt::k_key_f8);
    // One more tick with the menu closed: a press of F5 kept from the time it was open would run
    // here.
    host.advance_ms(100);
    tick_on(k_home_thread);
    press(rt::k_key_f5);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"opened", "closed", "action:alpha"}));

    // The one-shot request opens the first menu only when it is closed.
    runtime->services.borrow_mut()->open_first_menu = 1;
    tick_on(k_home_thread);
    // The menu is open now, so this request must leave no entry; the trace stays at four: opened,
    // closed, action:alpha, opened.
    runtime->services.borrow_mut()->open_first_menu = 1;
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace.back(), "opened");
    EXPECT_EQ(g_trace.size(), 4u);
}

// Two queued copies and the hotkey all name action 0, yet it runs once in the tick. The unknown
// name is logged and dropped, and the list is empty afterwards.
TEST_F(DriverTest, QueuedNamesBecomePressesOnceAndUnknownOnesAreLogged) {
    Registry registry({});
    registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha"));
    adopt(std::move(registry));
    // Goes straight to the list, past the lookup in `quarn_queue_action`, which would refuse
    // "nope" while no tick is running.
    rt::queue_pending_action("alpha");
    rt::queue_pending_action("alpha");
    rt::queue_pending_action("nope");
    keys.hold(rt::k_key_f5); // the same action from its hotkey in the same call
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha"}));
    EXPECT_EQ(count_log("no action `nope` to run"), 1u);
    EXPECT_FALSE(rt::pending_actions_waiting());
}

// Outside the foreground the runtime reads the game's own key buffer: the half the index word
// selects.
TEST_F(DriverTest, TheGameKeyBufferDrivesHotkeysOutsideTheForeground) {
    Registry registry({});
    registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha"));
    adopt(std::move(registry));
    // Replaces the held keys of the fixture, so from here on bytes in the simulated game memory
    // decide what is pressed.
    runtime->key_source = game_key_source();
    const std::uint8_t f5 = rt::key_vk(rt::k_key_f5);
    // Index 1 selects the second half of the buffer, which starts 256 bytes in. The F5 byte at
    // offset `f5` is therefore ignored, and the one at 256 + `f5` counts.
    game.write<std::uint32_t>(rt::game_keys::k_index_offset, 1);
    game.write<std::uint8_t>(rt::game_keys::k_buffer_offset + f5, 0x80); // the stale half
    tick_on(k_home_thread);
    EXPECT_TRUE(g_trace.empty());
    game.write<std::uint8_t>(rt::game_keys::k_buffer_offset + 256 + f5, 0x80);
    host.advance_ms(16);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha"}));
}

// While a text prompt shows or waits to be shown, hotkeys run nothing (typing goes into the
// prompt); names queued by the export and by other mods still run.
TEST_F(DriverTest, NoHotkeyRunsWhileATextPromptShowsOrWaits) {
    Registry registry({});
    registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha"));
    adopt(std::move(registry));
    auto press = [&](std::uint8_t k) {
        keys.hold(k);
        host.advance_ms(100);
        tick_on(k_home_thread);
        keys.release_all();
        host.advance_ms(100);
        tick_on(k_home_thread);
    };
    // First case: a prompt is showing. The hotkey is dropped, but the queued name still runs.
    runtime->services.borrow_mut()->prompt_active = 1;
    press(rt::k_key_f5);
    rt::queue_pending_action("alpha");
    host.advance_ms(100);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha"})); // the queued one only
    runtime->services.borrow_mut()->prompt_active = 0;
    // Second case: nothing shows yet, but a prompt is waiting in `text_prompt`; that alone blocks
    // the hotkey too.
    runtime->services.borrow_mut()->text_prompt.emplace();
    press(rt::k_key_f5);
    EXPECT_EQ(g_trace.size(), 1u);
    runtime->services.borrow_mut()->text_prompt.reset();
    // With both cleared the hotkey works again. Exactly two entries also prove that the blocked
    // presses were not saved up.
    press(rt::k_key_f5);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha", "action:alpha"}));
}
