/*
 * Drives `bus_entry` through its raw pointer-and-length signature and checks the code, the bytes
 * written and the length. The fixture gives each test a runtime with one action and a command list
 * of five; the list is process-wide, so the fixture also drops it. Two of the commands call back
 * into the bus while they run, which is how the busy answers are reached on one thread. Queued
 * actions take the other path: they are accepted at once and looked up at the next tick.
 */
#include "quarn/core/bus_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn/core/bus_commands.hpp"
#include "quarn/core/driver_test_support.hpp"

using namespace quarn;
using namespace quarn::testing;
using quarn::rt::BusValue;

namespace {

struct Call {
    std::int32_t code;
    std::string out;
    std::uint64_t length;
};

// Calls the entry with `capacity` bytes of output, the buffer primed with '#'.
Call call(std::uint32_t kind, std::string_view name, const std::vector<std::uint8_t>& args,
          std::size_t capacity) {
    std::string out(capacity, '#');
    // No test expects 77, so a refusal that left the length alone would show; `bus_entry` sets it
    // to 0 before its first check.
    std::uint64_t length = 77;
    const std::int32_t code = bus_entry(
        kind, reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), args.data(),
        args.size(), reinterpret_cast<std::uint8_t*>(out.data()), capacity, &length);
    return {code, out, length};
}

class BusEntryTest : public DriverTest {
protected:
    BusEntryTest() {
        Registry registry({});
        registry.register_action("alpha", {}, recording_action("alpha"));
        adopt(std::move(registry));
        std::vector<bus::CommandEntry> commands;
        commands.push_back(
            {"ten", "ten bytes", 1,
             bus::CommandHandler::from(
                 [](const Ctx&, std::span<const BusValue>) -> Result<bus::BusValues> {
                     return bus::BusValues{BusValue{std::string("abcde")}}; // 1 + 2 + 5 = 8 bytes
                 })});
        // Hands its arguments back, so the encoded result should equal the argument bytes and a
        // round trip can be compared byte for byte.
        commands.push_back(
            {"echo", "", 1,
             bus::CommandHandler::from(
                 [](const Ctx&, std::span<const BusValue> args) -> Result<bus::BusValues> {
                     return bus::BusValues(args.begin(), args.end());
                 })});
        commands.push_back(
            {"fail", "", 1,
             bus::CommandHandler::from(
                 [](const Ctx&, std::span<const BusValue>) -> Result<bus::BusValues> {
                     return std::unexpected(FrameworkError::failed("twenty bytes long")); // 8 + 17
                 })});
        commands.push_back(
            {"self", "", 1,
             bus::CommandHandler::from([](const Ctx& ctx,
                                          std::span<const BusValue>) -> Result<bus::BusValues> {
                 // Through the bus the busy byte answers first; below it the handler is out.
                 const Call through_bus = call(1, "self", {}, 16);
                 // Calling `run_command` directly skips the busy byte, so this busy can come only
                 // from the handler having been moved out of its entry.
                 const bool busy =
                     std::holds_alternative<bus::CommandBusy>(bus::run_command(ctx, "self", {}));
                 return bus::BusValues{BusValue{std::int64_t{through_bus.code}}, BusValue{busy}};
             })});
        commands.push_back(
            {"hold", "", 1,
             bus::CommandHandler::from(
                 [](const Ctx& ctx, std::span<const BusValue>) -> Result<bus::BusValues> {
                     auto held = ctx.services->borrow(); // a handler that keeps the Services
                     // With the byte free, the inner call gets past `take_busy`, and its -2 must
                     // come from the borrow count that `held` keeps above zero.
                     rt::release_busy(); // as if another mod called from another thread meanwhile
                     const Call inner = call(1, "ten", {}, 16);
                     // The inner call released the byte on its way out; it is taken again here
                     // because the outer `bus_entry` still releases it after this handler returns.
                     EXPECT_TRUE(rt::take_busy());
                     return bus::BusValues{BusValue{std::int64_t{inner.code}}};
                 })});
        bus::set_command_list(std::move(commands));
    }
    ~BusEntryTest() override { bus::reset_commands_for_tests(); }
};

} // namespace

