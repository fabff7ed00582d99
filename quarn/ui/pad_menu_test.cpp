// The pad menu inside a running runtime: its chord opens and closes the menu, holds the game's
// controls back, elects a host over a bus region of the test's own, shows the picker and shares
// the host's buttons through the bus pad word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_test_support.hpp"
#include "quarn/ui/pad_menu.hpp"
#include "quarn/ui/pad_menu_picker.hpp"

namespace {

using namespace quarn;
using namespace quarn::testing;

constexpr std::uint16_t k_l3_r3 = rt::k_pad_l3 | rt::k_pad_r3;
constexpr std::uint16_t k_a_b = rt::k_pad_a | rt::k_pad_b;

// What the other mods' entry functions were asked, and the region's lock word at the time.
struct EntryCall {
    std::uint32_t kind;
    std::string name;
    std::uint64_t lock;
};
// These are globals because an entry function is a plain function pointer with no argument to
// carry a test object. The fixture's constructor resets them, so calls don't leak from one test
// into the next.
std::vector<EntryCall> g_entry_calls;
std::int32_t g_entry_answer = 0;
rt::BusRegion* g_entry_region = nullptr;

QUARN_WINAPI std::int32_t other_mods_entry(std::uint32_t kind, const std::uint8_t* name,
                                           std::size_t name_length, const std::uint8_t*,
                                           std::size_t, std::uint8_t*, std::size_t,
                                           std::uint64_t*) {
    // The name is built from its pointer and length, without relying on a terminator. The lock
    // word is copied during the call, the one moment that shows whether the caller still holds the
    // lock.
    g_entry_calls.push_back({kind, std::string(reinterpret_cast<const char*>(name), name_length),
                             g_entry_region->lock});
    return g_entry_answer;
}

// The menu frame's runtime (actions `jump` and `menu`, the recording menu) as mod slot 0 of the
// test's bus region, named quarn-sembla.
class PadMenuTest : public MenuFrameTest {
protected:
    PadMenuTest() {
        g_entry_calls.clear();
        g_entry_answer = 0;
        g_entry_region = region.get();
        claim(0, "quarn-sembla");
    }
    ~PadMenuTest() override { reset_startup_for_tests(); }

    // A claimed slot counts as live only while last_seen_ms is recent, so the slot is also
    // recorded in others, whose stamps tick renews. Exports should be published after the claim.
    void claim(std::uint32_t slot, std::string_view name) {
        rt::write_fixed_name(region->slots[slot].name, name);
        region->slots[slot].generation = 1;
        region->slots[slot].last_seen_ms = now();
        others.push_back(slot);
    }
    void publish(std::uint32_t slot, const std::vector<rt::ExportEntry>& exports) {
        rt::publish_exports({rt::BusState::Attached, slot, region.get(), 1}, exports);
    }
    // This mod's exports as start-up makes them, with this chord and hold as its settings.
    void publish_own(std::uint16_t chord, std::uint64_t hold_ms) {
        // The settings go to two places because they are read in two: an election over the bus
        // reads the published export, while without a bus the runtime's own fields supply the
        // chord and hold.
        runtime->pad_menu_chord = chord;
        runtime->pad_menu_hold_ms = hold_ms;
        publish(0, startup_exports(runtime->menus, runtime->actions, "Sembla", chord, hold_ms));
    }
    // Another mod's menu, with its pad_host value (none: an older mod that publishes none).
    void other_mod(std::uint32_t slot, std::string_view name, std::string_view label,
                   std::optional<std::string> pad_host = std::nullopt,
                   std::string chord = "L3 + R3;600") {
        claim(slot, name);
        std::vector<rt::ExportEntry> exports = {{"menu", rt::k_export_menu, std::string(label)}};
        if (pad_host) {
            exports.push_back({"pad_host", rt::k_export_pad_host, *pad_host});
            exports.push_back({"pad_chord", rt::k_export_pad_host, chord});
        }
        publish(slot, exports);
    }
    void give_entry(std::uint32_t slot) {
        region->slots[slot].entry_function = reinterpret_cast<std::uint64_t>(&other_mods_entry);
        // The address is rounded down to its 4096-byte page and two pages are registered, so a
        // function that begins near a page's end is still covered: one at 0x5FF8 gets 0x5000 up to
        // 0x7000. The region marks the address as executable code.
        const std::uint64_t page = region->slots[slot].entry_function & ~std::uint64_t{0xFFF};
        game.add_region(reinterpret_cast<void*>(page), 0x2000, sim::k_page_execute_read);
    }
    // One frame; the other mods keep beating.
    void tick() {
        for (const std::uint32_t slot : others) {
            // Slot 0 is the mod under test, so its stamp isn't refreshed here.
            if (slot != 0) {
                region->slots[slot].last_seen_ms = now();
            }
        }
        frame();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            tick();
        }
    }
    // Holds `buttons` from this frame until at least `ms` later, then lets go.
    void hold(std::uint16_t buttons, std::uint64_t ms) {
        pad(buttons);
        // Rounds up to whole frames and adds one, because the first frame only starts the press.
        // With 16 ms frames, 304 ms takes 19 + 1 ticks, the last of them 304 ms after the first.
        // The release is first seen on the tick after this helper returns.
        ticks(static_cast<int>((ms + k_frame_ms - 1) / k_frame_ms) + 1);
        pad(0);
    }
    PadMenuState& state() { return ui().pad_menu; }

