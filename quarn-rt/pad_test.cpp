/*
 * Drives the controller code with simulated Windows modules, fake game memory and hand-made
 * readings, from the pure threshold and merge rules up to read_controller over all its sources.
 * The XInput and GameInput lookups are kept for the whole process, so tests that reach them use
 * PadWorld, which forgets both before and after the test. A test sets up the simulators and
 * FakeGame, then hands game.source() to the reader. That PadSource points back at the FakeGame, so
 * later changes to its memory, foreground flag or bus word show in the next call. Whether there is
 * a bus callback is settled when source() runs, so has_bus must be set before it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/pad_xinput.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/input/sim_gameinput.hpp"
#include "sim/input/sim_xinput.hpp"
#include "sim/windows/sim_loader.hpp"
#include "sim/windows/sim_windows.hpp"

namespace {

using namespace quarn::rt;
using quarn::sim::PeImage;
using quarn::sim::PeImport;
using quarn::sim::SimGameInput;
using quarn::sim::SimGameInputGamepadState;
using quarn::sim::SimHost;
using quarn::sim::SimLibraryLoader;
using quarn::sim::SimWindows;
using quarn::sim::SimXInput;
using quarn::sim::SimXInputGamepad;

using KeyBytes = std::array<std::uint8_t, 256>;

// The default for connected is 1, as in a finished state; a part of a reading passes
// k_part_present or k_part_absent instead. There is no parameter for bus_buttons, so a test that
// needs it sets the field afterwards.
PadState pad(std::uint16_t buttons, std::int16_t x = 0, std::int16_t y = 0, std::uint8_t lt = 0,
             std::uint8_t rt = 0, std::uint8_t connected = 1) {
    PadState state;
    state.buttons = buttons;
    state.left_x = x;
    state.left_y = y;
    state.left_trigger = lt;
    state.right_trigger = rt;
    state.connected = connected;
    return state;
}

// Game memory by image offset: a few regions, anything else unreadable.
struct FakeGame {
    struct Region {
        // Counted from the image base, like the offsets that read_game is given.
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // Searched in order. The first region that holds the whole requested range serves the read; a
    // range that spans two regions fails.
    std::vector<Region> regions;
    bool foreground = true;
    bool has_bus = false;
    std::uint64_t bus_word = 0;
    // Counts failed reads too, so a test can put a bound on how long a walk goes on over bad data.
    int reads = 0;

    // Adds a zero-filled region. The reference points into an element of regions, so adding
    // another region may move that element and clearing regions destroys it; do not use the
    // reference after either.
    std::vector<std::uint8_t>& region(std::uint64_t offset, std::size_t size) {
        regions.push_back(Region{offset, std::vector<std::uint8_t>(size)});
        return regions.back().bytes;
    }
    // The result borrows this object through context and must not outlive it. The callbacks
    // capture nothing and get the fake back from their argument.
    PadSource source() {
        PadSource s;
        s.context = this;
        s.in_foreground = [](void* c) { return static_cast<FakeGame*>(c)->foreground; };
        s.read_game = [](void* c, std::uint64_t offset, void* out, std::size_t size) {
            auto* self = static_cast<FakeGame*>(c);
            ++self->reads;
            for (const Region& r : self->regions) {
                // The order of the tests keeps the unsigned subtractions from wrapping: the offset
                // is known to be at or past the region's start before the start is taken off, and
                // to lie within its size before the rest is worked out. For 16 bytes at 0x100, a
                // read at 0x10C has 4 bytes left, so size 4 succeeds and size 5 fails.
                if (offset >= r.offset && offset - r.offset <= r.bytes.size() &&
                    size <= r.bytes.size() - (offset - r.offset)) {
                    std::memcpy(out, r.bytes.data() + (offset - r.offset), size);
                    return true;
                }
            }
            return false;
        };
        // Without a bus the callback keeps PadSource's own default, which is a different case from
        // a bus whose word is 0.
        if (has_bus) {
            s.bus_pad_word = [](void* c) { return static_cast<FakeGame*>(c)->bus_word; };
        }
        return s;
    }
};

// The process-wide lookups start afresh in every test, over a synthetic loader list.
struct PadWorld : testing::Test {
    SimHost host;
    SimWindows windows;
    FakeGame game;

    // The members are already built here, so windows has a loader list to offer. Forgetting the
    // lookups matters because a kept one would still point at the simulators of an earlier test.
    PadWorld() {
#ifndef _WIN32
        set_simulated_peb(windows.peb());
#endif
        forget_xinput_for_tests();
        forget_game_input_for_tests();
    }
    // The body runs before the members are destroyed, so the kept lookups and the global loader
    // list pointer are dropped while windows still exists.
    ~PadWorld() override {
        forget_xinput_for_tests();
        forget_game_input_for_tests();
#ifndef _WIN32
        set_simulated_peb(nullptr);
#endif
    }
};

// ---- Pure rules ------------------------------------------------------------------------------

TEST(PadPressed, ButtonBitsAndTheStickAsDpad) {
    struct Row {
        PadState state;
        PadButton button;
        bool pressed;
    };
    // The stick must pass 16000, not just reach it, in either direction. The -32768 row catches a
    // magnitude computed in 16 bits, where 32768 does not fit.
    const Row rows[] = {
        {pad(k_pad_a), PadButton::A, true},
        {pad(k_pad_a), PadButton::B, false},
        {pad(k_pad_r3), PadButton::R3, true},
        {pad(k_pad_view), PadButton::View, true},
        {pad(k_pad_menu), PadButton::Menu, true},
        {pad(0, 0, 16000), PadButton::Up, false},
        {pad(0, 0, 16001), PadButton::Up, true},
        {pad(0, 0, -16000), PadButton::Down, false},
        {pad(0, 0, -16001), PadButton::Down, true},
        {pad(0, -16001, 0), PadButton::Left, true},
        {pad(0, 16001, 0), PadButton::Right, true},
        {pad(0, 16000, 0), PadButton::Right, false},
        {pad(0, -32768, 0), PadButton::Left, true},
        {pad(0, 0, 32767), PadButton::A, false}, // the stick stands in for the d-pad only
        {pad(k_pad_up), PadButton::Up, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "button " << int(row.button) << " x " << row.state.left_x
                                        << " y " << row.state.left_y);
        EXPECT_EQ(pad_pressed(row.state, static_cast<std::uint8_t>(row.button)), row.pressed);
    }
    // All sixteen button bits are set, so the false result can come only from the code 14 and not
    // from a clear bit.
    EXPECT_FALSE(pad_pressed(pad(0xFFFF), 14)); // outside the 14 buttons
}

TEST(BusPadButtons, FreshWordsOnly) {
    // A bus word holds a time in milliseconds in its upper 48 bits and the buttons in its low 16.
    const std::uint64_t now = 100'000;
    struct Row {
        std::uint64_t written;
        bool fresh;
    };
    // The window is 250 ms on both sides of now, ends included: stamps 99750 to 100250 count,
    // 99749 and 100251 do not. A stamp slightly ahead of now is accepted as well.
    const Row rows[] = {
        {now, true}, {now - 250, true}, {now - 251, false}, {now + 250, true}, {now + 251, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "written " << row.written);
        // The shift binds tighter than the or, so the stamp moves up first and the button then
        // fills the free low bits.
        const std::uint64_t word = row.written << 16 | k_pad_a;
        EXPECT_EQ(bus_pad_buttons(word, now), row.fresh ? k_pad_a : 0);
    }
    // An empty word has no button bits to give, even at time 0, where its stamp equals now.
    EXPECT_EQ(bus_pad_buttons(0, 0), 0);
    // Only the lower 48 bits of now are a time.
    EXPECT_EQ(bus_pad_buttons(now << 16 | k_pad_b, now | 1ull << 50), k_pad_b);
}

TEST(MergePadReadings, SourcesCombineByTheirRules) {
    struct Row {
        const char* name;
        ControllerReading reading;
        PadState merged;
    };
    // Filled with extreme values so that a merge which overlooked the marker would show it at once
    // in the buttons, the stick and the triggers.
    const PadState absent = pad(0xFFFF, -32768, -32768, 255, 255, k_part_absent);
    // In the second row the x values -5000, 3000 and 4000 give -5000, and the y values 10, -20000
    // and 15 give -20000: each axis is chosen by magnitude on its own and keeps its sign. The
    // triggers give 200 and 90. In the equal magnitude row the third part's 4000 survives the
    // first part's -4000, so the third part is the one the merge starts from.
    const Row rows[] = {
        {"absent parts are skipped",
         {absent, absent, pad(k_pad_a, 100, -200, 3, 4, 0), 0},
         pad(k_pad_a, 100, -200, 3, 4, 0)},
        {"buttons OR, larger stick, larger trigger",
         {pad(k_pad_b, -5000, 10, 200, 0, k_part_present),
          pad(k_pad_x, 3000, -20000, 0, 0, k_part_present), pad(k_pad_a, 4000, 15, 10, 90, 1), 0},
         pad(k_pad_a | k_pad_b | k_pad_x, -5000, -20000, 200, 90, 1)},
        {"an equal magnitude keeps the earlier value",
         {pad(0, -4000, 0, 0, 0, k_part_present), absent, pad(0, 4000, 0, 0, 0, 0), 0},
         pad(0, 4000, 0, 0, 0, 1)},
        {"a present part connects the result",
         {pad(0, 0, 0, 0, 0, k_part_present), absent, pad(0), 0},
         pad(0, 0, 0, 0, 0, 1)},
        {"a key held ignores GameInput and the game",
         {pad(k_pad_b, -9000, 0, 0, 0, k_part_present), pad(k_pad_x, 0, 9000, 0, 0, k_part_present),
          pad(k_pad_a, 1, 2, 0, 0, 0), 1},
         pad(k_pad_a, 1, 2, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(merge_pad_readings(row.reading), row.merged);
    }
}

TEST(ControllerActive, ThresholdsOfButtonsTriggersAndStick) {
    struct Row {
        PadState state;
        bool active;
    };
    // Bus buttons count as activity by themselves, even when they have not been joined to the
    // ordinary buttons.
    PadState bus_only;
    bus_only.bus_buttons = k_pad_l3;
    // Triggers must exceed 40 and a stick axis must exceed 12000. The axes are tested one by one:
    // 12000 and -12000 together are a tilt of about 16970, yet inactive.
    const Row rows[] = {
        {pad(0), false},
        {pad(k_pad_y), true},
        {bus_only, true},
        {pad(0, 0, 0, 40, 40), false},
        {pad(0, 0, 0, 41, 0), true},
        {pad(0, 0, 0, 0, 41), true},
        {pad(0, 12000, -12000), false},
        {pad(0, 12001, 0), true},
        {pad(0, -12001, 0), true},
        {pad(0, 0, 12001), true},
        {pad(0, 0, -12001), true},
        {pad(0, -32768, 0), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "buttons " << row.state.buttons << " x " << row.state.left_x << " y "
                     << row.state.left_y << " lt " << int(row.state.left_trigger));
        EXPECT_EQ(controller_active(row.state), row.active);
    }
}

TEST(LastInputDevice, FollowsTheNewestEdge) {
    LastInputDevice device;
    struct Step {
        bool active;
        bool key;
        std::uint8_t controller_last;
    };
    // The steps share one device, so their order matters. Only a change from false to true moves
    // the answer: in the second step the pad stays active and just the key is new, so the result
    // is 0; in the fifth the key stays down and the pad is new, so it is 1. Letting both go in the
    // sixth leaves the answer as it was.
    const Step steps[] = {
        {true, false, 1},  // pad starts
        {true, true, 0},   // a key goes down while the pad is still busy
        {true, true, 0},   // nothing new
        {false, true, 0},  //
        {true, true, 1},   // the pad starts again
        {false, false, 1}, //
        {true, true, 0},   // both start together: the key wins
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++);
        device.update(step.active, step.key);
        EXPECT_EQ(device.controller_last, step.controller_last);
    }
}

TEST(RaiseCaptureUntil, NeverLowersTheWord) {
    std::uint64_t word = 1000;
    // A request that ends at 900 must not cut short a capture that already runs to 1000.
    raise_capture_until(word, 900);
    EXPECT_EQ(word, 1000u);
    raise_capture_until(word, 1350);
    EXPECT_EQ(word, 1350u);
}

// ---- Chord-host hold -------------------------------------------------------------------------

struct HoldWorld {
    // chord_host_hold gets a pointer to this word; it reads the capture's end from it and also
    // raises it.
    std::uint64_t capture_until = 0;
    std::uint16_t buttons = 0;
    // Lets a test check that the controller is left alone when the capture or a key has already
    // settled the answer.
    int pad_reads = 0;
    int holds = 0;

    // The result points into this object, both as context and for the capture word. With with_bus
    // false the word pointer is null, which stands for having no bus.
    ChordHostHoldIo io(bool with_bus = true) {
        ChordHostHoldIo result;
        result.context = this;
        result.capture_until = with_bus ? &capture_until : nullptr;
        result.pad_buttons = [](void* c) {
            auto* self = static_cast<HoldWorld*>(c);
            ++self->pad_reads;
            return self->buttons;
        };
        result.hold_back_game_controls = [](void* c) { ++static_cast<HoldWorld*>(c)->holds; };
        return result;
    }
};

// The hold byte is carried from call to call, as the real caller would keep it, and the counters
// add up over the whole test, so each expected count includes the calls before it.
TEST(ChordHostHold, StartsWithTheCaptureAndLastsWhileTheMenuIsDriven) {
    HoldWorld world;
    KeyBytes keys{};
    const std::uint16_t chord = k_pad_l3 | k_pad_r3;
    std::uint8_t hold = 0;

    // No capture and no hold yet, so the call changes nothing. It does not read the pad either:
    // the count is still 0 after the next two calls.
    chord_host_hold(hold, keys, chord, 1000, world.io());
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(world.holds, 0);

    world.capture_until = 1100; // another mod's menu captures input
    chord_host_hold(hold, keys, chord, 1000, world.io());
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(world.holds, 1);
    // 1099 is the last millisecond of a capture that ends at 1100; the call at 1100 below already
    // treats it as over.
    chord_host_hold(hold, keys, chord, 1099, world.io());
    EXPECT_EQ(world.holds, 2);
    EXPECT_EQ(world.pad_reads, 0); // captured: nothing to read

    // The capture ran out, but the player still steers with the d-pad.
    world.buttons = k_pad_down;
    // The d-pad keeps the hold and also pushes the capture on from now, so the other readers of
    // the word stay held back too.
    chord_host_hold(hold, keys, chord, 1100, world.io());
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(world.holds, 3);
    EXPECT_EQ(world.capture_until, 1100u + k_capture_extend_ms);
    EXPECT_EQ(world.pad_reads, 1);

    // A navigation key keeps it too, without reading the controller.
    world.capture_until = 0;
    world.buttons = 0;
    keys[0x0D] = 0x80; // Enter
    chord_host_hold(hold, keys, chord, 2000, world.io());
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(world.capture_until, 2000u + k_capture_extend_ms);
    EXPECT_EQ(world.pad_reads, 1);

    // Buttons that steer no menu do not.
    keys[0x0D] = 0;
    world.capture_until = 0;
    // None of these three is part of the L3 and R3 chord either, since a chord button would keep
    // the hold.
    world.buttons = k_pad_x | k_pad_y | k_pad_menu;
    chord_host_hold(hold, keys, chord, 3000, world.io());
    EXPECT_EQ(hold, 0);
    // Still 4: the call that ends the hold no longer holds the game's controls back.
    EXPECT_EQ(world.holds, 4);
    EXPECT_EQ(world.capture_until, 0u);
}

TEST(ChordHostHold, ChordButtonsKeepItAndNoBusMeansNoCapture) {
    HoldWorld world;
    KeyBytes keys{};
    // Starts as held, so the test can begin at the point where a capture has already run out.
    std::uint8_t hold = 1;
    world.buttons = k_pad_x;
    // X steers no menu, as the test before shows; it counts here because it belongs to the chord
    // that is passed in.
    chord_host_hold(hold, keys, k_pad_x | k_pad_y, 500, world.io(false));
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(world.holds, 1);
    // With a null word pointer there is nothing to extend, so the hold must go on without writing
    // the word.
    EXPECT_EQ(world.capture_until, 0u);
    world.buttons = 0;
    chord_host_hold(hold, keys, k_pad_x | k_pad_y, 520, world.io(false));
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(world.holds, 1);
}

TEST(ChordHostHold, EveryNavigationKeyCounts) {
    for (const std::uint8_t vk : k_menu_navigation_vks) {
        SCOPED_TRACE(testing::Message() << "vk " << int(vk));
        HoldWorld world;
        KeyBytes keys{};
        // 0x80 is the down bit and 0x01 the toggle bit of a Windows key state byte. A key that is
        // down must count whichever way its toggle bit stands.
        keys[vk] = 0x81;
        std::uint8_t hold = 1;
        chord_host_hold(hold, keys, k_pad_l3 | k_pad_r3, 10, world.io());
        EXPECT_EQ(hold, 1);
        // Keys are looked at before the controller, so a key that settles the answer saves the pad
        // read.
        EXPECT_EQ(world.pad_reads, 0);
    }
    HoldWorld world;
    KeyBytes keys{};
    keys[0x41] = 0x80; // A on the keyboard steers no menu
    std::uint8_t hold = 1;
    chord_host_hold(hold, keys, k_pad_l3 | k_pad_r3, 10, world.io());
    EXPECT_EQ(hold, 0);
}

#ifndef _WIN32 // the synthetic loader list is native only; Wine tests: pad_windows_test.cpp

// ---- XInput ----------------------------------------------------------------------------------

SimXInputGamepad gamepad(std::uint16_t buttons, std::int16_t x = 0, std::int16_t y = 0,
                         std::uint8_t lt = 0, std::uint8_t rt = 0) {
    // The order differs from the parameters: XInput puts the triggers before the sticks. The last
    // two values are the right stick, left centred.
    return SimXInputGamepad{buttons, lt, rt, x, y, 0, 0};
}

TEST_F(PadWorld, XInputUsersMergeByTheLargerStickMagnitude) {
    SimXInput xinput;
    xinput.install(windows);
    struct Row {
        const char* name;
        std::array<std::int16_t, 4> x; // 0 marks an unconnected user when `connected` says so
        std::array<bool, 4> connected;
        std::int16_t merged_x;
    };
    // The first two rows swap the users to show that order does not decide. Full left is -32768,
    // whose magnitude 32768 needs more than 16 bits; computed in 16 bits it would lose to 1000. On
    // equal magnitudes only a strictly larger value may replace the first.
    const Row rows[] = {
        {"full left then slightly right", {-32768, 1000, 0, 0}, {true, true, false, false}, -32768},
        {"slightly right then full left", {1000, -32768, 0, 0}, {true, true, false, false}, -32768},
        {"equal magnitudes keep the first", {-500, 500, 0, 0}, {true, true, false, false}, -500},
        {"users 2 and 3 count too", {0, 0, 7, -8}, {false, true, true, true}, -8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::uint32_t user = 0; user < 4; ++user) {
            if (row.connected[user]) {
                // Each user has a button bit of its own. Left triggers rise with the user number
                // and right triggers fall, so taking just the first or the last user would get one
                // of them wrong. With users 1 to 3 connected, the left maximum is 30 from user 3
                // and the right one is 49 from user 1.
                xinput.connect(user, gamepad(std::uint16_t(1u << user), row.x[user], 0,
                                             std::uint8_t(10 * user), std::uint8_t(50 - user)));
            } else {
                // The simulator lasts over all rows, so a user from the row before has to be
                // removed.
                xinput.disconnect(user);
            }
        }
        const PadState state = read_xinput(game.source(), 0);
        EXPECT_EQ(state.left_x, row.merged_x);
        std::uint16_t buttons = 0;
        std::uint8_t lt = 0, rt = 0;
        for (std::uint32_t user = 0; user < 4; ++user) {
            if (row.connected[user]) {
                buttons |= std::uint16_t(1u << user);
                lt = std::max<std::uint8_t>(lt, std::uint8_t(10 * user));
                rt = std::max<std::uint8_t>(rt, std::uint8_t(50 - user));
            }
        }
        EXPECT_EQ(state.buttons, buttons);
        EXPECT_EQ(state.left_trigger, lt);
        EXPECT_EQ(state.right_trigger, rt);
        EXPECT_EQ(state.connected, 1);
    }
}

TEST_F(PadWorld, XInputWithNoControllerAndOutOfTheForeground) {
    SimXInput xinput;
    xinput.install(windows);
    PadState state = read_xinput(game.source(), 0);
    EXPECT_EQ(state, PadState{});
    // All four users are asked, once each, even when none answers.
    EXPECT_EQ(xinput.calls(), 4);
    for (std::uint32_t user = 0; user < 4; ++user) {
        EXPECT_EQ(xinput.calls_for(user), 1);
    }
    xinput.connect(0, gamepad(k_pad_a, 20000));
    game.foreground = false;
    game.has_bus = true;
    // Stamp 0 with now 0 is fresh, so only the background state can be what drops this button.
    game.bus_word = std::uint64_t{0} << 16 | k_pad_b;
    state = read_xinput(game.source(), 0);
    EXPECT_EQ(state, PadState{}); // no controller and no bus buttons in the background
    // The count has not moved: out of the foreground XInput is not even called, although a
    // controller is now connected.
    EXPECT_EQ(xinput.calls(), 4);
}

TEST_F(PadWorld, BusWordIsUsedFor250Ms) {
    SimXInput xinput;
    xinput.install(windows);
    game.has_bus = true;
    game.bus_word = std::uint64_t{10'000} << 16 | (k_pad_l3 | k_pad_r3);
    // The age is 10250 - 10000 = 250, the last one accepted; one millisecond later the buttons are
    // gone.
    EXPECT_EQ(read_xinput(game.source(), 10'250).bus_buttons, k_pad_l3 | k_pad_r3);
    EXPECT_EQ(read_xinput(game.source(), 10'251).bus_buttons, 0);
    game.bus_word = 0;
    EXPECT_EQ(read_xinput(game.source(), 0).bus_buttons, 0);
    // The word stays beside the XInput buttons; read_controller decides whether it joins them.
    game.bus_word = std::uint64_t{10'000} << 16 | k_pad_a;
    const PadState state = read_xinput(game.source(), 10'000);
    EXPECT_EQ(state.buttons, 0);
    // A bus word is no controller, so it does not mark XInput's part as connected.
    EXPECT_EQ(state.connected, 0);
}

TEST_F(PadWorld, XInputModulesAreTriedInOrderAmongTheLoaded) {
    SimXInput xinput;
    // xinput1_4 loaded but without the export: xinput9_1_0 is next, before xinput1_3.
    windows.add_image(std::make_unique<PeImage>("xinput1_4.dll"), u"XINPUT1_4.dll");
    // Installed ahead of XInput9_1_0 to show that the fixed order of names decides, not the order
    // in which the modules arrived.
    xinput.install(windows, u"xinput1_3.dll");
    xinput.install(windows, u"XInput9_1_0.dll");
    const XInputGetStateFn found = xinput_get_state();
    ASSERT_NE(found, nullptr);
    // Asked for in another letter case than it was installed with; module names are compared
    // without regard to case.
    const auto nine = module_export("xinput9_1_0.dll", "XInputGetState");
    ASSERT_TRUE(nine.has_value());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(found), *nine);
    xinput.install(windows, u"xinput1_4.dll"); // found once, kept
    EXPECT_EQ(xinput_get_state(), found);
}

TEST_F(PadWorld, XInputIsLoadedWhenNoneIsThere) {
    SimXInput xinput;
    SimLibraryLoader loader(windows);
    loader.install_kernel32();
    // Only the last name tried can be loaded, so the list of requests shows the full order.
    auto image = std::make_unique<PeImage>("xinput1_3.dll");
    image->add_export("XInputGetState", SimXInput::get_state_function());
    loader.add_loadable(std::move(image), u"xinput1_3.dll");
    xinput.connect(2, gamepad(k_pad_y));

    EXPECT_EQ(read_xinput(game.source(), 0).buttons, k_pad_y);
    const std::vector<std::u16string> asked = {u"xinput1_4.dll", u"xinput9_1_0.dll",
                                               u"xinput1_3.dll"};
    EXPECT_EQ(loader.requests(), asked);
    // Found once per process: no further loading.
    read_xinput(game.source(), 0);
    EXPECT_EQ(loader.requests().size(), 3u);
}

TEST_F(PadWorld, MissingXInputIsKeptAsMissing) {
    SimLibraryLoader loader(windows);
    loader.install_kernel32();
    SimXInput xinput;
    // A connected controller makes a lookup that succeeds by mistake visible as a pressed A.
    xinput.connect(0, gamepad(k_pad_a));
    EXPECT_EQ(read_xinput(game.source(), 0), PadState{});
    // One request for each of the three names. The count stays at 3 below because the failure
    // itself is remembered.
    EXPECT_EQ(loader.requests().size(), 3u);
    xinput.install(windows); // too late: a failed lookup is not retried
    EXPECT_EQ(read_xinput(game.source(), 0), PadState{});
    EXPECT_EQ(xinput.calls(), 0);
    EXPECT_EQ(loader.requests().size(), 3u);
}

TEST_F(PadWorld, NoLoaderListMeansNoXInput) {
    // Takes away the list that the fixture set up. The lookup has to answer null here rather than
    // follow a null pointer.
    set_simulated_peb(nullptr);
    EXPECT_EQ(xinput_get_state(), nullptr);
}

#endif // !_WIN32

// ---- GameInput -------------------------------------------------------------------------------

TEST(GameInputConversion, AxesAndTriggersAreClampedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float axis;
        std::int16_t expected;
    };
    // Both signs scale by 32767, so full left is -32767 and not -32768. Truncation goes towards
    // zero: 0.5 gives 16383.5 and then 16383, -0.5 gives -16383, and 1e-6 gives 0. NaN needs care
    // of its own, because comparisons with it are false, so a plain clamp lets it through, and
    // converting it to an integer is undefined.
    const Row axes[] = {{0.0f, 0},       {1.0f, 32767},  {-1.0f, -32767}, {2.0f, 32767},
                        {-5.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383}, {nan, 0},
                        {inf, 32767},    {-inf, -32767}, {1e-6f, 0}};
    for (const Row& row : axes) {
        SCOPED_TRACE(testing::Message() << "axis " << row.axis);
        GameInputGamepadState state{};
        state.left_thumbstick_x = row.axis;
        // Both axes get the same value and expect the same result: GameInput's y already points
        // up, so it is not negated as the game's own slots are.
        state.left_thumbstick_y = row.axis;
        const PadState pad_state = pad_state_from_game_input(state);
        EXPECT_EQ(pad_state.left_x, row.expected);
        EXPECT_EQ(pad_state.left_y, row.expected);
    }
    struct TriggerRow {
        float value;
        std::uint8_t expected;
    };
    // 0.5 gives 127.5 and then 127. A trigger has no negative side, so -1 is clamped to 0.
    const TriggerRow triggers[] = {{0.0f, 0},   {1.0f, 255}, {0.5f, 127}, {-1.0f, 0},
                                   {7.0f, 255}, {nan, 0},    {inf, 255}};
    for (const TriggerRow& row : triggers) {
        SCOPED_TRACE(testing::Message() << "trigger " << row.value);
        GameInputGamepadState state{};
        state.left_trigger = row.value;
        state.right_trigger = row.value;
        const PadState pad_state = pad_state_from_game_input(state);
        EXPECT_EQ(pad_state.left_trigger, row.expected);
        EXPECT_EQ(pad_state.right_trigger, row.expected);
    }
}

TEST(GameInputConversion, ButtonsMapToTheirXInputNamesakes) {
    struct Row {
        std::uint32_t game_input;
        std::uint16_t xinput;
    };
    // The bits are written as numbers and not with the header's constants, so a wrong constant
    // would fail here. The last row sets bits 14 to 31, which must all be dropped.
    const Row rows[] = {
        {0x0001, k_pad_menu}, {0x0002, k_pad_view},  {0x0004, k_pad_a},  {0x0008, k_pad_b},
        {0x0010, k_pad_x},    {0x0020, k_pad_y},     {0x0040, k_pad_up}, {0x0080, k_pad_down},
        {0x0100, k_pad_left}, {0x0200, k_pad_right}, {0x0400, k_pad_lb}, {0x0800, k_pad_rb},
        {0x1000, k_pad_l3},   {0x2000, k_pad_r3},    {0xFFFFC000u, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "GameInput bit " << row.game_input);
        GameInputGamepadState state{};
        state.buttons = row.game_input;
        const PadState pad_state = pad_state_from_game_input(state);
        EXPECT_EQ(pad_state.buttons, row.xinput);
        EXPECT_EQ(pad_state.connected, k_part_present);
    }
}

#ifndef _WIN32 // the synthetic loader list is native only; Wine tests: pad_windows_test.cpp

TEST_F(PadWorld, GameInputFromTheLoadedModule) {
    SimGameInput gi;
    gi.install_module(windows);
    // The triggers come before the stick. 1.0 becomes 255 and 0.25 becomes 63.75, cut to 63; x
    // -1.0 becomes -32767 and y 0.5 becomes 16383. The two button bits are A and the left
    // shoulder.
    gi.set_gamepad(SimGameInputGamepadState{0x0004 | 0x0400, 1.0f, 0.25f, -1.0f, 0.5f, 0, 0});

    EXPECT_EQ(game_input_status(), GameInputStatus::Untried);
    const PadState state = read_game_input(game.source());
    EXPECT_EQ(state, pad(k_pad_a | k_pad_lb, -32767, 16383, 255, 63, k_part_present));
    EXPECT_EQ(game_input_status(), GameInputStatus::Reading);
    // The kind bit for a gamepad; with the null device checked next, the request takes a reading
    // from whichever gamepad is current.
    EXPECT_EQ(gi.last_kind(), 0x40000u);
    EXPECT_TRUE(gi.last_device_null());

    read_game_input(game.source());
    EXPECT_EQ(gi.creates(), 1); // one object for the process
    // Only the object is kept between calls. A new reading is requested each time and has to be
    // released each time.
    EXPECT_EQ(gi.reading_requests(), 2);
    EXPECT_EQ(gi.readings_held(), 0); // every reading released
    EXPECT_EQ(gi.stray_calls(), 0);   // no other slot touched
}

TEST_F(PadWorld, GameInputStatusTellsWhyThereIsNoReading) {
    struct Row {
        const char* name;
        bool installed;
        std::int32_t create_result;
        bool give_object;
        bool has_reading;
        bool state_fails;
        GameInputStatus status;
    };
    // A creation that reports success but hands back no object counts as failed, so the pointer
    // must be checked as well as the result. In the row before last a reading does arrive but
    // yields no gamepad state; it must still be released, which the readings_held check covers.
    const Row rows[] = {
        {"no module", false, 0, true, true, false, GameInputStatus::NoCreate},
        {"create fails", true, quarn::sim::k_e_fail, true, true, false,
         GameInputStatus::CreateFailed},
        {"create gives no object", true, 0, false, true, false, GameInputStatus::CreateFailed},
        {"no current reading", true, 0, true, false, false, GameInputStatus::NoReading},
        {"not a gamepad reading", true, 0, true, true, true, GameInputStatus::NoReading},
        {"a reading", true, 0, true, true, false, GameInputStatus::Reading},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The object and a failure are both kept for the process, so without this every row would
        // repeat the first row's outcome.
        forget_game_input_for_tests();
        // A fresh module list for each row, so that a GameInput module installed for one row
        // cannot be found in the next.
        SimWindows local;
        set_simulated_peb(local.peb());
        SimGameInput gi;
        if (row.installed) {
            gi.install_module(local);
        }
        gi.set_create_result(row.create_result, row.give_object);
        if (row.has_reading) {
            gi.set_gamepad(SimGameInputGamepadState{0x0008, 0, 0, 0, 0, 0, 0});
        }
        gi.set_gamepad_state_fails(row.state_fails);
        const PadState state = read_game_input(game.source());
        EXPECT_EQ(game_input_status(), row.status);
        EXPECT_EQ(state.connected,
                  row.status == GameInputStatus::Reading ? k_part_present : k_part_absent);
        EXPECT_EQ(gi.readings_held(), 0);
        // A failed creation is kept: no second attempt.
        read_game_input(game.source());
        EXPECT_EQ(gi.creates(), row.installed ? 1 : 0);
    }
    // The last row's list was destroyed with its loop body, so the global pointer goes back to the
    // fixture's own.
    set_simulated_peb(windows.peb());
}

TEST_F(PadWorld, ACallerArrivingDuringCreationSkipsGameInput) {
    SimGameInput gi;
    gi.install_module(windows);
    gi.set_gamepad(SimGameInputGamepadState{0x0004, 0, 0, 0, 0, 0, 0});
    PadState inner;
    // 0 differs from k_part_absent, so the check below also proves that the callback ran.
    inner.connected = 0;
    // The inner call comes in on the same thread while the outer one is still creating the object.
    // If it waited for the creation to end, the test would hang.
    gi.set_on_create([&] { inner = read_game_input(game.source()); });
    EXPECT_EQ(read_game_input(game.source()).buttons, k_pad_a);
    EXPECT_EQ(inner.connected, k_part_absent); // skipped, did not wait for the creation
    EXPECT_EQ(gi.creates(), 1);
    // The skip was for that one call only; once the object exists, callers use it as usual.
    EXPECT_EQ(read_game_input(game.source()).buttons, k_pad_a);
}

TEST_F(PadWorld, ThreadsRacingForXInputAllGetTheOneLookup) {
    SimXInput xinput;
    xinput.install(windows);
    const auto expected = module_export("xinput1_4.dll", "XInputGetState");
    ASSERT_TRUE(expected.has_value());
    // Each thread writes just its own element, so no lock is needed, and the array is read only
    // after all threads have been joined.
    std::array<std::uintptr_t, 8> seen{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        threads.emplace_back(
            [&seen, i] { seen[i] = reinterpret_cast<std::uintptr_t>(xinput_get_state()); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::uintptr_t found : seen) {
        EXPECT_EQ(found, *expected);
    }
}
#endif // !_WIN32

TEST(GameInputStatusText, TextsAreTheFixedOnes) {
    EXPECT_EQ(game_input_status_text(GameInputStatus::Untried), "untried");
    EXPECT_EQ(game_input_status_text(GameInputStatus::NoCreate), "no GameInputCreate");
    EXPECT_EQ(game_input_status_text(GameInputStatus::CreateFailed), "create failed");
    EXPECT_EQ(game_input_status_text(GameInputStatus::NoReading), "no reading");
    EXPECT_EQ(game_input_status_text(GameInputStatus::Reading), "reading");
}

// A game image importing gameinput.dll by ordinal, read through the source.
#ifndef _WIN32 // the synthetic loader list is native only; Wine tests: pad_windows_test.cpp

struct GameImageWorld : PadWorld {
    PeImage image{"game.exe"};
    std::vector<std::uint8_t> bytes;

    // Call this after the imports are added and before the image is read. The whole image becomes
    // one region at offset 0, so read offsets equal RVAs. The region holds its own copy: a test
    // that damages the image must edit game.regions[0].bytes, as changes to bytes have no effect
    // on reads.
    void build() {
        image.build();
        bytes.assign(image.bytes(), image.bytes() + image.size_of_image());
        game.regions.clear();
        game.regions.push_back(FakeGame::Region{0, bytes});
    }
};

TEST_F(GameImageWorld, TheGamesOwnImportComesFirst) {
    SimGameInput gi;
    gi.install_module(windows); // there too, but the game's import wins
    image.add_import("KERNEL32.dll", {PeImport{"Sleep", 0, 0x1111}});
    // The wanted entry is second, behind ordinal 2, so the address must come from the slot with
    // the same index as the matching lookup entry: 0x3333, where slot 0 would give 0x2222. The
    // upper-case name checks that case is ignored.
    image.add_import("GAMEINPUT.DLL", {PeImport{"", 2, 0x2222}, PeImport{"", 1, 0x3333}});
    build();
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(game_imported_game_input_create(game.source())),
              0x3333u);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(find_game_input_create(game.source())), 0x3333u);
}

TEST_F(GameImageWorld, OnlyAnOrdinalOneImportOfExactlyThatDllCounts) {
    SimGameInput gi;
    gi.install_module(windows);
    // One name is longer than the wanted one and the next is shorter, so neither a prefix match
    // nor a short comparison may accept them. Each import has its own address, so a wrong match
    // can be told from the value.
    image.add_import("gameinput.dll.bak", {PeImport{"", 1, 0x1}});
    image.add_import("gameinput.dl", {PeImport{"", 1, 0x2}});
    // The right module but imported by name, which does not count; only ordinal 1 does.
    image.add_import("gameinput.dll", {PeImport{"GameInputCreate", 0, 0x3}});
    build();
    EXPECT_EQ(game_imported_game_input_create(game.source()), nullptr);
    // Then the loaded module's export.
    const auto exported = module_export("GameInput.dll", "GameInputCreate");
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(find_game_input_create(game.source())), *exported);
}

TEST_F(GameImageWorld, ImportWalkIsSafeOnEveryPrefixAndEveryCorruptByte) {
    image.add_import("KERNEL32.dll", {PeImport{"Sleep", 0, 0x1111}, PeImport{"", 7, 0x1212}});
    image.add_import("gameinput.dll", {PeImport{"", 1, 0x3333}});
    build();
    // Kept apart because the loops below overwrite the region again and again.
    const std::vector<std::uint8_t> original = bytes;
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(game_imported_game_input_create(game.source())),
              0x3333u);
    // Every prefix: either the import or nothing.
    for (std::size_t size = 0; size <= original.size(); size += 7) {
        // FakeGame refuses reads past the cut. The walk must then give up with null and not make
        // an address from what it has read so far.
        game.regions[0].bytes.assign(original.begin(), original.begin() + size);
        const auto found =
            reinterpret_cast<std::uint64_t>(game_imported_game_input_create(game.source()));
        EXPECT_TRUE(found == 0 || found == 0x3333u) << "prefix " << size;
    }
    // Every byte of the headers and tables set to 0xFF and to 0x80: no read outside the image.
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (const std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
            // Restored each time, so exactly one byte is wrong in each run.
            game.regions[0].bytes = original;
            game.regions[0].bytes[at] = value;
            game.reads = 0;
            (void)game_imported_game_input_create(game.source());
            // The walk may find the import or not; what counts is that it ends soon. Refused reads
            // are counted as well, so a damaged table cannot keep it going unnoticed. ASSERT stops
            // at the first bad byte rather than reporting thousands.
            ASSERT_LE(game.reads, 200) << "byte " << at;
        }
    }
}

#endif // !_WIN32

// ---- The game's own controller slots ---------------------------------------------------------

struct GamePadWorld : PadWorld {
    // The address the game image is taken to be loaded at. Class pointers in the slots are
    // absolute, so they are built from this base.
    static constexpr std::uint64_t k_base = 0x140000000;
    // Points into game.regions. It stays valid only while no region is added or removed.
    std::vector<std::uint8_t>* slots = nullptr;

    GamePadWorld() {
        QUARN_LINK.image_base = k_base;
        // Four slots, all zero: none has the right class pointer or a set live byte, so no pad is
        // present until make_live is called.
        slots = &game.region(game_pad::k_slots_offset, game_pad::k_slot_size * 4);
    }
    // There is no range check; i must be 0 to 3.
    std::uint8_t* slot(int i) { return slots->data() + game_pad::k_slot_size * i; }
    // Writes all that read_game_pad needs to accept a slot: the class pointer, the live byte, the
    // buttons and the stick. Calling it again on the same slot replaces the values.
    void make_live(int i, std::uint32_t buttons, float x = 0, float y = 0) {
        const std::uint64_t klass = k_base + game_pad::k_slot_class_offset;
        // memcpy stores the value at a byte offset without asking for alignment or a typed object
        // there.
        std::memcpy(slot(i) + game_pad::k_class_field, &klass, 8);
        slot(i)[game_pad::k_live_field] = 1;
        std::memcpy(slot(i) + game_pad::k_buttons_field, &buttons, 4);
        std::memcpy(slot(i) + game_pad::k_stick_x_field, &x, 4);
        std::memcpy(slot(i) + game_pad::k_stick_y_field, &y, 4);
    }
};

TEST_F(GamePadWorld, ButtonBitsMapToXInputBits) {
    struct Row {
        int bit;
        std::uint16_t xinput;
    };
    // The game's d-pad runs up, right, down, left over bits 12 to 15, so the bits need a table and
    // cannot just be shifted. Bits 0, 1, 16 and 31 give no button, but the pad still counts as
    // present.
    const Row rows[] = {
        {0, 0},           {1, 0},           {2, k_pad_lb},  {3, k_pad_rb},     {4, k_pad_y},
        {5, k_pad_b},     {6, k_pad_a},     {7, k_pad_x},   {8, k_pad_view},   {9, k_pad_l3},
        {10, k_pad_r3},   {11, k_pad_menu}, {12, k_pad_up}, {13, k_pad_right}, {14, k_pad_down},
        {15, k_pad_left}, {16, 0},          {31, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bit " << row.bit);
        make_live(0, 1u << row.bit);
        const PadState state = read_game_pad(game.source());
        EXPECT_EQ(state.buttons, row.xinput);
        EXPECT_EQ(state.connected, k_part_present);
    }
}

TEST_F(GamePadWorld, SticksAreConvertedWithYNegatedAndOddValuesCentred) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float x, y;
        std::int16_t px, py;
    };
    // The game's y points down, so 1.0 becomes -32767 and -0.5 becomes 16383. Values that are not
    // finite read as 0, unlike in the GameInput conversion, where infinity is clamped to full
    // tilt. A finite 3.0 is clamped to 1 first and gives -32767.
    const Row rows[] = {{1.0f, 1.0f, 32767, -32767},
                        {-0.5f, -0.5f, -16383, 16383},
                        {nan, inf, 0, 0},
                        {-inf, 3.0f, 0, -32767}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        make_live(0, 0, row.x, row.y);
        const PadState state = read_game_pad(game.source());
        EXPECT_EQ(state.left_x, row.px);
        EXPECT_EQ(state.left_y, row.py);
        EXPECT_EQ(state.left_trigger, 0);
    }
}

TEST_F(GamePadWorld, SlotsCountOnlyWithTheirClassAndLiveByte) {
    EXPECT_EQ(read_game_pad(game.source()).connected, k_part_absent);
    // Two accepted slots merge: the buttons are joined and the larger magnitude wins on each axis.
    // For x, 0.25 gives 8191 and -0.75 gives -24575, so slot 3 wins; its y of -0.5 turns into
    // 16383.
    make_live(1, 1u << 6, 0.25f, 0);      // A
    make_live(3, 1u << 7, -0.75f, -0.5f); // X, further left, up
    // Full right, like slot 0 below: if either were counted, x would come out as 32767.
    make_live(2, 1u << 4, 1.0f, 0);
    slot(2)[game_pad::k_live_field] = 0; // not live
    make_live(0, 1u << 5, 1.0f, 0);
    // Changes one bit of the class pointer and leaves the live byte set, so the pointer alone must
    // rule the slot out.
    slot(0)[0] ^= 0x10; // another class
    const PadState state = read_game_pad(game.source());
    EXPECT_EQ(state, pad(k_pad_a | k_pad_x, -24575, 16383, 0, 0, k_part_present));
}

TEST_F(GamePadWorld, NoLinkOrNoReaderMeansNoGamePad) {
    make_live(0, 1u << 6);
    // A copy of the source with only the reader removed; the fake itself still holds a live slot.
    PadSource no_reader = game.source();
    no_reader.read_game = nullptr;
    EXPECT_EQ(read_game_pad(no_reader).connected, k_part_absent);
    // slots now points at a destroyed vector, so slot() and make_live must not be used after this.
    game.regions.clear(); // unreadable memory
    EXPECT_EQ(read_game_pad(game.source()).connected, k_part_absent);
    const std::uint32_t filled = QUARN_LINK.filled;
    QUARN_LINK.filled = 0;
    EXPECT_EQ(read_game_pad(game.source()).connected, k_part_absent);
    // QUARN_LINK is global, so the saved value has to go back for later tests. The check above is
    // an EXPECT, which lets this line run even when it fails.
    QUARN_LINK.filled = filled;
}

#ifndef _WIN32 // the synthetic loader list is native only; Wine tests: pad_windows_test.cpp

// ---- All three together ----------------------------------------------------------------------

TEST_F(GamePadWorld, BusButtonsStandInOnlyWithoutGameInputOrGamePad) {
    SimXInput xinput;
    xinput.install(windows);
    game.has_bus = true;
    game.bus_word = std::uint64_t{5'000} << 16 | k_pad_l3;
    KeyBytes keys{};

    // No GameInput module is installed and the slots are still zero, so the bus word is the only
    // source left; its stamp equals now, so it is fresh.
    ControllerReading reading = read_controller(game.source(), keys, 5'000);
    EXPECT_EQ(reading.game_input.connected, k_part_absent);
    EXPECT_EQ(reading.game.connected, k_part_absent);
    EXPECT_EQ(reading.xinput.buttons, k_pad_l3);
    // Joining the bus buttons also marks XInput's part as connected, although no XInput controller
    // is there.
    EXPECT_EQ(reading.xinput.connected, 1);
    EXPECT_EQ(merge_pad_readings(reading).buttons, k_pad_l3);

    make_live(0, 1u << 6); // the game's own pad: the bus buttons are left out
    reading = read_controller(game.source(), keys, 5'000);
    EXPECT_EQ(reading.xinput.buttons, 0);
    // The word is only kept out of the ordinary buttons; it stays readable in its own field.
    EXPECT_EQ(reading.xinput.bus_buttons, k_pad_l3);
    EXPECT_EQ(merge_pad_readings(reading).buttons, k_pad_a);
}

TEST_F(PadWorld, GameInputReadingKeepsTheBusButtonsOut) {
    SimXInput xinput;
    xinput.install(windows);
    SimGameInput gi;
    gi.install_module(windows);
    gi.set_gamepad(SimGameInputGamepadState{0x0010, 0, 0, 0, 0, 0, 0}); // X
    game.has_bus = true;
    game.bus_word = std::uint64_t{1} << 16 | k_pad_b;
    const ControllerReading reading = read_controller(game.source(), KeyBytes{}, 1);
    EXPECT_EQ(reading.xinput.buttons, 0);
    // No XInput controller is attached and the bus buttons were not joined, so this part stays
    // unconnected. The 1 in the merged result comes from GameInput's part.
    EXPECT_EQ(reading.xinput.connected, 0);
    PadState expected = pad(k_pad_x, 0, 0, 0, 0, 1);
    expected.bus_buttons = k_pad_b; // still beside the buttons, for the prompt phase
    EXPECT_EQ(merge_pad_readings(reading), expected);
}

TEST_F(PadWorld, AnyKeyLooksAtCodes1To254) {
    struct Row {
        std::size_t vk;
        std::uint8_t value;
        std::uint8_t any;
    };
    // Codes 0 and 255 are left out even when marked as down. Only the top bit counts: 0x7F has
    // every other bit set and is still not a pressed key.
    const Row rows[] = {{0, 0x80, 0},   {255, 0x80, 0}, {1, 0x80, 1},
                        {254, 0xFF, 1}, {65, 0x7F, 0},  {65, 0x80, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "vk " << row.vk);
        KeyBytes keys{};
        keys[row.vk] = row.value;
        EXPECT_EQ(read_controller(game.source(), keys, 0).any_key, row.any);
    }
}

#endif // !_WIN32

} // namespace
