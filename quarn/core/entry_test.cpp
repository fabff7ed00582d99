/*
 * Calls the exported entry points as the game and a host would and checks their return codes, the
 * run state, the log and the accepted game table. Run state, busy byte, queued names and runtime
 * are shared by the whole process, so the fixture resets them around each test, and table tests
 * that need a fresh process reset them again per row. A test that takes the busy byte itself plays
 * a tick running on another thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/core/entry.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;
using quarn::rt::RunState;
using quarn::sim::SimHost;

namespace {

constexpr std::uint32_t k_game_thread = 0x4242;

class EntryTest : public testing::Test {
protected:
    void SetUp() override {
        reset_entry_for_tests();
        // The hook records the calling thread as the home thread, so a known id lets a test check
        // which one was adopted.
        host_.set_thread_id(k_game_thread);
    }
    void TearDown() override { reset_entry_for_tests(); }

    // Passes the size along with the pointer, so a name may contain a NUL or be empty.
    static std::int32_t queue(std::string_view name) {
        return quarn_queue_action(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    }

    // A running runtime with one action, `menu`.
    void start_with_menu_action() {
        quarn_early_init();
        ASSERT_NE(current_runtime(), nullptr);
        current_runtime()->actions.push_back(ActionEntry{"menu"});
    }

    SimHost host_;
};

} // namespace

TEST_F(EntryTest, QueueActionCodes) {
    enum class Setup { LinkNotFilled, NotStarted, Running, Stopped, TickHoldsBusyByte };
    struct Row {
        const char* what;
        Setup setup;
        std::string_view name;
        std::int32_t code;
    };
    using namespace std::string_view_literals;
    // The checks run in a fixed order: UTF-8, link, run state, then the name. That is why a
    // malformed name gives -4 in whatever state, even before a start. The `sv` suffix keeps the
    // NUL in "menu\0", so that name has five bytes and does not match the four of "menu".
    const Row rows[] = {
        {"not UTF-8 before any start", Setup::LinkNotFilled, "\xC0\xAF"sv, -4},
        {"UTF-8 with the link not filled", Setup::LinkNotFilled, "menu"sv, -3},
        {"not started", Setup::NotStarted, "menu"sv, -3},
        {"not UTF-8, not started", Setup::NotStarted, "\xFF"sv, -4},
        {"a registered name", Setup::Running, "menu"sv, 0},
        {"an unknown name", Setup::Running, "nope"sv, -1},
        {"an empty name", Setup::Running, ""sv, -1},
        {"a prefix of a name", Setup::Running, "men"sv, -1},
        {"a name with a NUL after it", Setup::Running, "menu\0"sv, -1},
        {"a name in other case", Setup::Running, "MENU"sv, -1},
        {"valid 2-byte UTF-8", Setup::Running, "caf\xC3\xA9"sv, -1},
        {"valid 4-byte UTF-8", Setup::Running, "\xF0\x9F\x98\x80"sv, -1},
        {"overlong form", Setup::Running, "\xE0\x80\xAF"sv, -4},
        {"surrogate", Setup::Running, "\xED\xA0\x80"sv, -4},
        {"above U+10FFFF", Setup::Running, "\xF4\x90\x80\x80"sv, -4},
        {"cut sequence", Setup::Running, "ok\xE2\x82"sv, -4},
        {"lone continuation byte", Setup::Running, "\x80"sv, -4},
        {"stopped", Setup::Stopped, "menu"sv, -2},
        {"an unknown name while a tick runs", Setup::TickHoldsBusyByte, "nope"sv, 0},
        {"an empty name while a tick runs", Setup::TickHoldsBusyByte, ""sv, 0},
        {"not UTF-8 while a tick runs", Setup::TickHoldsBusyByte, "\xFF"sv, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset_entry_for_tests();
        // An earlier row may have cleared the flag, and the rows after it need a filled link.
        host_.link().filled = 1;
        switch (row.setup) {
        case Setup::LinkNotFilled:
            host_.link().filled = 0;
            break;
        case Setup::NotStarted:
            break;
        case Setup::Running:
            start_with_menu_action();
            break;
        case Setup::Stopped:
            // The code is 1 because nothing was running, yet the call still moves the state to
            // stopped, which this row needs.
            ASSERT_EQ(quarn_unload(), 1);
            break;
        case Setup::TickHoldsBusyByte:
            start_with_menu_action();
            // With the byte taken, `quarn_queue_action` skips the lookup, so "nope" and the empty
            // name are queued with code 0. The UTF-8 check comes earlier and still refuses "\xFF".
            ASSERT_TRUE(rt::take_busy());
            break;
        }
        EXPECT_EQ(queue(row.name), row.code);
        if (row.setup == Setup::TickHoldsBusyByte) {
            rt::release_busy();
        }
        // Taking the list also empties it. Code 0 must have queued exactly this name, and a
        // refusal must have queued nothing.
        const std::vector<std::string> queued = rt::take_pending_actions();
        if (row.code == 0) {
            EXPECT_EQ(queued, std::vector<std::string>{std::string(row.name)});
        } else {
            EXPECT_TRUE(queued.empty());
        }
    }
    host_.link().filled = 1;
}

// Names reach the list by two paths, looked up when the byte is free and unchecked when it is
// taken, and keep one common order. "later" is not a registered action and gets in because the
// byte is held at that moment.
TEST_F(EntryTest, QueuedNamesKeepTheirOrderAndRaiseThePendingByte) {
    start_with_menu_action();
    EXPECT_FALSE(rt::pending_actions_waiting());
    ASSERT_EQ(queue("menu"), 0);
    ASSERT_TRUE(rt::take_busy()); // a tick on another thread
    ASSERT_EQ(queue("later"), 0);
    rt::release_busy();
    ASSERT_EQ(queue("menu"), 0);
    EXPECT_TRUE(rt::pending_actions_waiting());
    EXPECT_EQ(rt::take_pending_actions(), (std::vector<std::string>{"menu", "later", "menu"}));
    EXPECT_FALSE(rt::pending_actions_waiting());
    EXPECT_TRUE(rt::take_pending_actions().empty());
}

// A null pointer with length 4 is refused before anything is read. With length 0 it is a valid
// empty name, which is then looked up and not found.
TEST_F(EntryTest, QueueActionReadsNothingBehindANullName) {
    start_with_menu_action();
    EXPECT_EQ(quarn_queue_action(nullptr, 4), -4);
    EXPECT_EQ(quarn_queue_action(nullptr, 0), -1) << "an empty name";
}

TEST_F(EntryTest, StartsOnceFromEitherEntryPoint) {
    struct Row {
        const char* what;
        bool early_first;
        std::uint32_t home_thread;
        std::uint64_t ticks_after_three_hook_calls;
    };
    // Three hook calls give two ticks when the first of them has to start the runtime, and three
    // when early init has already done so. An early start knows no home thread; the first tick
    // supplies it.
    const Row rows[] = {
        {"hook first: it starts and does not tick", false, k_game_thread, 2},
        {"early init first: every hook call ticks, the first adopts its thread", true,
         k_game_thread, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset_entry_for_tests();
        // Old text that the start must replace, since the log is checked to begin with the start
        // line.
        host_.folder().write("quarn.log", "stale");
        if (row.early_first) {
            quarn_early_init();
        }
        run_input_hook();
        Runtime* const runtime = current_runtime();
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(rt::run_state(), RunState::Running);
        EXPECT_EQ(runtime->home_thread_id, row.home_thread);
        const std::string log = host_.folder().read("quarn.log").value_or("");
        EXPECT_TRUE(log.starts_with("[     0.000] Quarn 0.2.27-beta.1 running"))
            << "the log was created afresh: " << log;
        // Overwritten after the start: if a later call opened the log again, this text would not
        // survive.
        host_.folder().write("quarn.log", "kept");

        host_.advance_ms(16);
        run_input_hook();
        quarn_early_init(); // too late: starts nothing
        host_.advance_ms(16);
        run_input_hook();
        EXPECT_EQ(current_runtime(), runtime) << "never replaced";
        EXPECT_EQ(runtime->tick_count, row.ticks_after_three_hook_calls);
        // The simulated counter makes 10,000 steps per millisecond, so a count of 320,000 stands
        // for 32 ms.
        EXPECT_EQ(runtime->last_tick_ms, static_cast<std::uint64_t>(host_.counter() / 10'000));
        EXPECT_EQ(host_.folder().read("quarn.log"), "kept") << "the log was opened once";
    }
}

TEST_F(EntryTest, SecondEarlyInitDoesNothing) {
    quarn_early_init();
    Runtime* const runtime = current_runtime();
    ASSERT_NE(runtime, nullptr);
    quarn_early_init();
    EXPECT_EQ(current_runtime(), runtime);
    EXPECT_EQ(runtime->tick_count, 0u);
}

// A start that finds a bad link record ends in the stopped state without a runtime. Repairing the
// record afterwards changes nothing, because the hook starts a runtime from the not-started state
// alone.
TEST_F(EntryTest, UnusableLinkRecordStopsForGood) {
    struct Row {
        const char* what;
        bool filled;
        char magic0;
    };
    const Row rows[] = {{"not filled", false, 'Q'}, {"wrong magic", true, 'X'}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset_entry_for_tests();
        host_.link().filled = row.filled ? 1 : 0;
        host_.link().magic[0] = row.magic0;
        EXPECT_FALSE(rt::link_ready());
        run_input_hook();
        EXPECT_EQ(rt::run_state(), RunState::Stopped);
        EXPECT_EQ(current_runtime(), nullptr);
        host_.link().filled = 1;
        host_.link().magic[0] = 'Q';
        run_input_hook(); // the record is fine now, but the stop is final
        EXPECT_EQ(rt::run_state(), RunState::Stopped);
        EXPECT_FALSE(host_.folder().exists("quarn.log"));
    }
}

TEST_F(EntryTest, UnloadBeforeTheFirstStartKeepsTheRuntimeFromStarting) {
    // The link check reads the exported record, so unload sees a filled record although no
    // start has run yet.
    EXPECT_TRUE(rt::link_ready());
    // Code 1 says there was nothing to unload, but the state has moved to stopped, and neither the
    // hook nor early init can start from there.
    EXPECT_EQ(quarn_unload(), 1);
    EXPECT_EQ(rt::run_state(), RunState::Stopped);
    run_input_hook();
    quarn_early_init();
    EXPECT_EQ(current_runtime(), nullptr);
    EXPECT_EQ(rt::run_state(), RunState::Stopped);
    EXPECT_EQ(queue("menu"), -2);
    EXPECT_FALSE(host_.folder().exists("quarn.log"));
}

TEST_F(EntryTest, UnloadStopsARunningRuntime) {
    start_with_menu_action();
    // The pointer stays usable after `quarn_unload`, which stops the runtime without deleting it;
    // the reset in `TearDown` does that.
    Runtime* const runtime = current_runtime();
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(runtime->services.borrow()->closing, 1);
    EXPECT_EQ(quarn_unload(), 1) << "a second unload has nothing to do";
    run_input_hook();
    EXPECT_EQ(runtime->tick_count, 0u) << "never ticked again";
    EXPECT_EQ(queue("menu"), -2);
    const std::string log = host_.folder().read("quarn.log").value_or("");
    EXPECT_NE(log.find("] unloading: a hot-reload host stops this copy of the mod\r\n"),
              std::string::npos);
    // "unloaded" is still the last line, so the second unload and the hook call after it wrote
    // nothing.
    EXPECT_TRUE(log.ends_with("] unloaded\r\n")) << log;
}

TEST_F(EntryTest, UnloadGivesUpWhenTheBusyByteStaysTaken) {
    start_with_menu_action();
    ASSERT_TRUE(rt::take_busy());
    // The loop sleeps after each of the first 250 failed tries and gives up on the 251st without
    // sleeping. It changes the run state after getting the byte, so the runtime here goes on
    // running.
    EXPECT_EQ(quarn_unload(), -1);
    EXPECT_EQ(host_.sleep_count(), 250u);
    EXPECT_EQ(rt::run_state(), RunState::Running) << "nothing changed";
    rt::release_busy();
}

TEST_F(EntryTest, GameTableAcceptance) {
    rt::GameTable good{};
    std::memcpy(good.magic, rt::k_game_table_magic, 8);
    good.version = 1;
    // Has the same contents as `good` but its own address; the test compares pointers, so it can
    // tell which of the two was accepted.
    rt::GameTable later = good;
    rt::GameTable wrong_version = good;
    wrong_version.version = 2;
    rt::GameTable wrong_magic = good;
    // Changes just the last of the eight magic bytes, so a check that stopped earlier would
    // wrongly accept the record.
    wrong_magic.magic[7] = '2';

    struct Step {
        const char* what;
        const rt::GameTable* cell;
        bool early; // through quarn_early_init, else the hook
        const rt::GameTable* accepted;
    };
    // The steps share one process and build on each other: a null or refused record leaves the
    // last accepted pointer in place, and a later good one replaces it.
    const Step steps[] = {
        {"null before anything", nullptr, true, nullptr},
        {"wrong version", &wrong_version, true, nullptr},
        {"a good record", &good, true, &good},
        {"wrong magic keeps the earlier one", &wrong_magic, false, &good},
        {"null keeps the earlier one", nullptr, false, &good},
        {"a good record after start-up", &later, false, &later},
        {"wrong version after start-up", &wrong_version, false, &later},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QUARN_GAME_TABLE = step.cell;
        if (step.early) {
            quarn_early_init();
        } else {
            run_input_hook();
        }
        EXPECT_EQ(rt::accepted_game_table(), step.accepted);
    }
    // The records are locals of this test, so the cell must not go on pointing at them.
    QUARN_GAME_TABLE = nullptr;
}

// The hook accepts the table before it tries the busy byte. A call that finds the byte taken
// therefore still updates the table, while the start is skipped.
TEST_F(EntryTest, GameTableIsAcceptedEvenWhileBusy) {
    rt::GameTable good{};
    std::memcpy(good.magic, rt::k_game_table_magic, 8);
    good.version = 1;
    QUARN_GAME_TABLE = &good;
    ASSERT_TRUE(rt::take_busy());
    run_input_hook();
    rt::release_busy();
    QUARN_GAME_TABLE = nullptr;
    EXPECT_EQ(rt::accepted_game_table(), &good);
    EXPECT_EQ(rt::run_state(), RunState::NotStarted);
}