    std::vector<std::uint32_t> others;
};

TEST_F(PadMenuTest, WithOneMenuL3AndR3OpenItAfterTheHoldTimeAndCloseItAgain) {
    publish_own(k_l3_r3, 600);
    tick();
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 600 ms, hosted by quarn-sembla"), 1u);
    pad(k_l3_r3);
    // The first of these ticks starts the timer, so the 38th is 37 * 16 = 592 ms into the hold.
    // The next tick reaches 608 ms and passes the 600.
    ticks(38); // held for 592 ms
    EXPECT_FALSE(menu().is_open());
    EXPECT_EQ(g_hold_backs, 0) << "L3 + R3 holds nothing back before it fires";
    tick();
    EXPECT_TRUE(menu().is_open());
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 600 ms"), 1u);
    EXPECT_EQ(count_log("pad menu: opened with L3 + R3"), 1u);
    EXPECT_GT(g_hold_backs, 0);
    // The buttons are still down, so these frames would open or close the menu again if the timer
    // could fire twice in one hold.
    ticks(20);
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 600 ms"), 1u) << "once per hold";
    pad(0);
    // Ten released frames are more than the eight that restart the timer in the next test, so the
    // second hold counts from zero.
    ticks(10);
    hold(k_l3_r3, 608);
    tick();
    EXPECT_EQ(count_log("pad menu: closed with L3 + R3"), 1u);
    EXPECT_FALSE(menu().is_open());
}

