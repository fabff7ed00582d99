// The cheats and the outfit inspection of the settings file on the simulated world: the wanted
// level with its game calls and never-wanted patches, unstick, and the outfit items listed,
// taken off by index range and restored through the outfit-restore job.
#include <gtest/gtest.h>

#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "sembla/debug_cheats.hpp"
#include "sembla/debug_outfits.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sim/game/sim_commands.hpp"
#if !defined(_WIN32)
#include "quarn-rt/patch.hpp"
#include "quarn-rt/sim_win32_test_support.hpp"
#endif

using namespace sembla;
using quarn::sim::GameCall;

namespace {

// These offsets are written out instead of taken from the library's constants, so a change there
// shows up as a failing test.
constexpr std::uint64_t k_fn_reset = 0x582F080;
constexpr std::uint64_t k_fn_set_level = 0x2367480;
constexpr std::uint64_t k_fn_player_record = 0xD01E10;
constexpr std::uint64_t k_cmd_take_off = 0x3E8F1D0;
constexpr std::uint64_t k_player_global = 0xAB56E38;

// Four items at indices 0 to 3, each with its own pair of values, so a wrong index or a mixed-up
// pair is visible in the results.
const std::vector<quarn::sim::SimItem> k_four_items = {
    {0x11, 0xC1}, {0x22, 0xC2}, {0x33, 0xC3}, {0x44, 0xC4}};

class DebugActions : public sembla::testing::ModWorldTest {
protected:
    // The debug switch is global to the process, so it is turned off after each test; otherwise
    // later tests would find debug lines in their logs.
    ~DebugActions() override { quarn::rt::set_debug_enabled(false); }
    std::uint64_t player() const { return world.player().address; }
    // A player record whose flag byte holds `flags`, answered for the player's game index.
    std::uint64_t player_record(std::uint8_t flags) {
        // The record's address becomes the answer of the simulated record function, so the code
        // under test reads and writes this very memory. The flag byte sits at 0x14.
        auto* record = static_cast<std::uint8_t*>(game.game_alloc(0x40));
        record[0x14] = flags;
        game.set_result(k_fn_player_record, reinterpret_cast<std::uint64_t>(record));
        return reinterpret_cast<std::uint64_t>(record);
    }
};

TEST_F(DebugActions, WantedNineSetsLevelFiveAfterTheResetAndTheRecordBit) {
    quarn::rt::set_debug_enabled(true);
    const std::uint64_t record = player_record(0xFF);
    // The null API makes all three patches fail, which shows that the level is still set after
    // those failures.
    run_wanted(9, nullptr);
    const std::vector<GameCall> resets = game.calls_to(k_fn_reset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(resets[0].args[0]), 6u);
    const std::vector<GameCall> sets = game.calls_to(k_fn_set_level);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].args[0], player());
    // The requested 9 is limited to the top level, 5.
    EXPECT_EQ(static_cast<std::uint32_t>(sets[0].args[1]), 5u);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(sets[0].args[i]), 1u) << i;
    }
    // 0xFF without bit 5 (0x20) is 0xDF, so the other seven flags must have been kept.
    EXPECT_EQ(*reinterpret_cast<const std::uint8_t*>(record + 0x14), 0xDF) << "bit 5 cleared";
    const std::vector<std::string> log = log_texts();
    // The last line reports the level and is checked separately; what comes before it must be
    // exactly the three patch failures, in table order.
    const std::vector<std::string> patches(log.begin(), log.end() - 1);
    EXPECT_EQ(patches, (std::vector<std::string>{
                           "never_wanted patch (max points) failed: host Win32 APIs unavailable",
                           "never_wanted patch (max level) failed: host Win32 APIs unavailable",
                           "never_wanted patch (ignore crimes) failed: host Win32 APIs "
                           "unavailable"}));
    // The log gives the number asked for, 9, not the 5 that was set.
    EXPECT_EQ(log.back(), "sembla: wanted level 9");

    // A number below the limit goes through unchanged.
    run_wanted(3, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(game.calls_to(k_fn_set_level).back().args[1]), 3u);
}

