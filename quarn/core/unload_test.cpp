/*
 * Starts a runtime against a simulated host and game, unloads it, and checks what is left behind:
 * hook order, the store file, calls into the game, log lines and bus entries. The main fixture
 * resets the entry, bus and import state before and after a test, because that state is
 * process-wide and outlives a runtime. A test then calls `start`, plants hooks or game objects,
 * and calls `quarn_unload`. Later tests put a second mod on the same bus, make the save fail,
 * unload while the services are held, and undo a language switch through `unload_runtime`
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/bus_entry.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/teardown.hpp"
#include "quarn/core/unload.hpp"
#include "quarn/game/game_language_test_support.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/game_text.hpp"
#include "sim/host/fatal_probe.hpp"

using namespace quarn;
using quarn::rt::RunState;
namespace sim = quarn::sim;

namespace {

// The game's help and subtitle objects and the functions unload calls on them (image offsets).
constexpr std::uint64_t k_help_object_offset = 0x78AEF28;
constexpr std::uint64_t k_clear_help_offset = 0x225D2C0;
// Expected as the second argument of the clear-help call.
constexpr std::uint32_t k_clear_help_mode = 4;
constexpr std::uint64_t k_subtitle_object_offset = 0xAB7ECA0;
constexpr std::uint64_t k_remove_subtitle_offset = 0x116F130;

// A hook that records its name, checks what a hook may rely on, and fails when asked.
Hook recording_hook(std::vector<std::string>* order, std::string name, bool fail) {
    // `order` is kept as a raw pointer, so the vector has to outlive the unload that runs the
    // hook; `name` and `fail` are copies.
    return Hook::from([order, name, fail](const Ctx& ctx) -> Result<> {
        order->push_back(name);
        // This borrow works only because unload does not hold the `Services` while it runs the
        // hooks; a second borrow ends the process, as the last test on this fixture shows.
        auto services = ctx.services->borrow_mut();
        EXPECT_EQ(services->closing, 1) << "the hooks know the runtime is going away";
        if (fail) {
            // A failing hook returns before it touches the store, which is why no "swap.second"
            // line shows up in the saved file.
            return std::unexpected(FrameworkError::refused("patch moved"));
        }
        // A change this close to unload would never see the autosave.
        EXPECT_TRUE(services->store->set_string("swap." + name, "on", ctx.now_ms).has_value());
        return {};
    });
}

// Gives a test a process with no runtime, no bus region and a known clock.
class UnloadTest : public quarn::testing::GameTest {
protected:
    UnloadTest() {
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        rt::forget_bus_region_for_tests();
        host.allow_leaks();
        // 200,000,000 ticks stand for 20 s, so a millisecond is 10,000 ticks and `now()` starts at
        // 20000.
        host.set_counter(20'000 * 10'000); // 20 s
    }
    // Clears the same process-wide state again, so that a runtime left running by a test doesn't
    // reach the next one.
    ~UnloadTest() override {
        reset_entry_for_tests();
        rt::forget_bus_region_for_tests();
        rt::forget_game_imports();
    }

    // The returned pointer is not owned by the test and stays readable after `quarn_unload`; the
    // first test looks at `unload_hooks` through it afterwards.
    Runtime* start() {
        quarn_early_init();
        Runtime* runtime = current_runtime();
        EXPECT_NE(runtime, nullptr);
        return runtime;
    }

    // The host clock in ms, the unit that the bus calls and `unload_runtime` take.
    std::uint64_t now() const { return rt::now_us() / 1000; }

    // The test binary's code answers the memory map as executable, as a loaded library's would.
    void map_code(const void* function) {
        // Rounds down to the 4 KiB page. Two pages are mapped so that a function near a page end
        // is still covered: 0x401FF0 gives 0x401000 to 0x403000.
        const auto at = reinterpret_cast<std::uintptr_t>(function) & ~std::uintptr_t{0xFFF};
        game.add_region(reinterpret_cast<void*>(at), 0x2000, sim::k_page_execute_read);
    }

    // The help object the game keeps at its image offset.
    void place_help_object(std::uint64_t value) {
        game.write<std::uint64_t>(k_help_object_offset, value);
        // Placed even when the object pointer is bad, so that a wrong call would be recorded and
        // an empty call list really means no call.
        game.place_function(k_clear_help_offset);
    }
};

} // namespace

// The plain unload from start to end, with one of three hooks failing in the middle.
TEST_F(UnloadTest, RunsTheHooksSavesTheStoreAndClearsTheHelpLine) {
    // Creates the folder that the store's own folder goes into; without it the save fails, as in
    // AStoreThatCannotBeSavedIsLoggedAndUnloadGoesOn.
    host.folder().write("mods/readme.txt", ""); // the host's mods folder
    Runtime* runtime = start();
    std::vector<std::string> order;
    runtime->unload_hooks.push_back(recording_hook(&order, "first", false));
    // The failure sits between two good hooks, so "third" in the order proves that a failure
    // doesn't stop the rest.
    runtime->unload_hooks.push_back(recording_hook(&order, "second", true));
    runtime->unload_hooks.push_back(recording_hook(&order, "third", false));
    void* help = game.game_alloc(64);
    place_help_object(reinterpret_cast<std::uint64_t>(help));

    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    // The hooks were taken out of the runtime, so nothing is left that could run twice.
    EXPECT_TRUE(runtime->unload_hooks.empty());
    EXPECT_EQ(rt::run_state(), RunState::Stopped);

    EXPECT_EQ(host.folder().read("mods/quarn-sembla/store.txt"),
              "# Quarn store 1\nswap.first\ton\nswap.third\ton\n");
    const auto calls = game.calls_to(k_clear_help_offset);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<std::uint64_t>(help));
    // The mode is a 32-bit argument; the upper half of its 64-bit register carries no meaning in
    // the Windows x64 calling convention and is masked off.
    EXPECT_EQ(calls[0].args[1] & 0xFFFFFFFF, k_clear_help_mode);

    const auto texts = log_texts();
    // Gives the index of a line, or `texts.size()` when the line is missing.
    const auto at = [&](std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    const auto unloading = at("unloading: a hot-reload host stops this copy of the mod");
    const auto failed = at("unload hook failed: the game refused: patch moved");
    const auto unloaded = at("unloaded");
    // Rules out a missing last line first. With unloading < failed < unloaded < size, the
    // comparisons below then prove that the other two lines exist as well.
    ASSERT_LT(unloaded, static_cast<std::ptrdiff_t>(texts.size()));
    EXPECT_LT(unloading, failed);
    EXPECT_LT(failed, unloaded);
    EXPECT_EQ(unloaded, static_cast<std::ptrdiff_t>(texts.size()) - 1);

    const std::size_t lines = texts.size();
    // A stopped runtime answers 1 where the first unload answered 0.
    EXPECT_EQ(quarn_unload(), 1) << "nothing to do";
    EXPECT_EQ(log_texts().size(), lines) << "and nothing logged";
    EXPECT_EQ(quarn_queue_action(reinterpret_cast<const std::uint8_t*>("menu"), 4), -2);
}

TEST_F(UnloadTest, HelpLineIsNotClearedThroughAPointerThatFailsTheGuards) {
    struct Row {
        const char* what;
        std::uint64_t value;
    };
    // The values fail on different grounds: 0x1000 is aligned but too low, 0x800000000000 is 2^47,
    // the first address past the 47-bit user range, and 0x10002 is in range but 2 past a multiple
    // of 8.
    const Row rows[] = {
        {"null", 0},
        {"below the user range", 0x1000},
        {"above the user range", 0x800000000000},
        {"not aligned", 0x10002},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The previous row left a stopped runtime behind, so the entry and bus state must be reset
        // before `start` can make a new one.
        reset_entry_for_tests();
        rt::forget_bus_region_for_tests();
        start();
        place_help_object(row.value);
        game.clear_calls();
        // A refused pointer only skips the help line; the unload itself still succeeds.
        EXPECT_EQ(quarn_unload(), 0);
        EXPECT_TRUE(game.calls_to(k_clear_help_offset).empty());
    }
    // The object slot itself unreadable: the image page is not there.
    EXPECT_FALSE(is_readable(game.address(k_help_object_offset) + 0x100000, 8));
}

// Calls `take_subtitle_off_screen` directly, with no runtime started: the guard depends on the
// object pointer alone.
TEST_F(UnloadTest, SubtitleLinesComeOffTheScreenOnlyThroughAPlausibleObject) {
    constexpr std::uint64_t k_line = 0x77;
    game.place_function(k_remove_subtitle_offset);
    void* subtitles = game.game_alloc(64);
    struct Row {
        const char* what;
        std::uint64_t value;
        bool called;
    };
    // The second value lies 4 bytes inside the same real block, so its memory is there and the
    // alignment is what rules it out.
    const Row rows[] = {
        {"a game object", reinterpret_cast<std::uint64_t>(subtitles), true},
        {"4-aligned only", reinterpret_cast<std::uint64_t>(subtitles) + 4, false},
        {"null", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        game.clear_calls();
        game.write<std::uint64_t>(k_subtitle_object_offset, row.value);
        take_subtitle_off_screen(k_line);
        const auto calls = game.calls_to(k_remove_subtitle_offset);
        ASSERT_EQ(calls.size(), row.called ? 1u : 0u);
        if (row.called) {
            EXPECT_EQ(calls[0].args[0], row.value);
            EXPECT_EQ(calls[0].args[1] & 0xFFFFFFFF, k_line);
            EXPECT_EQ(calls[0].args[2] & 0xFFFFFFFF, 0u);
        }
    }
}

// ---- Two mods on one bus: this runtime and a second mod joined in the same process ----------

namespace {

// Counts calls into the second mod. It outlives a test, so the test sets it back to 0 before use.
std::atomic<int> g_other_calls{0};

// The second mod's entry function: it reports an empty result and success, and its count shows
// that the call arrived.
QUARN_WINAPI std::int32_t other_entry(std::uint32_t, const std::uint8_t*, std::size_t,
                                      const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                      std::uint64_t* out_length) {
    *out_length = 0;
    ++g_other_calls;
    return 0;
}

} // namespace

TEST_F(UnloadTest, TwoModsSeeAndCallEachOtherUntilOneUnloads) {
    map_code(reinterpret_cast<const void*>(&bus_entry));
    map_code(reinterpret_cast<const void*>(&other_entry));
    g_other_calls = 0;
    Runtime* runtime = start();
    // The attachment is copied and the borrow ends with this statement. A borrow kept alive here
    // would make the later tick and unload fatal.
    const rt::BusAttachment mine = runtime->services.borrow()->bus;
    ASSERT_EQ(mine.state, rt::BusState::Attached);

    const std::vector<rt::ExportEntry> exports = {{"open_other", rt::k_export_menu, "Other"}};
    rt::JoinRequest request;
    request.package = "quarn-other";
    request.version = "1.0.0";
    request.entry_function = reinterpret_cast<std::uint64_t>(&other_entry);
    request.exports = exports;
    request.now_ms = now();
    const rt::JoinResult other = rt::join_bus(request);
    // The same region pointer shows that the second mod joined the existing bus and didn't make
    // one of its own.
    ASSERT_EQ(other.attachment.region, mine.region);
    const auto texts = log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "bus: at 0x515541000000, mod slot 1 (generation 1), 1 export(s); 1 other "
                        "mod(s) running"),
              texts.end());

    // Each sees the other alive and reads its exports.
    const auto mods = rt::list_bus_mods(mine.region, now());
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_TRUE(mods[0].alive && mods[1].alive);
    const auto listed = rt::list_bus_exports(mine.region, now());
    // The test mod has a menu: menu, pad_host, pad_chord, then speech_host.
    ASSERT_EQ(listed.size(), 5u);
    // This mod's four exports come first, then the other mod's one, which makes the five counted
    // above.
    EXPECT_EQ(listed[0].owner_name, "quarn-sembla");
    EXPECT_EQ(listed[0].name, "menu");
    EXPECT_EQ(listed[3].name, "speech_host");
    EXPECT_EQ(listed[4].owner_name, "quarn-other");

    // The other mod queues an action here through this mod's entry function...
    const auto into_mine = rt::bus_mod_entry(mine.region, mine.slot, now());
    ASSERT_TRUE(into_mine.has_value());
    // Starts at a value the callee would not leave, so the 0 checked below proves that the entry
    // function wrote it.
    std::uint64_t length = 9;
    EXPECT_EQ((*into_mine)(k_bus_queue_action, reinterpret_cast<const std::uint8_t*>("menu"), 4,
                           nullptr, 0, nullptr, 0, &length),
              0);
    EXPECT_EQ(length, 0u);
    // Taking the actions also empties the queue.
    EXPECT_EQ(rt::take_pending_actions(), (std::vector<std::string>{"menu"}));
    // ...and a command call, with the runtime free, finds no such command.
    EXPECT_EQ((*into_mine)(1, reinterpret_cast<const std::uint8_t*>("x"), 1, nullptr, 0, nullptr, 0,
                           &length),
              -1);
    // The same unknown command now answers -6 instead of -1, so the arguments are judged before
    // the command name is looked up.
    const std::uint8_t bad_args[] = {9};
    EXPECT_EQ((*into_mine)(1, reinterpret_cast<const std::uint8_t*>("x"), 1, bad_args, 1, nullptr,
                           0, &length),
              -6);
    // ...and this mod calls the other's.
    const auto into_other = rt::bus_mod_entry(mine.region, other.attachment.slot, now());
    ASSERT_TRUE(into_other.has_value());
    (*into_other)(k_bus_queue_action, nullptr, 0, nullptr, 0, nullptr, 0, &length);
    EXPECT_EQ(g_other_calls, 1);

    // Ticks keep this mod's heartbeat going.
    host.advance_ms(6000);
    // 6000 ms is past the 5 s after which a silent mod counts as gone, so this mod is alive below
    // only because the tick renewed its beat.
    run_input_hook();
    EXPECT_TRUE(rt::list_bus_mods(mine.region, now())[0].alive);

    // After unload, well within 5 s of the last beat, nobody calls into this copy.
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_FALSE(rt::bus_mod_entry(mine.region, mine.slot, now()).has_value());
    EXPECT_FALSE(rt::list_bus_mods(mine.region, now())[0].alive);
    const auto after = rt::list_bus_exports(mine.region, now());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].owner_name, "quarn-other");
    EXPECT_EQ(mine.region->slots[mine.slot].generation, 1u) << "the slot stays claimed";
    EXPECT_EQ((*into_mine)(1, reinterpret_cast<const std::uint8_t*>("x"), 1, nullptr, 0, nullptr, 0,
                           &length),
              -4)
        << "an old copy of the pointer finds the runtime stopped";
}

// The hook's change gives the store something to save, and the save then fails; unload must still
// return 0 and reach its last line.
TEST_F(UnloadTest, AStoreThatCannotBeSavedIsLoggedAndUnloadGoesOn) {
    Runtime* runtime = start(); // no mods folder: the store's folder cannot be made
    std::vector<std::string> order;
    runtime->unload_hooks.push_back(recording_hook(&order, "first", false));
    EXPECT_EQ(quarn_unload(), 0);
    const auto texts = log_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "store: file error: can't create the mod's folder");
    EXPECT_EQ(texts.back(), "unloaded");
}

TEST_F(UnloadTest, UnloadFromInsideAHandlerIsFatal) {
    Runtime* runtime = start();
    quarn::sim::probe_fatal_output(host);
    // As if the host called unload from inside one of this mod's handlers.
    auto held = runtime->services.borrow();
    // The statement runs in a child process, so the runtime here keeps running. Both texts are
    // needed: the first log line shows that unload had begun, the second that it stopped at the
    // borrow. The line end is matched in its escaped form, as backslash characters.
    EXPECT_DEATH(quarn_unload(),
                 ::testing::AllOf(::testing::HasSubstr("unloading: a hot-reload host stops this "
                                                       "copy of the mod\\r\\n"),
                                  ::testing::HasSubstr("already borrowed")));
}

namespace {

using LanguageSwitch = quarn::testing::LanguageSwitchTest;

} // namespace

TEST_F(LanguageSwitch, UnloadPutsTheFlagByteBack) {
    // A bare runtime, never started: `unload_runtime` needs only the language state here, not the
    // entry code around it.
    Runtime runtime;
    runtime.language.requested = "German";
    run_language_switch(runtime.language, now_);
    ASSERT_EQ(quarn::testing::g_applies.size(), 1u);
    ASSERT_EQ(entry_flags(2), 0x03);
    unload_runtime(runtime, now_ + 10);
    // The switch turned 0x02 into 0x03 by setting the lowest bit; unload has to bring back the
    // earlier byte.
    EXPECT_EQ(entry_flags(2), 0x02);
}