TEST_F(PadMenuTest, AShortReleaseKeepsTheHoldTimeALongerOneStartsItAgain) {
    publish_own(k_l3_r3, 600);
    struct Row {
        const char* name;
        int released_frames;
        bool fires_early;
    };
    // The two rows sit on either side of the longest release the timer forgives, one frame apart.
    const Row rows[] = {{"let go for 112 ms", 7, true}, {"let go for 128 ms", 8, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t mark = log_mark();
        pad(k_l3_r3);
        ticks(25); // 400 ms
        pad(0);
        ticks(row.released_frames);
        pad(k_l3_r3);
        // After the short release this is the 46th tick since the first press, 45 * 16 = 720 ms,
        // so the chord has fired. After the longer one the timer began anew and has only 13 * 16 =
        // 208 ms.
        ticks(14); // 224 ms more: over 600 ms since the first press, counting the gap
        EXPECT_EQ(count_log("pad menu: L3 + R3 held 600 ms", mark), row.fires_early ? 1u : 0u);
        // Brings the restarted hold to 43 * 16 = 688 ms, so the second row fires as well, while
        // the first mustn't fire again. Both rows end with one log line.
        ticks(30);
        EXPECT_EQ(count_log("pad menu: L3 + R3 held 600 ms", mark), 1u);
        pad(0);
        ticks(10);
        if (menu().is_open()) {
            open_menu(*runtime, 0, now());
            ticks(30);
        }
    }
}

TEST_F(PadMenuTest, AChordOtherThanL3AndR3HoldsTheControlsWhileDownAnd350MsAfter) {
    // The hold of 5000 ms is far longer than the test, so the chord never fires and the counts
    // below come from the chord being down, not from an open menu.
    publish_own(k_a_b, 5000);
    tick();
    pad(k_a_b);
    ticks(10);
    EXPECT_EQ(g_hold_backs, 10);
    // With B released the chord is no longer complete, but the controls stay held back for as long
    // as either of its buttons is down.
    pad(rt::k_pad_a);
    ticks(5);
    EXPECT_EQ(g_hold_backs, 15) << "one of its buttons still down";
    pad(0);
    // Frame 21 after the last press is at 21 * 16 = 336 ms, inside the 350 ms tail, and frame 22
    // would be at 352 ms, outside it. That gives 15 + 21 = 36, and the three frames that follow
    // add nothing.
    ticks(21); // 336 ms after the last button
    EXPECT_EQ(g_hold_backs, 36);
    ticks(3);
    EXPECT_EQ(g_hold_backs, 36) << "held back no longer";
    // Logged once per hold: the hold above, then this one.
    EXPECT_EQ(count_log("pad menu: A + B down, game controls held back"), 1u);
    hold(k_a_b, 32);
    EXPECT_EQ(count_log("pad menu: A + B down, game controls held back"), 2u);
}

TEST_F(PadMenuTest, ElectionLogsOnlyWhatChanges) {
    publish_own(0x0022, 600);
    tick();
    EXPECT_EQ(count_log("pad menu: View + DPadDown held 600 ms, hosted by quarn-sembla"), 1u);
    EXPECT_TRUE(state().hosts);
    EXPECT_EQ(pad_menu_chord(), 0x0022);
    ticks(130); // two more elections
    EXPECT_EQ(count_log("pad menu: View + DPadDown held 600 ms, hosted by quarn-sembla"), 1u);
    publish(0, startup_exports(runtime->menus, runtime->actions, "Sembla", k_a_b, 450));
    // 64 frames are 1024 ms, just over the 1000 ms between elections, so one is certain to have
    // read the new exports. Other tests use the same count for the same reason.
    ticks(64);
    EXPECT_EQ(count_log("pad menu: A + B held 450 ms, hosted by quarn-sembla"), 1u);
    EXPECT_EQ(pad_menu_chord(), k_a_b) << "the menu input masks the elected chord";
}

TEST_F(PadMenuTest, WithoutABusTheModsOwnChordOpensItsOwnMenu) {
    // A default attachment has no bus and so no exports to elect from. The mod then falls back to
    // the two runtime settings below and opens its menu with no host elected.
    runtime->services.borrow_mut()->bus = rt::BusAttachment{};
    runtime->pad_menu_chord = k_l3_r3;
    runtime->pad_menu_hold_ms = 300;
    tick();
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 300 ms, hosted by no mod"), 1u);
    hold(k_l3_r3, 304);
    tick();
    EXPECT_TRUE(menu().is_open());
    EXPECT_EQ(count_log("pad menu: opened with L3 + R3"), 0u) << "no host: the plain open";
}

TEST_F(PadMenuTest, WhileAnotherModHostsTheChordOpensNothingHere) {
    publish_own(0x0022, 600);
    // Its 5 beats this mod's own value, so the chord and hold come from its pad_chord export: L3 +
    // R3 for 300 ms instead of the View + DPadDown published above.
    other_mod(1, "newer-mod", "Newer", "5", "L3 + R3;300");
    tick();
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 300 ms, hosted by newer-mod"), 1u);
    EXPECT_FALSE(state().hosts);
    hold(k_l3_r3, 304);
    ticks(3);
    // The chord is timed here even though another mod hosts, so the log line appears. Only the
    // action is left to the host: no menu opens and no entry function is called.
    EXPECT_EQ(count_log("pad menu: L3 + R3 held 300 ms"), 1u);
    EXPECT_FALSE(menu().is_open());
    EXPECT_TRUE(g_entry_calls.empty());
}

TEST_F(PadMenuTest, ThePickerListsTheModMenusByLabelAndOpensOursOnTheNextFrame) {
    publish_own(k_l3_r3, 300);
    // Its 4 only ties with this mod, which stands first on the bus and so stays the host. The mod
    // in slot 2 publishes no pad_host and counts as 0, yet its menu is still listed.
    other_mod(1, "beta-mod", "Beta", "4");
    other_mod(2, "alpha-mod", "alpha");
    tick();
    hold(k_l3_r3, 304);
    tick();
    EXPECT_EQ(count_log("pad menu: picker with 3 mod menus"), 1u);
    ASSERT_TRUE(state().picker.has_value());
    const MenuStack& picker = ui().menus.at(*state().picker);
    ASSERT_TRUE(picker.is_open());
    const MenuPage& page = picker.pages.back();
    EXPECT_EQ(page.title, "Quarn Mods");
    EXPECT_EQ(page.page_id, 0x5049434Bu);
    EXPECT_FALSE(page.filter.has_value());
    std::vector<std::string> labels;
    for (const MenuRow& row : page.rows) {
        labels.push_back(row.label);
        EXPECT_EQ(row.kind, RowKind::Submenu);
    }
    // Compared byte by byte without lower-casing, the order would be Beta, Sembla, alpha, since
    // capitals sort before small letters.
    EXPECT_EQ(labels, (std::vector<std::string>{"alpha", "Beta", "Sembla"})) << "case ignored";
    tap(static_cast<std::uint8_t>(rt::k_key_up)); // wraps to the last row: ours
    // The key is held and a single frame run by hand, because the state between the choice and the
    // following frame is what the next two checks look at.
    keys.hold(rt::k_key_enter);
    frame();
    EXPECT_FALSE(picker.is_open());
    EXPECT_FALSE(menu().is_open()) << "the open request waits for the next frame";
    keys.release_all();
    frame();
    EXPECT_TRUE(menu().is_open());
    EXPECT_TRUE(g_entry_calls.empty());
}

TEST_F(PadMenuTest, PickingAnotherModsMenuAsksItsEntryFunctionOutsideTheLock) {
    struct Row {
        const char* name;
        bool entry;
        bool silent;
        std::int32_t answer;
        bool called;
        bool logged;
    };
    // The first two rows reach the entry function, and any answer but 0 is logged as a failure.
    // The last two are turned down at the lookup, so they log the failure without a call.
    const Row rows[] = {
        {"it opens", true, false, 0, true, false},
        {"it answers busy", true, false, -2, true, true},
        {"it has no entry function", false, false, 0, false, true},
        {"it went silent", true, true, 0, false, true},
    };
    publish_own(k_l3_r3, 300);
    other_mod(1, "beta-mod", "Beta", "4");
    give_entry(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_entry_calls.clear();
        g_entry_answer = row.answer;
        // Set anew for each row, which also brings the function back after the row that removes
        // it.
        region->slots[1].entry_function =
            row.entry ? reinterpret_cast<std::uint64_t>(&other_mods_entry) : 0;
        tick();
        hold(k_l3_r3, 304);
        tick();
        ASSERT_TRUE(ui().menus.at(*state().picker).is_open());
        // Silenced only once the picker is open, so the mod still has its row and the refusal has
        // to come from the lookup made when the row is picked.
        if (row.silent) {
            others.clear(); // the other mod stops beating
            region->slots[1].last_seen_ms = now() - 5000;
        }
        const std::size_t mark = log_mark();
        tap(rt::k_key_enter); // its row comes first
        EXPECT_EQ(g_entry_calls.size(), row.called ? 1u : 0u);
        if (row.called) {
            EXPECT_EQ(g_entry_calls[0].kind, 3u);
            EXPECT_EQ(g_entry_calls[0].name, "menu");
            EXPECT_EQ(g_entry_calls[0].lock, 0u) << "called with the bus lock free";
        }
        EXPECT_EQ(count_log("pad menu: beta-mod didn't open its menu", mark), row.logged ? 1u : 0u);
        EXPECT_FALSE(menu().is_open());
        // Brings the other mod back to life for the next row. The 70 frames are 1120 ms, longer
        // than the election interval, so the next picker again finds two menus.
        others = {0, 1};
        region->slots[1].last_seen_ms = now();
        ticks(70); // a fresh election
    }
}

TEST_F(PadMenuTest, TheHostSharesItsButtonsThroughTheBusPadWordWhileAnotherMenuCaptures) {
    publish_own(0x0022, 600);
    tick();
    // Stops one frame short of 123456, because the tick below advances the clock by a frame before
    // the mod runs. The expected word can then be written as a constant.
    host.advance_ms(123456 - now() - k_frame_ms);
    region->input_capture_until_ms = 200000;
    pad(rt::k_pad_a);
    tick();
    EXPECT_EQ(now(), 123456u);
    // The word holds the time above its low 16 bits and the buttons in them: 123456 is 0x1E240,
    // and A is 0x1000.
    EXPECT_EQ(region->pad_word, 0x1E2401000u);
    // Let go: the chord-host hold no longer raises the capture, which then ends.
    pad(0);
    region->input_capture_until_ms = 0;
    tick();
    // The time is current but the low 16 bits are zero, so readers see a fresh word with no
    // buttons down.
    EXPECT_EQ(region->pad_word, now() << 16) << "the buttons taken back once";
    // A marker the mod wouldn't write itself. If it survives a tick, the mod cleared the word once
    // and doesn't go on overwriting it.
    region->pad_word = 77;
    tick();
    EXPECT_EQ(region->pad_word, 77u) << "and then left alone";

    other_mod(3, "other-host", "Other", "1"); // publishes pad_host too
    // Lets an election see the new export. A value of 1 can't take the host role away, so this mod
    // still hosts, and the mere presence of a second publisher is what stops the sharing.
    ticks(64);
    ASSERT_TRUE(state().hosts);
    // Renews the capture that led to sharing earlier in the test, so an untouched word can't be
    // put down to the capture having ended.
    region->input_capture_until_ms = now() + 1000;
    tick();
    EXPECT_EQ(region->pad_word, 77u) << "not while another mod publishes pad_host";
}

} // namespace
