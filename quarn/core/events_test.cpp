/*
 * Checks speech decoding on hand-built value lists, then bus dispatch on a runtime started over
 * the simulated host. The decoding tests begin with the valid list from say() and change single
 * values, so a refusal can be traced to one cause. The dispatch tests write records straight into
 * the bus region with send(), call dispatch_events, and compare what the Recorder handlers stored
 * in the shared seen vector and what was logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/events.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/game/game_test_support.hpp"

using namespace quarn;
using quarn::rt::BusValue;

namespace {

// These one-letter helpers fix the alternative a BusValue holds: a bare literal such as 1 would be
// an int, not the 64-bit integer the decoder looks for.
BusValue i(std::int64_t v) {
    return BusValue{v};
}
BusValue f(double v) {
    return BusValue{v};
}
BusValue s(std::string v) {
    return BusValue{std::move(v)};
}

// A say request with its eleven required values.
std::vector<BusValue> say() {
    // Positions matter, as the tests below replace values by index: 2 speaker, 3 generation, 4
    // text, 5 seconds, 6 speaker name, 7 colour, 8 mode, 9 priority, 10 size.
    return {i(1),       s("say"),      i(0x1000), i(3), s("hello"), f(2.5),
            s("Mandy"), i(0x7F123456), i(2),      i(1), f(1.25)};
}

} // namespace

TEST(SpeechRequest, DecodesSayClearAndClearMod) {
    auto request = decode_speech_request(say(), "quarn-beta");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->command, SpeechRequest::Command::Say);
    EXPECT_EQ(request->sender, "quarn-beta");
    EXPECT_EQ(request->speaker, 0x1000);
    EXPECT_EQ(request->speaker_generation, 3);
    EXPECT_EQ(request->text, "hello");
    EXPECT_EQ(request->seconds, 2.5f);
    EXPECT_EQ(request->speaker_name, "Mandy");
    // The top byte 0x7F of the sent colour is masked away.
    EXPECT_EQ(request->name_colour, 0x123456u);
    EXPECT_EQ(request->mode, 2);
    EXPECT_EQ(request->priority, 1);
    EXPECT_EQ(request->size, 1.25f);
    // With eleven values there is nothing at index 11, which must read as no symbol rather than as
    // a refusal.
    EXPECT_FALSE(request->symbol.has_value());

    // The version is sent as the float 1.0: a float with a whole value counts as an integer, while
    // 1.5 is refused in the next test.
    request = decode_speech_request(std::vector<BusValue>{f(1.0), s("clear"), i(5), i(6)}, "m");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->command, SpeechRequest::Command::Clear);
    EXPECT_EQ(request->speaker, 5);
    EXPECT_EQ(request->speaker_generation, 6);

    // Two values are enough for clear_mod, and version 2 shows that the version need not be 1.
    request = decode_speech_request(std::vector<BusValue>{i(2), s("clear_mod")}, "m");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->command, SpeechRequest::Command::ClearMod);
    EXPECT_EQ(request->sender, "m");
}

TEST(SpeechRequest, RefusesWhatIsNotOfItsForm) {
    struct Row {
        const char* what;
        std::vector<BusValue> values;
    };
    std::vector<Row> rows = {
        {"no values", {}},
        {"one value", {i(1)}},
        {"version 0", {i(0), s("clear_mod")}},
        {"version 1.5", {f(1.5), s("clear_mod")}},
        {"command not a text", {i(1), i(2)}},
        {"unknown command", {i(1), s("shout")}},
        {"clear without a generation", {i(1), s("clear"), i(5)}},
        {"clear with a text speaker", {i(1), s("clear"), s("5"), i(6)}},
    };
    // Removing the size leaves ten values, one short of the minimum.
    std::vector<BusValue> ten = say();
    ten.pop_back();
    rows.push_back({"say with 10 values", ten});
    // Every required say value after the version and the command, each spoiled in its own row.
    const std::size_t wrong_form[] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const std::size_t at : wrong_form) {
        std::vector<BusValue> bad = say();
        // An integer where a text belongs, a text where a number belongs.
        bad[at] = std::holds_alternative<std::string>(bad[at]) ? i(1) : s("1");
        rows.push_back({"a value of the wrong form", bad});
    }
    // The row number in the trace tells apart the nine rows that share one description.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(std::string(rows[r].what) + " #" + std::to_string(r));
        EXPECT_FALSE(decode_speech_request(rows[r].values, "m").has_value());
    }
}

TEST(SpeechRequest, PriorityModeAndSymbol) {
    struct Row {
        std::int64_t priority, mode;
        std::optional<BusValue> symbol;
        std::uint8_t expected_priority, expected_mode;
        std::optional<char32_t> expected_symbol;
    };
    // Covers the folding of odd values: priority -1 becomes 2 and 7 becomes 3, while modes 5 and
    // -1 become 0. The bytes E2 98 85 are U+2605, accepted when they start the text but not after
    // an "a", because only the first character counts. The integer 0x2605 gives no symbol, since
    // index 11 must hold a text.
    const Row rows[] = {
        {0, 1, std::nullopt, 0, 1, std::nullopt},
        {2, 0, s("\xE2\x98\x85 star first"), 2, 0, 0x2605},
        {-1, 5, s("a\xE2\x98\x85"), 2, 0, std::nullopt},
        {7, 2, i(0x2605), 3, 2, std::nullopt},
        {3, -1, s("\xE2\x9A\x94"), 3, 0, 0x2694},
        {1, 2, s(""), 1, 2, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.priority);
        std::vector<BusValue> values = say();
        values[8] = i(row.mode);
        values[9] = i(row.priority);
        if (row.symbol) {
            // say() fills indexes 0 to 10, so the appended value lands at 11, where the symbol is
            // read.
            values.push_back(*row.symbol);
        }
        const auto request = decode_speech_request(values, "m");
        // None of these odd values may refuse the request.
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->priority, row.expected_priority);
        EXPECT_EQ(request->mode, row.expected_mode);
        EXPECT_EQ(request->symbol, row.expected_symbol);
    }
}

TEST(SpeechText, FirstCharAndSymbols) {
    // The bytes E2 99 A5 decode to U+2665; the trailing "!" shows that reading stops after one
    // character.
    const std::string heart = "\xE2\x99\xA5!";
    const std::string plain = "x";
    const std::string empty;
    EXPECT_EQ(first_char(&heart), char32_t{0x2665});
    EXPECT_EQ(speech_symbol(first_char(&heart)), char32_t{0x2665});
    // first_char returns any character; the restriction to known symbols belongs to speech_symbol
    // alone.
    EXPECT_EQ(first_char(&plain), char32_t{'x'});
    EXPECT_EQ(speech_symbol(first_char(&plain)), std::nullopt);
    EXPECT_EQ(first_char(&empty), std::nullopt);
    EXPECT_EQ(first_char(nullptr), std::nullopt);
    EXPECT_EQ(speech_symbol(std::nullopt), std::nullopt);
}

// ---- Dispatch over a running runtime on the simulated host and game ------------------------

namespace {

// One handler call. The strings are owned copies, because the event view holds only borrowed text
// that need not outlive the call.
struct Seen {
    std::string handler;
    std::string name;
    std::string sender;
    std::size_t values;
};

// Several recorders may append to one vector, which therefore also shows the order of calls across
// handlers.
class Recorder : public BusEventHandler {
public:
    Recorder(std::string label, std::vector<Seen>* seen, bool fail)
        : label_(std::move(label)), seen_(seen), fail_(fail) {}
    Result<> on_event(const Ctx& ctx, const BusEventView& event) override {
        // Fails if dispatch_events still holds its borrow of the services while calling handlers.
        EXPECT_EQ(ctx.services->borrow_count(), 0) << "handlers run with the cell free";
        seen_->push_back(
            {label_, std::string(event.name), std::string(event.sender), event.values.size()});
        // The call is recorded before the failure is returned, so a failing handler still shows up
        // in seen.
        if (fail_) {
            return std::unexpected(FrameworkError::failed("no luck"));
        }
        return {};
    }

private:
    std::string label_;
    std::vector<Seen>* seen_;
    bool fail_;
};

// Starts a runtime for each test. The state left by an earlier test is reset before
// quarn_early_init, and the runtime and region pointers are fetched only after it.
class DispatchTest : public quarn::testing::GameTest {
protected:
    DispatchTest() {
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        rt::forget_bus_region_for_tests();
        host.allow_leaks();
        quarn_early_init();
        runtime = current_runtime();
        region = runtime->services.borrow()->bus.region;
    }
    // Repeats the resets so that the next test does not inherit this runtime or region. The body
    // runs before seen is destroyed, so the vector the recorders point to still exists here.
    ~DispatchTest() override {
        reset_entry_for_tests();
        rt::forget_bus_region_for_tests();
        rt::forget_game_imports();
    }

    // Another mod's event, written as a writer must: under the region lock, at the head.
    void send(std::uint16_t sender, std::string_view name, std::vector<std::uint8_t> payload) {
        const auto lock = rt::cell_function<rt::LockFn>(QUARN_LINK.lock);
        const auto unlock = rt::cell_function<rt::LockFn>(QUARN_LINK.unlock);
        // The head is read and advanced under one lock, so two writers cannot take the same
        // sequence number.
        lock(&region->lock);
        const std::uint64_t sequence = region->event_head;
        // The slot is the sequence modulo the ring size, so once the ring is full each new event
        // overwrites the oldest.
        rt::BusEvent& record = region->events[sequence % rt::k_bus_event_count];
        // Clears what an overwritten event left in the slot, such as the tail of a longer name or
        // payload.
        record = rt::BusEvent{};
        record.sequence = sequence;
        record.sender = sender;
        record.payload_length = static_cast<std::uint16_t>(payload.size());
        rt::write_fixed_name(record.name, name);
        // The copy has no bound of its own: callers must pass a payload that fits the record.
        std::copy(payload.begin(), payload.end(), record.payload);
        // Advanced last, when the record is complete.
        region->event_head = sequence + 1;
        unlock(&region->lock);
    }

    Runtime* runtime = nullptr;
    rt::BusRegion* region = nullptr;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(DispatchTest, HandlersGetTheirEventsAndUndecodableOnesAreDropped) {
    ASSERT_NE(region, nullptr);
    runtime->bus_event_handlers.push_back({"*", std::make_unique<Recorder>("all", &seen, false)});
    // This handler fails on purpose, to show that later events still arrive and that the error is
    // logged.
    runtime->bus_event_handlers.push_back(
        {"ping", std::make_unique<Recorder>("ping", &seen, true)});
    const std::vector<BusValue> two = {i(1), s("x")};
    send(1, "ping", rt::encode_bus_values(two));
    // Sender 0 has no name and arrives as an empty string; an empty payload is valid and decodes
    // to zero values.
    send(0, "pong", {});
    send(1, "ping", {9, 9}); // tag 9: dropped silently
    send(1, "quarn.speech", rt::encode_bus_values(say()));
    runtime->dispatch_events(host.counter() / 10000);

    // The first ping reaches both handlers, pong and the speech event reach only "all", and the
    // undecodable ping reaches none: 2 + 1 + 1 = 4.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].handler, "all");
    EXPECT_EQ(seen[0].name, "ping");
    EXPECT_EQ(seen[0].sender, "quarn-sembla");
    EXPECT_EQ(seen[0].values, 2u);
    EXPECT_EQ(seen[1].handler, "ping");
    EXPECT_EQ(seen[2].name, "pong");
    EXPECT_EQ(seen[2].sender, "");
    EXPECT_EQ(seen[3].name, "quarn.speech") << "speech events reach the handlers too";
    EXPECT_EQ(seen[3].values, 11u);
    const auto texts = log_texts();
    // The second "failed:" comes from the error's own text. The count is 1 because the undecodable
    // ping never reached the handler.
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(), "event `ping` handler failed: failed: no luck"), 1);

    // Nothing was sent in between, so any call here would mean that the cursor had not moved past
    // the events already read.
    seen.clear();
    runtime->dispatch_events(host.counter() / 10000);
    EXPECT_TRUE(seen.empty()) << "delivered once";
}

TEST_F(DispatchTest, AnOverrunDeliversTheLast256AndCountsTheRest) {
    runtime->bus_event_handlers.push_back({"*", std::make_unique<Recorder>("all", &seen, false)});
    // 300 events into 256 slots overwrite the first 44, the number the log line must report.
    for (int n = 0; n < 300; ++n) {
        send(1, "burst", {});
    }
    runtime->dispatch_events(0);
    EXPECT_EQ(seen.size(), 256u);
    const auto texts = log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "events: 44 event(s) from other mods were overwritten before this mod "
                        "read them"),
              texts.end());
}