TEST_F(DebugActions, CheatsDoNothingWithoutAPlayer) {
    // With this global at zero no player is found, and both cheats return at once. The empty log
    // also shows that the patches were not tried, as their failure with a null API would have been
    // logged.
    game.write<std::uint64_t>(k_player_global, 0);
    run_wanted(2, nullptr);
    run_unstick();
    EXPECT_TRUE(game.calls_to(k_fn_reset).empty());
    EXPECT_TRUE(game.calls_to(k_fn_set_level).empty());
    EXPECT_TRUE(game.calls_to(0x44BD540).empty());
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(DebugActions, UnstickFreesThePlayerAndLiftsItOneMetre) {
    // Taken before the call, so that the lift can be measured against it. Only the height may
    // differ afterwards.
    const quarn::Vec3 before = *quarn::ped_position(player(), world.player().generation);
    run_unstick();
    EXPECT_EQ(game.calls_to(0x44BD540).size(), 1u);
    const quarn::Vec3 after = *quarn::ped_position(player(), world.player().generation);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_FLOAT_EQ(after.z, before.z + 1.0f);
}

#if !defined(_WIN32)
// Each never-wanted patch in one of its three states: taken back, already taken back, other
// bytes (or none mapped): the failures are logged, the others and the level still go ahead.
TEST_F(DebugActions, NeverWantedPatchesAreTakenBackWhereTheirBytesAre) {
    quarn::test::SimWin32 sim{game};
    quarn::rt::Win32Api api{};
    ASSERT_TRUE(quarn::rt::resolve_win32_api(api));
    const std::span<const NeverWantedPatch> patches = never_wanted_patches();
    ASSERT_EQ(patches.size(), 3u);
    // The first site gets the patched bytes and so can be taken back. The second gets bytes that
    // are neither form, and the third is left unmapped, which gives one success and two different
    // failures in a single run.
    game.write_code(patches[0].site, patches[0].patched);
    const std::uint8_t other[] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83};
    game.write_code(patches[1].site, other);
    ASSERT_FALSE(quarn::is_readable(game.address(patches[2].site), 2)) << "not in this image";
    run_wanted(4, &api);

    std::vector<std::uint8_t> now(8);
    game.peek(game.address(patches[0].site), now.data(), 8);
    // The first site must hold the game's own bytes again, while the second must be exactly as it
    // was written above.
    EXPECT_EQ(now, (std::vector<std::uint8_t>{0x8B, 0x05, 0x42, 0x12, 0x67, 0x09, 0xC3, 0xCC}));
    game.peek(game.address(patches[1].site), now.data(), 8);
    EXPECT_EQ(now, std::vector<std::uint8_t>(std::begin(other), std::end(other)));
    // The successful patch logs nothing. The level line is missing too, because it is a debug line
    // and the switch is off in this test.
    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{
                  "never_wanted patch (max level) failed: patch_bytes at 0xe6b1b0 mismatch: "
                  "expected [31, c0, 90, 90, 90, 90, c3, cc], found [48, 89, 5c, 24, 08, 57, "
                  "48, 83]",
                  "never_wanted patch (ignore crimes) failed: patch_bytes at 0xea540: target "
                  "not readable"}));
    EXPECT_EQ(game.calls_to(k_fn_set_level).size(), 1u);

    // Counting the protection changes shows whether the second run wrote anything: the first site
    // already holds the game's bytes, and the other two are refused as before.
    const std::size_t protects = sim.state().protects.size();
    run_wanted(4, &api);
    EXPECT_EQ(sim.state().protects.size(), protects) << "already taken back: nothing written";
}
#endif

