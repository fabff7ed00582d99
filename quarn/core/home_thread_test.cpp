/*
 * Checks which thread runs actions when several threads call the input hook. One thread is the
 * home thread; presses and names seen on others are queued in `queued_presses` and run at its next
 * call. Another thread takes over once the home thread has been silent for more than 500 ms. Tests
 * choose the calling thread with `tick_on` or `set_thread_id`, move the host's clock, then look at
 * `g_trace`, the log and the runtime's fields.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;
using namespace quarn::testing;

namespace {

class HomeThreadTest : public DriverTest {
protected:
    HomeThreadTest() {
        Registry registry({});
        // The order matters: alpha becomes action 0 and beta action 1, and tests below use these
        // indexes directly.
        registry.register_action("alpha", {key(rt::k_key_f5)}, recording_action("alpha"));
        registry.register_action("beta", {key(rt::k_key_f8)}, recording_action("beta"));
        adopt(std::move(registry));
        // The first tick makes this thread the home thread before a test begins.
        tick_on(k_home_thread);
    }

    // A press of `k` seen on `thread`: one call with the key down, the key then released.
    void press_on(std::uint32_t thread, std::uint8_t k) {
        keys.hold(k);
        tick_on(thread);
        keys.release_all();
    }

    std::string side_line(std::uint32_t thread) const {
        return rt::format("the cheat-input handler also ran on thread {}; presses seen there are "
                          "queued for the home thread",
                          thread);
    }
    std::string switch_line(std::uint32_t thread) const {
        return rt::format("actions now run on thread {} (the previous one stopped calling)",
                          thread);
    }
};

} // namespace

TEST_F(HomeThreadTest, APressOnASideThreadRunsOnceOnTheHomeThread) {
    host.advance_ms(100);
    press_on(k_side_thread, rt::k_key_f5);
    EXPECT_TRUE(g_trace.empty()) << "nothing after the gate runs on a side thread";
    EXPECT_EQ(count_log(side_line(k_side_thread)), 1u);
    ASSERT_EQ(runtime->queued_presses.size(), 1u);

    host.advance_ms(16);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha"}));
    EXPECT_TRUE(runtime->queued_presses.empty());
    // A second home tick shows that the queued press was used up and not just read.
    host.advance_ms(16);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(runtime->home_thread_id, k_home_thread);
}

TEST_F(HomeThreadTest, RepeatedSidePressesAndTheSamePressAtHomeRunOnce) {
    host.advance_ms(100);
    keys.hold(rt::k_key_f5);
    tick_on(k_side_thread);
    keys.release_all();
    host.advance_ms(100);
    // The key is up in this call, so the hold that follows is a new press and not the old one
    // still down.
    tick_on(k_side_thread + 1); // another side thread
    keys.hold(rt::k_key_f5);
    host.advance_ms(100);
    // 300 ms after the last home tick, still within the 500 ms window, so the side thread queues
    // the press instead of taking over.
    tick_on(k_side_thread + 1);
    EXPECT_EQ(runtime->queued_presses.size(), 1u) << "one entry per action";
    EXPECT_EQ(count_log(side_line(k_side_thread)), 1u);
    EXPECT_EQ(count_log(side_line(k_side_thread + 1)), 1u);

    // Home sees the same action pressed in its own call: still one run.
    keys.release_all();
    host.advance_ms(100);
    tick_on(k_home_thread);
    keys.hold(rt::k_key_f5);
    keys.hold(rt::k_key_f8);
    // Puts alpha in the queue by hand while its key is also down at home. The queued press and the
    // direct one must merge: alpha adds one run to that of the tick before, and beta adds one.
    runtime->queued_presses.push_back({0, now()});
    host.advance_ms(100);
    tick_on(k_home_thread);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha", "action:alpha", "action:beta"}));
}

TEST_F(HomeThreadTest, QueuedPressesExpireAfter2000Ms) {
    struct Row {
        std::uint64_t wait_ms;
        bool runs;
    };
    for (const Row row : {Row{2000, true}, Row{2001, false}}) {
        SCOPED_TRACE(row.wait_ms);
        g_trace.clear();
        host.advance_ms(100);
        tick_on(k_home_thread);
        host.advance_ms(100);
        press_on(k_side_thread, rt::k_key_f5);
        // No other thread calls during the wait, so the 500 ms rule for replacing the home thread
        // plays no part here.
        host.advance_ms(static_cast<std::int64_t>(row.wait_ms));
        // Limits the count to lines logged from here on, so one row can't see the other's.
        const std::size_t mark = log_mark();
        tick_on(k_home_thread);
        EXPECT_EQ(g_trace.size(), row.runs ? 1u : 0u);
        EXPECT_EQ(
            count_log("dropped 1 hotkey press(es) queued on another thread for over 2000 ms", mark),
            row.runs ? 0u : 1u);
        EXPECT_TRUE(runtime->queued_presses.empty());
    }
}

TEST_F(HomeThreadTest, ASilentHomeThreadIsReplacedAfter500Ms) {
    struct Row {
        std::uint64_t silence_ms;
        bool takes_over;
    };
    for (const Row row : {Row{500, false}, Row{501, true}}) {
        SCOPED_TRACE(row.silence_ms);
        g_trace.clear();
        // Undoes a takeover by an earlier row. Writing the field directly doesn't count as a
        // switch, which is why the count at the end is 1.
        runtime->home_thread_id = k_home_thread;
        host.advance_ms(16);
        tick_on(k_home_thread);
        host.advance_ms(static_cast<std::int64_t>(row.silence_ms));
        press_on(k_side_thread, rt::k_key_f5);
        EXPECT_EQ(runtime->home_thread_id, row.takes_over ? k_side_thread : k_home_thread);
        EXPECT_EQ(g_trace.size(), row.takes_over ? 1u : 0u) << "the new home runs its presses";
        EXPECT_EQ(count_log(switch_line(k_side_thread)), row.takes_over ? 1u : 0u);
        // In the 500 ms row the press stays queued; left there, it would run at the next row's
        // home tick.
        runtime->queued_presses.clear();
    }
    EXPECT_EQ(runtime->home_switch_count, 1u);
}

TEST_F(HomeThreadTest, OnlyTheFirstFiveSwitchesAndEightSideThreadsAreLogged) {
    for (std::uint32_t i = 0; i < 7; ++i) {
        // More than the 500 ms window, so each new thread takes over at its first call. Counting
        // goes on to 7 while logging stops after 5.
        host.advance_ms(600);
        tick_on(0x5000 + i);
    }
    EXPECT_EQ(runtime->home_switch_count, 7u);
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(count_log(switch_line(0x5000 + i)), i < 5 ? 1u : 0u) << i;
    }

    host.advance_ms(600);
    tick_on(k_home_thread); // home again, the eighth switch
    // The threads so far became home at once and were never side threads, so the eight places for
    // side threads are all free.
    EXPECT_TRUE(runtime->reported_threads.empty());
    for (std::uint32_t i = 0; i < 9; ++i) {
        // Nine threads with two steps of 1 ms take 18 ms in all, so the home thread never counts
        // as silent.
        host.advance_ms(1);
        tick_on(0x6000 + i);
        host.advance_ms(1);
        tick_on(0x6000 + i); // named once
    }
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(count_log(side_line(0x6000 + i)), i < 8 ? 1u : 0u) << i;
    }
    EXPECT_EQ(runtime->reported_threads.size(), 8u);
}

// A start from the hook: the starting call counts as the home thread's, so another thread that
// calls soon after queues its presses instead of taking over.
TEST_F(HomeThreadTest, ASecondThreadDoesNotTakeOverRightAfterAHookStart) {
    reset_entry_for_tests();
    // Moves the clock far from zero: if the start didn't record the time of the home thread's
    // call, the side thread would see a long silence and take over at once.
    host.advance_ms(10000);
    host.set_thread_id(k_home_thread);
    run_input_hook(); // starts; no tick
    // The reset ended the old runtime, so the fixture's pointer has to be fetched again before
    // use.
    runtime = current_runtime();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->home_thread_id, k_home_thread);

    host.advance_ms(100);
    host.set_thread_id(k_side_thread);
    run_input_hook();
    EXPECT_EQ(runtime->home_thread_id, k_home_thread);
    EXPECT_EQ(runtime->home_switch_count, 0u);

    // Silent past the window: now the side thread takes over.
    host.advance_ms(501);
    run_input_hook();
    EXPECT_EQ(runtime->home_thread_id, k_side_thread);
}

TEST_F(HomeThreadTest, AnEarlyStartAdoptsTheFirstCallingThread) {
    reset_entry_for_tests();
    const std::size_t mark = log_mark();
    quarn_early_init();
    runtime = current_runtime();
    ASSERT_NE(runtime, nullptr);
    // 0 means that no thread has called yet; the first caller is adopted without waiting for the
    // window, and logged like a switch.
    EXPECT_EQ(runtime->home_thread_id, 0u);
    host.set_thread_id(k_side_thread);
    run_input_hook();
    EXPECT_EQ(runtime->home_thread_id, k_side_thread);
    EXPECT_EQ(count_log(switch_line(k_side_thread), mark), 1u);
}

// The export and another mod queue names from their own threads while the game's threads tick.
TEST_F(HomeThreadTest, NamesQueuedFromOtherThreadsAllRunOnTheHomeThread) {
    std::atomic<std::uint64_t> beta_runs{0};
    // The counter is atomic because a wrong run would happen on the side thread while this one is
    // busy. The handler refers to a local, so it must not run after the test ends.
    runtime->actions[1].handler = ActionHandler::from([&beta_runs](const Ctx&) -> Result<> {
        ++beta_runs;
        return {};
    });
    constexpr int k_producers = 4;
    constexpr int k_names_each = 50;
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    // A side game thread keeps calling the hook with its own id: it drains the names and queues
    // them for the home thread.
    std::thread side([&] {
        // Sets the id for this one thread; the test thread keeps the home id from the fixture's
        // first tick.
        sim::SimHost::set_this_thread_id(k_side_thread);
        while (!done.load()) {
            run_input_hook();
        }
        sim::SimHost::clear_this_thread_id();
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < k_producers; ++p) {
        producers.emplace_back([&] {
            for (int n = 0; n < k_names_each; ++n) {
                // The length is passed along, and 0 means accepted. Failures are counted and
                // checked after the joins, on the test thread.
                if (quarn_queue_action(reinterpret_cast<const std::uint8_t*>("beta"), 4) != 0) {
                    ++refused;
                }
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    // Set after the producers have finished, so the side thread competes with them for the whole
    // time they queue names.
    done = true;
    side.join();
    EXPECT_EQ(beta_runs.load(), 0u) << "the side thread runs nothing";
    EXPECT_EQ(refused.load(), 0);
    // The clock stood still while the threads ran, so the side thread never saw a silent home
    // thread.
    host.advance_ms(1);
    run_input_hook();
    // 4 producers with 50 names each make 200 requests for one action. Whether a name was already
    // drained by the side thread or still waits, this call merges them all into a single run.
    EXPECT_EQ(beta_runs.load(), 1u) << "every request seen before this call runs once";
    EXPECT_FALSE(rt::pending_actions_waiting());
    EXPECT_TRUE(runtime->queued_presses.empty());
    EXPECT_EQ(runtime->home_thread_id, k_home_thread);
    EXPECT_EQ(count_log("no action `beta` to run"), 0u);
}
