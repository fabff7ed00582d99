/*
 * Runs actions the way a player would, by key presses and driver ticks on a clock the test moves,
 * and checks what `Runtime::run_action` does with each result. A handler that answers
 * `ModelStreaming` goes into `waiting_actions` and is tried again on later ticks until it succeeds
 * or `model_wait_ms` is used up. `g_trace` gets one entry per run of the "spawn" handler, so its
 * size is the number of tries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn/core/driver_test_support.hpp"

using namespace quarn;
using namespace quarn::testing;

namespace {

// How many more calls the model of the streaming action takes to arrive.
int g_streaming_calls_left = 0;

// Fails with `ModelStreaming` while the counter is above 0, taking one off each time, then
// succeeds. With 3 left, the fourth run is the first to succeed.
ActionHandler streaming_action() {
    return ActionHandler::from([](const Ctx&) -> Result<> {
        g_trace.push_back("spawn");
        if (g_streaming_calls_left > 0) {
            --g_streaming_calls_left;
            return std::unexpected(FrameworkError(ErrorKind::ModelStreaming));
        }
        return {};
    });
}

class RunActionTest : public DriverTest {
protected:
    RunActionTest() {
        Registry registry({});
        registry.register_action("spawn", {key(rt::k_key_f5)}, streaming_action());
        registry.register_action("broken", {key(rt::k_key_f8)},
                                 ActionHandler::from([](const Ctx&) -> Result<> {
                                     return std::unexpected(FrameworkError::failed("no seat"));
                                 }));
        adopt(std::move(registry));
    }

    // Holds the key for exactly one tick. That tick also retries waiting actions, so a press
    // counts as a retry for them.
    void press(std::uint8_t k) {
        keys.hold(k);
        host.advance_ms(16);
        tick_on(k_home_thread);
        keys.release_all();
    }
};

} // namespace

TEST_F(RunActionTest, AnActionWaitsForItsModelAndIsNotRunTwice) {
    g_streaming_calls_left = 3;
    press(rt::k_key_f5); // call 1: first try
    EXPECT_EQ(count_log("action `spawn`: waiting for a model to stream in"), 1u);
    ASSERT_EQ(runtime->waiting_actions.size(), 1u);
    // Retries keep the time of the first request, so the wait is measured from the first press:
    // 100 + 116 + 16 = 232 ms by call 4.
    const std::uint64_t first = runtime->waiting_actions[0].first_request_ms;

    host.advance_ms(100);
    tick_on(k_home_thread); // call 2: retry
    host.advance_ms(100);   // released long enough: the next edge is a press, not a bounce
    press(rt::k_key_f5);    // call 3: retry, and the new press is skipped while it waits
    EXPECT_EQ(g_trace.size(), 3u);
    ASSERT_EQ(runtime->waiting_actions.size(), 1u);
    host.advance_ms(16);
    tick_on(k_home_thread); // call 4: the model is there
    EXPECT_EQ(g_trace.size(), 4u) << "one try per call, never two";
    EXPECT_TRUE(runtime->waiting_actions.empty());
    // The waiting line is logged on the first try alone, when the current time equals the time of
    // the request.
    EXPECT_EQ(count_log("action `spawn`: waiting for a model to stream in"), 1u);
    EXPECT_EQ(count_log(rt::format("action `spawn` done after waiting {} ms", now() - first)), 1u);
}

TEST_F(RunActionTest, TheModelWaitEndsWithModelNotLoaded) {
    struct Row {
        std::uint64_t model_wait_ms;
        int tries; // runs of the handler before it gives up
    };
    // With a wait of 0 the first failure is final, as 0 < 0 is false. With 40, the tries at 0, 16
    // and 32 ms queue the action again and the one at 48 ms gives up, which makes 4.
    for (const Row row : {Row{0, 1}, Row{40, 4}}) {
        SCOPED_TRACE(row.model_wait_ms);
        g_trace.clear();
        runtime->model_wait_ms = row.model_wait_ms;
        // More than the tries of either row, so the model never arrives.
        g_streaming_calls_left = 100;
        const std::size_t mark = log_mark();
        press(rt::k_key_f5); // first try at t
        // The fourth pass, at t + 64, shows that an action that gave up is not tried again.
        for (int i = 0; i < 4; ++i) {
            host.advance_ms(16); // t + 16, t + 32, t + 48: the last one is past 40
            tick_on(k_home_thread);
        }
        EXPECT_EQ(g_trace.size(), static_cast<std::size_t>(row.tries));
        EXPECT_EQ(count_log("action `spawn` failed: the model did not stream in in time", mark),
                  1u);
        EXPECT_TRUE(runtime->waiting_actions.empty());
        // Leaves the key up long enough for the next row's press to count as a new one.
        host.advance_ms(100);
    }
}

TEST_F(RunActionTest, OtherErrorsAreLoggedWithTheirText) {
    press(rt::k_key_f8);
    // The first "failed:" comes from the log line of `run_action`, the second from the error's own
    // text.
    EXPECT_EQ(count_log("action `broken` failed: failed: no seat"), 1u);
    EXPECT_TRUE(runtime->waiting_actions.empty());
}

TEST_F(RunActionTest, ProfiledActionsAreTimedUnderTheirPrefix) {
    runtime->services.borrow_mut()->profile.profile_actions = 1;
    g_streaming_calls_left = 0;
    press(rt::k_key_f5);
    const auto held = runtime->services.borrow();
    const auto& scopes = held->profile.scopes;
    // Scopes stand in order of first use: the tick samples "timers" before the action's sample is
    // added.
    ASSERT_EQ(scopes.size(), 2u);
    EXPECT_EQ(scopes[0].name, "timers");
    EXPECT_EQ(scopes[1].name, "action:spawn");
    EXPECT_EQ(scopes[1].count, 1u);
}