TEST_F(DebugActions, ItemRangesReadAsDecimalIndices) {
    struct Row {
        const char* text;
        std::optional<ItemRange> range;
    };
    // A single number stands for a range of one item. Reversed or open ranges, signs, spaces and
    // extra parts are refused, and so is 4294967296, which is one more than 32 bits can hold.
    const Row rows[] = {
        {"3", ItemRange{3, 3}}, {"2-5", ItemRange{2, 5}}, {"0-0", ItemRange{0, 0}},
        {"5-2", std::nullopt},  {"", std::nullopt},       {"-3", std::nullopt},
        {"2-", std::nullopt},   {"+2", std::nullopt},     {"2 - 5", std::nullopt},
        {"x", std::nullopt},    {"1-2-3", std::nullopt},  {"4294967296", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<ItemRange> got = parse_item_range(row.text);
        // This has to stop the test on a mismatch, because the expected range is dereferenced
        // below whenever a range was read.
        ASSERT_EQ(got.has_value(), row.range.has_value());
        if (got) {
            EXPECT_EQ(got->first, row.range->first);
            EXPECT_EQ(got->last, row.range->last);
        }
    }
}

TEST_F(DebugActions, StripTakesOffTheItemsOfTheRangeThePlayerWears) {
    quarn::rt::set_debug_enabled(true);
    world.outfits().set_worn(player(), k_four_items);
    // The slot count at the start is the base for the later checks that temporary outfits are
    // released.
    const std::uint32_t used = world.outfits().used_slots();
    quarn::sim::SimCommandRecorder take_off(game, k_cmd_take_off);
    RememberedOutfit remembered;
    // Of the indices 2 to 5 only 2 and 3 exist among four items, so 0x33 and 0x44 come off and the
    // rest of the range is ignored.
    run_strip_item(remembered, "2-5");
    ASSERT_EQ(take_off.count(), 2u);
    EXPECT_EQ(take_off.calls()[0].back(), 0x33u);
    EXPECT_EQ(take_off.calls()[1].back(), 0x44u);
    EXPECT_EQ(count_log("sembla: took off item "), 2u);
    ASSERT_TRUE(remembered.present);
    // The remembered outfit holds all four items, so it was captured before any were taken off.
    EXPECT_EQ(world.outfits().items(remembered.outfit), k_four_items);
    EXPECT_EQ(world.outfits().used_slots(), used + 1) << "only the remembered outfit stays";

    const std::uint32_t kept = remembered.outfit;
    // A later strip keeps the outfit already remembered, so a restore goes back to the clothes
    // worn before the first strip.
    run_strip_item(remembered, "7");
    EXPECT_EQ(take_off.count(), 2u) << "past the last item: nothing";
    EXPECT_EQ(remembered.outfit, kept) << "remembered once";
    run_strip_item(remembered, "bad");
    EXPECT_EQ(take_off.count(), 2u);
    release_remembered_outfit(remembered);
    EXPECT_FALSE(remembered.present);
    EXPECT_EQ(world.outfits().used_slots(), used);
}

TEST_F(DebugActions, RestoreDressesTheRememberedClothesThroughTheRestoreJob) {
    quarn::rt::set_debug_enabled(true);
    const std::uint32_t used = world.outfits().used_slots();
    LiveOutfitJobs live;
    RememberedOutfit remembered;
    // With nothing remembered yet the call succeeds without starting a job or writing a log line.
    EXPECT_TRUE(run_restore_outfit(remembered, ctx(), live));
    EXPECT_EQ(world.outfits().used_slots(), used) << "before any strip: nothing";
    EXPECT_EQ(live.size(), 0u);
    EXPECT_TRUE(log_texts().empty());

    world.outfits().set_worn(player(), k_four_items);
    // The strip is here to fill the remembered outfit, without which the next restore would have
    // nothing to do.
    run_strip_item(remembered, "0");
    const auto started = run_restore_outfit(remembered, ctx(), live);
    ASSERT_TRUE(started);
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(log_texts().back(), "sembla: restoring outfit: Ok(())");
    EXPECT_EQ(world.outfits().used_slots(), used + 3) << "remembered, and the chain's two";

    // An empty remembered outfit is refused without a slot taken.
    world.outfits().set_items(remembered.outfit, {});
    // The first job is still live at this point, so the refusal must come from the empty outfit
    // alone.
    const auto empty = run_restore_outfit(remembered, ctx(), live);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), quarn::FrameworkError::invalid_argument("the outfit is empty"));
    EXPECT_EQ(log_texts().back(), "sembla: restoring outfit: Err(InvalidArgument(the outfit is "
                                  "empty))");
    // Cancelling gives back the two slots of the job's chain and releasing gives back the
    // remembered one, which brings the count down from three extra slots to none.
    cancel_live_outfit_jobs(live);
    release_remembered_outfit(remembered);
    EXPECT_EQ(world.outfits().used_slots(), used);
}

TEST_F(DebugActions, ListItemsLogsTheWornItemsAndKeepsNoSlot) {
    world.outfits().set_worn(player(), k_four_items);
    const std::uint32_t used = world.outfits().used_slots();
    // The switch is still off, so the first call must leave the log empty.
    run_list_items();
    EXPECT_TRUE(log_texts().empty()) << "a debug line";
    quarn::rt::set_debug_enabled(true);
    run_list_items();
    // Each item is written as its two values in eight hex digits joined by a colon, with commas
    // between items, in worn order.
    EXPECT_EQ(log_texts(), (std::vector<std::string>{
                               "sembla: outfit items 0x00000011:0x000000C1,0x00000022:0x000000C2,"
                               "0x00000033:0x000000C3,0x00000044:0x000000C4"}));
    // Listing needs an outfit only for the read, so after two calls no slot may remain taken.
    EXPECT_EQ(world.outfits().used_slots(), used);
}

} // namespace