TEST_F(BusEntryTest, CommandAnswersAndTheirOutputCapacity) {
    const std::vector<std::uint8_t> ten =
        rt::encode_bus_values(std::vector<BusValue>{BusValue{std::string("abcde")}});
    ASSERT_EQ(ten.size(), 8u);
    const std::vector<std::uint8_t> args = rt::encode_bus_values(
        std::vector<BusValue>{BusValue{std::int64_t{7}}, BusValue{true}}); // 9 + 2 = 11 bytes
    struct Row {
        const char* what;
        std::string_view name;
        std::vector<std::uint8_t> args;
        std::size_t capacity;
        std::int32_t code;
        std::string out; // the written bytes; the rest of the buffer stays '#'
    };
    // Capacities sit on the edges: 8 bytes fit in 8 but not in 7, and 11 not in 10. A result is
    // never cut, while the 25-byte error text is: 9 bytes keep "failed: " and one letter.
    const Row rows[] = {
        {"result fits exactly", "ten", {}, 8, 0, std::string(ten.begin(), ten.end())},
        {"result one byte short", "ten", {}, 7, -5, ""},
        {"arguments come back", "echo", args, 11, 0, std::string(args.begin(), args.end())},
        {"echo into 10 bytes", "echo", args, 10, -5, ""},
        {"error text cut to the capacity", "fail", {}, 9, -3, "failed: t"},
        {"whole error text", "fail", {}, 40, -3, "failed: twenty bytes long"},
        {"no such command", "none", {}, 8, -1, ""},
        {"name not UTF-8", "\xff", {}, 8, -1, ""},
        {"bad argument tag", "echo", {9}, 8, -6, ""},
        {"cut argument", "echo", {1, 0, 0}, 8, -6, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Kind 2 here and 1 elsewhere take the same path: any kind but `k_bus_queue_action` runs a
        // command, and the entry's own `kind` is not compared.
        const Call result = call(2, row.name, row.args, row.capacity);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.length, row.out.size());
        EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
        // Nothing may be written past the reported length; for a refusal this covers the whole
        // buffer.
        EXPECT_EQ(result.out.substr(row.out.size()),
                  std::string(row.capacity - row.out.size(), '#'));
    }
}

TEST_F(BusEntryTest, ACommandThatReachesItselfOrABorrowedRuntimeIsBusy) {
    Call result = call(1, "self", {}, 16);
    ASSERT_EQ(result.code, 0);
    // Only the first `length` bytes are the answer: 9 + 2 = 11 of the 16, the rest still being
    // '#'.
    auto values = rt::decode_bus_values(
        std::span(reinterpret_cast<const std::uint8_t*>(result.out.data()), result.length));
    ASSERT_TRUE(values && values->size() == 2);
    EXPECT_EQ(std::get<std::int64_t>((*values)[0]), -2);
    EXPECT_TRUE(std::get<bool>((*values)[1])) << "its handler was out: busy, not a second run";
    EXPECT_EQ(call(1, "self", {}, 16).code, 0) << "the handler is back for the next call";

    result = call(1, "hold", {}, 16);
    ASSERT_EQ(result.code, 0);
    values = rt::decode_bus_values(
        std::span(reinterpret_cast<const std::uint8_t*>(result.out.data()), result.length));
    ASSERT_TRUE(values && values->size() == 1);
    EXPECT_EQ(std::get<std::int64_t>((*values)[0]), -2) << "Services borrowed: busy, not fatal";

    ASSERT_TRUE(rt::take_busy()); // a tick on another thread
    EXPECT_EQ(call(1, "ten", {}, 16).code, -2);
    rt::release_busy();
}

TEST_F(BusEntryTest, QueuedActionsRunAtTheNextTickAndUnknownNamesAreLoggedThere) {
    EXPECT_EQ(call(k_bus_queue_action, "alpha", {}, 0).code, 0);
    // Code 0 means queued, not found: the name is looked up only when the tick drains the queue.
    EXPECT_EQ(call(k_bus_queue_action, "nobody", {}, 0).code, 0);
    EXPECT_EQ(call(k_bus_queue_action, "\xc0\x80", {}, 0).code, -1) << "overlong form";
    ASSERT_TRUE(rt::take_busy());
    EXPECT_EQ(call(k_bus_queue_action, "alpha", {}, 0).code, 0) << "the busy byte is not needed";
    rt::release_busy();
    tick_on(k_home_thread);
    // "alpha" was queued twice but runs once, because `add_press` keeps one press per action
    // within a tick.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"action:alpha"}));
    EXPECT_EQ(count_log("no action `nobody` to run"), 1u);
}

TEST_F(BusEntryTest, AStoppedCopyRefusesQueuedActions) {
    ASSERT_EQ(quarn_unload(), 0);
    const Call queued = call(k_bus_queue_action, "alpha", {}, 0);
    EXPECT_EQ(queued.code, -4) << "nothing would ever run it";
    EXPECT_EQ(queued.length, 0u);
    // The run state is checked before queueing, so the refused name leaves nothing behind.
    EXPECT_FALSE(rt::pending_actions_waiting());
    // The command path takes the busy byte before it looks at the run state, so -4 instead of -2
    // also shows that the byte was free.
    EXPECT_EQ(call(1, "ten", {}, 16).code, -4);
}

TEST_F(BusEntryTest, ProfiledCommandsAreTimedUnderTheirPrefix) {
    // The mutable borrow ends with this statement; held over the call below, it would make the
    // command answer -2.
    runtime->services.borrow_mut()->profile.profile_actions = 1;
    ASSERT_EQ(call(1, "ten", {}, 16).code, 0);
    const auto held = runtime->services.borrow();
    ASSERT_EQ(held->profile.scopes.size(), 1u);
    EXPECT_EQ(held->profile.scopes[0].name, "command:ten");
}
