// The pad menu's election over export lists as other mods may publish them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quarn/ui/pad_menu_election.hpp"

namespace {

using namespace quarn;
using rt::BusExportInfo;

// The braces fill BusExportInfo by position: slot, owner name, export name, text, alive, kind. A
// change to the order of its fields has to be followed in these helpers.
BusExportInfo menu(std::uint32_t slot, std::string owner, std::string label, bool alive = true) {
    return {slot, std::move(owner), "menu", std::move(label), alive, rt::k_export_menu};
}
// The kind is written as a plain 4 so that renumbering k_export_pad_host, which other libraries on
// the bus rely on, makes these tests fail.
BusExportInfo pad_host(std::uint32_t slot, std::string text, bool alive = true) {
    return {slot, "mod" + std::to_string(slot), "pad_host", std::move(text), alive, 4};
}
BusExportInfo pad_chord(std::uint32_t slot, std::string text) {
    return {slot, "mod" + std::to_string(slot), "pad_chord", std::move(text), true, 4};
}

TEST(PadMenuElection, MenusAreTheLiveExportsOfKindThree) {
    // Three entries must drop out: slot 1's owner is gone, the pad_host has kind 4 and slot 2's
    // export has kind 5. The two that remain keep their list order.
    const std::vector<BusExportInfo> exports = {menu(0, "first", "First"),
                                                menu(1, "gone", "Gone", false),
                                                pad_host(0, "4"),
                                                {2, "third", "open", "Third", true, 5},
                                                menu(3, "last", "Last")};
    const std::vector<PadMenuEntry> entries = menu_exports(exports);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (PadMenuEntry{0, "first", "menu", "First"}));
    EXPECT_EQ(entries[1], (PadMenuEntry{3, "last", "menu", "Last"}));
}

TEST(PadMenuElection, PadHostVersionReadsAStrictUnsignedDecimal) {
    struct Row {
        std::vector<std::string> texts; // the owner's pad_host exports, in bus order
        std::uint32_t version;
    };
    // Outer blanks and one plus sign are accepted, but a number is never read from just the start
    // of a text: "4 5" and "0x10" give 0, not 4 or 0. One past the 32-bit maximum gives 0 as a
    // refusal, not by wrapping.
    const Row rows[] = {
        {{"4"}, 4},
        {{" +5\t"}, 5},
        {{"4294967295"}, 4294967295u},
        {{"4294967296"}, 0},
        {{"-1"}, 0},
        {{"0x10"}, 0},
        {{"1_0"}, 0},
        {{"+"}, 0},
        {{"++4"}, 0},
        {{""}, 0},
        {{"4 5"}, 0},
        {{"seven", "7"}, 7}, // the first export that reads
        {{}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.texts.empty() ? std::string("none") : row.texts[0]);
        // This 9 stands before the owner's own exports and a dead 8 is added after them, so a
        // lookup that ignored the slot or the liveness would show up, even in the row without
        // texts, which must give 0.
        std::vector<BusExportInfo> exports = {pad_host(1, "9")}; // another owner's
        for (const std::string& text : row.texts) {
            exports.push_back(pad_host(0, text));
        }
        exports.push_back(pad_host(0, "8", false)); // not alive
        EXPECT_EQ(pad_host_version(exports, 0), row.version);
    }
}

TEST(PadMenuElection, TheFirstMenuOfTheHighestVersionHosts) {
    struct Row {
        const char* name;
        std::vector<BusExportInfo> exports;
        std::optional<std::uint32_t> host;
    };
    // In the tie, slot 2's menu comes first and hosts, although slot 1 has the lower number and
    // its pad_host is listed earlier: menu order decides. Slot 4's 9 is worth nothing without a
    // menu, so slot 1 hosts there with version 0.
    const Row rows[] = {
        {"4 against 5",
         {menu(0, "a", "A"), pad_host(0, "4"), menu(1, "b", "B"), pad_host(1, "5")},
         1},
        {"5 against 4",
         {menu(0, "a", "A"), pad_host(0, "5"), menu(1, "b", "B"), pad_host(1, "4")},
         0},
        {"equal: the first on the bus",
         {menu(2, "b", "B"), pad_host(1, "4"), menu(1, "a", "A"), pad_host(2, "4")},
         2},
        {"an older mod without pad_host", {menu(3, "old", "Old"), menu(1, "a", "A")}, 3},
        {"a pad_host without a menu hosts nothing", {pad_host(4, "9"), menu(1, "a", "A")}, 1},
        {"no menus", {pad_host(0, "4")}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<PadMenuEntry> host = choose_pad_menu_host(row.exports);
        // Has to stop the test on a mismatch, since the comparison below dereferences row.host
        // whenever a host was found.
        ASSERT_EQ(host.has_value(), row.host.has_value());
        if (host) {
            EXPECT_EQ(host->owner_slot, *row.host);
        }
    }
}

TEST(PadMenuElection, OtherPadHostsAreLiveOnesOfOtherMods) {
    const std::vector<BusExportInfo> exports = {pad_host(0, "4"), pad_host(1, "4", false)};
    // Slot 0 finds its own export and a dead one, so there is no other host. Slot 2 publishes
    // nothing itself, yet slot 0's live export counts as another's.
    EXPECT_FALSE(other_pad_host(exports, 0));
    EXPECT_TRUE(other_pad_host(exports, 2));
}

TEST(PadMenuElection, ThePadChordTextGivesChordAndHold) {
    struct Row {
        const char* text;
        PadChord chord;
    };
    // The two halves fail separately: "A + LT;600" falls back to 0x00C0 but keeps its 600 ms,
    // while "X + Y;soon" keeps 0xC000 with a hold of 0. In "X + Y;1;2" the hold text is "1;2",
    // which isn't a decimal.
    const Row rows[] = {
        {"View + DPadDown;600", {0x0022, 600}},
        {"L3 + R3;600", {0x00C0, 600}},
        {"a+b; 450 ", {0x3000, 450}},
        {"A + LT;600", {0x00C0, 600}}, // a trigger: no chord
        {"A;600", {0x00C0, 600}},      // one button: no chord
        {"X + Y;soon", {0xC000, 0}},
        {"X + Y;-5", {0xC000, 0}},
        {"X + Y", {0xC000, 0}},
        {";", {0x00C0, 0}},
        {"X + Y;1;2", {0xC000, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_pad_chord(row.text), row.chord);
    }
    const std::vector<BusExportInfo> exports = {pad_chord(1, "A + B;100"), pad_chord(0, "X+Y;700"),
                                                pad_chord(0, "A+B;1")};
    EXPECT_EQ(host_pad_chord(exports, 0), (PadChord{0xC000, 700})) << "the owner's first";
    EXPECT_EQ(host_pad_chord(exports, 5), (PadChord{0x00C0, 0})) << "an owner without one";
}

TEST(PadMenuElection, UnsignedDecimalStopsAtItsLimit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Before the last digit the value is 1844674407370955161, exactly (max - 5) / 10, so 5 still
    // fits. For 6 the quotient is one lower and the digit is refused.
    EXPECT_EQ(read_unsigned_decimal("18446744073709551615", max), max);
    EXPECT_EQ(read_unsigned_decimal("18446744073709551616", max), std::nullopt);
    EXPECT_EQ(read_unsigned_decimal("256", 255), std::nullopt);
    // Leading zeros add nothing to the value, so the limit applies to the number and not to its
    // length.
    EXPECT_EQ(read_unsigned_decimal("0255", 255), 255u);
}

} // namespace
