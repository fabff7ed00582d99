/*
 * Checks the report in two ways: first its arithmetic and layout on hand-made samples, then its
 * timing inside the driver, where each tick moves the host clock by 16 ms and adds one "timers"
 * sample. The last test starts the framework again from a config text to follow the two profile
 * settings into the `Services`.
 */
#include "quarn/core/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/driver_test_support.hpp"

using namespace quarn;

TEST(Profile, ReportLinesSortAndAlignTheirColumns) {
    Profile profile;
    profile.add_sample("action:menu", 1500);
    profile.add_sample("timers", 250);
    profile.add_sample("timers", 1234567);
    profile.add_sample("speech", 1500);
    profile.add_sample("action:menu", 0);
    // Pushed by hand because `add_sample` leaves no scope with a count of 0. It covers the guards
    // for mean and minimum.
    profile.scopes.push_back(ProfileScope{"command:never", 0, 0, UINT64_MAX, 0});
    ASSERT_EQ(profile.scopes.size(), 4u);
    EXPECT_EQ(profile.scopes[0].min_us, 0u);
    EXPECT_EQ(profile.scopes[0].max_us, 1500u);

    const std::vector<std::string> expected = {
        "profile: 4 scope(s) (count, total, mean, min, max; ms)",
        // name (28)                  count(6) total(10) mean(9)  min(9)    max(9)
        "profile: timers                            2   1234.817   617.408     0.250  1234.567",
        "profile: action:menu                       2      1.500     0.750     0.000     1.500",
        "profile: speech                            1      1.500     1.500     1.500     1.500",
        "profile: command:never                     0      0.000     0.000     0.000     0.000",
    };
    // "timers" sums to 250 + 1234567 = 1234817 us, so its mean is 617408 us, printed as 617.408.
    // "action:menu" and "speech" both total 1500 us, so the name decides between them.
    EXPECT_EQ(report_lines(profile.scopes), expected) << "equal totals by name; empty scope 0";
}

TEST(Profile, MillisecondTexts) {
    const std::pair<std::uint64_t, const char*> rows[] = {{0, "0.000"},
                                                          {7, "0.007"},
                                                          {1000, "1.000"},
                                                          {1234567, "1234.567"},
                                                          {UINT64_MAX, "18446744073709551.615"}};
    // The largest value shows that the split into quotient and remainder cannot overflow, as
    // scaling up first would.
    for (const auto& [us, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ms_text(us), text);
    }
}

class ProfileReportTest : public quarn::testing::DriverTest {};

TEST_F(ProfileReportTest, TheFirstPassStartsThePeriodAndEachReportHasOnlyItsSamples) {
    {
        // The inner block ends this mutable borrow before the first tick, because borrowing the
        // cell while a writer holds it is fatal.
        auto held = runtime->services.borrow_mut();
        held->profile.profile_ms = 1000;
        held->profile.profile_actions = 1;
    }
    const std::string header = "profile: 1 scope(s) (count, total, mean, min, max; ms)";
    const std::size_t mark = log_mark();
    const auto tick = [&] {
        host.advance_ms(16);
        tick_on(quarn::testing::k_home_thread);
    };
    tick(); // the first "timers" sample exists by the report phase: the period starts
    const std::uint64_t started = runtime->services.borrow()->profile.last_report_ms;
    EXPECT_EQ(started, now());
    // 62 ticks of 16 ms make 992 ms, just short of the 1000 ms period; the tick after the loop
    // makes 1008.
    for (int i = 0; i < 62; ++i) { // up to 992 ms after the start
        tick();
    }
    EXPECT_EQ(count_log(header, mark), 0u);
    tick(); // 1008 ms
    EXPECT_EQ(count_log(header, mark), 1u);
    // 64 is the starting tick, the 62 of the loop and the one that reports. The 44 characters are
    // "profile: " (9), the name (28), a space and the count (6), which leaves out the measured
    // times.
    EXPECT_EQ(log_texts().back().substr(0, 44), "profile: timers                           64")
        << "every sample since the first";
    EXPECT_TRUE(runtime->services.borrow()->profile.scopes.empty());

    for (int i = 0; i < 63; ++i) { // the next report, 1008 ms later
        tick();
    }
    EXPECT_EQ(count_log(header, mark), 2u);
    EXPECT_EQ(log_texts().back().substr(0, 44), "profile: timers                           63")
        << "only the samples since the previous report";
}

TEST_F(ProfileReportTest, StartUpHandsTheProfileSettingsToTheServices) {
    // Start-up has to run again to read the new text, so the entry state is reset first and the
    // fixture's `runtime` is then pointed at the new one.
    reset_entry_for_tests();
    host.set_config_text("[quarn]\nprofile_ms = 750\nprofile_actions = true\n");
    quarn_early_init();
    runtime = current_runtime();
    ASSERT_NE(runtime, nullptr);
    const auto held = runtime->services.borrow();
    EXPECT_EQ(held->profile.profile_ms, 750u);
    EXPECT_EQ(held->profile.profile_actions, 1);
}
