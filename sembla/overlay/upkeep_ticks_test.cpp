// The mesh upkeep ticked with real in-place installs on the simulated drawables, borrowing on:
// the player and one NPC, whose outfit parts draw with a shader group without a diffuse texture,
// and the figure model whose textures never resolve. The NPC wears her drawables at every level
// (high-detail holds on too), or at the middle and lowest levels only, where she is dressed and
// borrows at the middle level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_mesh_test_support.hpp"
#include "quarn/install/install_settings.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/upkeep_writes.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_ped_draw.hpp"
#include "sim/game/sim_ped_parts.hpp"

using namespace sembla;

namespace {

namespace up = quarn::offsets::upkeep;

constexpr std::uint64_t k_civilian = 0x00C1F11A00000001;
constexpr std::int32_t k_unresolved_dictionary = 4242;
constexpr std::uint32_t k_held_asset = 13;

// Builds the whole scene in its constructor, so a test body starts from a world that is ready to
// tick. `middle_level` picks between the two outfits, and the restore check is shared by both
// tests.
class UpkeepTicks : public quarn::testing::DrawablesTest {
protected:
    explicit UpkeepTicks(bool middle_level = false) {
        // The install settings, the debug switch and the per-draw tables are global, so they are
        // reset here and again in the destructor to keep one test's state out of the next.
        quarn::set_install_settings({});
        quarn::rt::set_debug_enabled(true);
        clear_per_draw_tables();
        models.add(k_civilian, 6);
        put<std::uint64_t>(r().draw_object + 8, r().drawables[0]);
        world.set_player(wearer);
        npc = world.spawn_ped({0, 0, 0});
        npc_records = fixture.add_wearer(
            npc.address, {.high_level = !middle_level, .plain_group = middle_level});
        put<std::uint64_t>(npc_records.draw_object + 8, npc_records.drawables[0]);
        world.set_model_info(npc, models.info_of(k_civilian));
        const quarn::sim::SimPosition at{up::k_base_x + 10, up::k_base_y, up::k_base_z};
        world.place(wearer.address, at, 0);
        world.place(npc.address, {at.x + 3, at.y, at.z}, 0);

        // The NPC's parts draw without a diffuse texture, so they borrow the player's.
        const std::uint64_t plain = parts.add_shader_group(std::vector{r().shaders[0].shader});
        // Skipped for the middle-level outfit, which asked `add_wearer` for the plain group
        // instead. Part entries are 96 bytes apart with the high level's group at +56, so part 2
        // has its word at 96 * 2 + 56 = 248.
        for (std::size_t t = 0; t < 2 && !middle_level; ++t) {
            const std::uint32_t count = get<std::uint32_t>(npc_records.render_data[t] + 0x1C);
            for (std::uint32_t p = 0; p < count; ++p) {
                put<std::uint64_t>(npc_records.component_tables[t] + 96 * p + 56, plain);
            }
        }
        // The player's and the NPC's slot words share no value, so a word copied from one table to
        // the other can be told apart from one that was left alone.
        const std::uint64_t player_slots[3] = {0x51A0, 0x51A8, 0x51B0};
        parts.add_slot_table(r().render_data[0], player_slots);
        const std::uint64_t npc_slots[3] = {0x7700, 0x7708, 0x7710};
        parts.add_slot_table(npc_records.render_data[0], npc_slots);
        // All three records name the same asset, and the first test expects a single release once
        // everything is restored.
        const std::uint32_t ids[3] = {k_held_asset, k_held_asset, k_held_asset};
        parts.add_asset_records(npc_records.render_data[0], ids);
        parts.load_asset(k_held_asset, parts.add_drawable(2, 0));
        parts.add_palette_maps(npc_records.render_data[0], {{1, 2, 3, 4}});

        NpcModelLevels figure;
        figure.name = "figure.glb";
        figure.levels.push_back({quarn::testing::figure_mesh(r().skeleton), std::nullopt});
        TextureSet set;
        set.diffuse = {1, k_unresolved_dictionary};
        set.normal = {TextureEntryState::Absent, {}};
        figure.texture_sets.push_back(set);
        soldiers.models.push_back(std::move(figure));
        soldiers.player_mesh_name = "figure.glb";
        // Index 0 is the figure pushed just above, the only model in the list.
        soldiers.player_model_index = 0;
        soldiers.npc_borrow_mid = true;
        // Holding the high level goes with the outfit that has one; the middle-level outfit runs
        // with the hold off.
        soldiers.npc_hold_hd = !middle_level;
        ctx = {&services, 0};
        // The observer keeps a raw pointer to this fixture, so the destructor has to remove it.
        set_upkeep_write_observer(&UpkeepTicks::observe, this);
    }
    ~UpkeepTicks() override {
        set_upkeep_write_observer(nullptr, nullptr);
        clear_per_draw_tables();
        quarn::set_install_settings({});
        quarn::rt::set_debug_enabled(false);
    }
    // Runs before the bytes of each upkeep write land, and adds one element to each vector, so
    // index i in both means the same write.
    static void observe(void* owner, std::uint64_t, std::size_t) {
        auto* self = static_cast<UpkeepTicks*>(owner);
        const PerDrawTables& t = per_draw_tables();
        // The sum is only ever compared with zero: a published entry in one of the three tables,
        // or a lender's draw object, is enough to make it non-zero.
        self->counts_at_writes.push_back(t.texture_map.count.load() + t.substitutions.count.load() +
                                         t.redirects.count.load() + t.lender.draw_object.load());
        self->releases_at_writes.push_back(self->parts.releases().size());
    }
    // Tests `done` before each tick and gives up silently at the limit, so a caller must assert
    // the condition afterwards. The palette record is offered after every tick because the NPC's
    // install may appear on any of them.
    void tick_until(const std::function<bool()>& done, int limit = 800) {
        for (int i = 0; i < limit && !done(); ++i) {
            soldiers.tick(ctx);
            give_palette_record();
        }
    }
    // The figure brings no palette of its own: its NPC part gets one by hand, as an install of
    // a model with one would (the NPC's render data holds a game copy of the old palette).
    void give_palette_record() {
        // Adds at most one record while the list is empty, and waits until an NPC install exists.
        if (!soldiers.palette_records.empty() || soldiers.npc_installs.empty()) {
            return;
        }
        for (const InstalledPart& p : soldiers.installed_parts) {
            // Installed parts cover the player as well, so only a part whose drawable is among the
            // NPC's own qualifies.
            if (std::find(npc_records.drawables.begin(), npc_records.drawables.end(), p.drawable) !=
                npc_records.drawables.end()) {
                // The new palette has four values, as many as the map {1, 2, 3, 4} given to her
                // render data in the constructor.
                soldiers.palette_records.push_back({{1, 2, 3}, p.drawable, {7, 8, 9, 10}});
                return;
            }
        }
    }
    // True only when every kind of change is in place at the same time. A kind left out here could
    // be missing from the run, and the byte comparison after the restore would then prove nothing
    // about it.
    bool borrowing() const {
        return soldiers.player_install && !soldiers.npc_installs.empty() &&
               !soldiers.lenders.empty() && !soldiers.shader_index_patches.empty() &&
               !soldiers.hd_holds.empty() && !soldiers.word_restores.empty() &&
               !soldiers.held_assets.empty() && !soldiers.palette_copies.empty();
    }

    quarn::sim::SimModels models{game};
    quarn::sim::SimPedParts parts{fixture};
    quarn::sim::SimPedDraw draw{game};
    quarn::sim::SimEntity npc;
    quarn::sim::SimDrawableRecords npc_records;
    quarn::ServicesCell services;
    quarn::Ctx ctx{};
    Soldiers soldiers;
    // Filled by `observe`, one element per write, and cleared before each restore that is checked.
    std::vector<std::uint64_t> counts_at_writes;
    std::vector<std::size_t> releases_at_writes;

    // Restores everything: the drawables are as at `start`, and at every word the restore
    // writes the per-draw tables are already empty and no held asset has been released.
    void restore_and_expect_start(const quarn::sim::SimDrawables::Snapshot& start) {
        // Drops what the installing ticks recorded, so that only the restore's own writes are
        // judged.
        counts_at_writes.clear();
        releases_at_writes.clear();
        soldiers.restore_all(ctx);
        const auto runs = quarn::sim::SimDrawables::diff(start, fixture.snapshot());
        EXPECT_TRUE(runs.empty()) << quarn::sim::SimDrawables::describe(runs);
        // Without this a restore that wrote nothing would pass the loop below without a single
        // check.
        ASSERT_FALSE(counts_at_writes.empty());
        for (std::size_t i = 0; i < counts_at_writes.size(); ++i) {
            EXPECT_EQ(counts_at_writes[i], 0u) << "write " << i;
            EXPECT_EQ(releases_at_writes[i], 0u) << "write " << i;
        }
    }
};

// Runs until every kind of change is in place, then checks that one restore brings back the
// starting bytes and a second one does nothing.
TEST_F(UpkeepTicks, BorrowingAndHoldsComeOffByteIdentical) {
    // Taken after the constructor's own edits and before the first tick, so the comparison covers
    // the upkeep's changes alone.
    const auto start = fixture.snapshot();
    tick_until([&] { return borrowing(); });
    ASSERT_TRUE(borrowing());
    EXPECT_GT(per_draw_tables().substitutions.count.load(), 0u) << "published";
    EXPECT_EQ(per_draw_tables().lender.draw_object.load(), r().draw_object);
    // Shows that the drawables really changed, so the clean comparison after the restore means
    // something.
    EXPECT_FALSE(quarn::sim::SimDrawables::diff(start, fixture.snapshot()).empty());
    const auto lines = log_texts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("sembla: hd part ") && l.find("-> borrowed ") != std::string::npos;
    })) << "the borrowing line";

    restore_and_expect_start(start);
    // No release had been counted at any restore write, so this one came after the last of them.
    EXPECT_EQ(parts.releases().size(), 1u);

    counts_at_writes.clear();
    const auto after = fixture.snapshot();
    soldiers.restore_all(ctx);
    EXPECT_TRUE(counts_at_writes.empty()) << "a second restore writes nothing";
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(after, fixture.snapshot()).empty());
}

} // namespace

namespace {

// The same scene with `middle_level` true: no high level, a plain group from the start, and no
// high-detail hold.
class MiddleLevelTicks : public UpkeepTicks {
protected:
    MiddleLevelTicks() : UpkeepTicks(true) {}
};

TEST_F(MiddleLevelTicks, MiddlePartBorrowsAndComesOffByteIdentical) {
    const auto start = fixture.snapshot();
    // Waits for a lender only, since `borrowing()` also asks for high-detail holds and these are
    // switched off here.
    tick_until([&] { return !soldiers.lenders.empty(); });
    ASSERT_EQ(soldiers.npc_installs.size(), 1u);
    const std::vector<std::uint64_t>& key = soldiers.npc_installs.front().key;
    ASSERT_GE(key.size(), 2u);
    // 24 is the byte offset of the middle level's drawable within a part entry.
    EXPECT_EQ(key[key.size() - 2], 24u) << "dressed at the middle level";
    ASSERT_EQ(soldiers.lenders.size(), 1u);
    const std::uint64_t lender = soldiers.lenders.front().shader_group;
    EXPECT_EQ(lender, r().shader_groups[0]) << "the player's installed part's group";
    const auto lines = log_texts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("sembla: mid part ") && l.find("-> borrowed ") != std::string::npos;
    })) << "the borrowing line";

    // Her part entries draw the middle and (holding the same drawable) lowest levels with the
    // lender; her part's slot takes the player's lender part's word.
    const std::uint64_t entry = npc_records.component_tables[0];
    // Within the entry, +0x20 is the middle level's group, +0x08 the lowest level's and +0x38 the
    // high level's.
    EXPECT_EQ(get<std::uint64_t>(entry + 0x20), lender);
    EXPECT_EQ(get<std::uint64_t>(entry + 0x08), lender);
    EXPECT_EQ(get<std::uint64_t>(entry + 0x38), 0u) << "no high level appears";
    const std::uint64_t player_slots = get<std::uint64_t>(r().render_data[0] + 0x10);
    const std::uint64_t npc_slots = get<std::uint64_t>(npc_records.render_data[0] + 0x10);
    // Slots are 16 bytes apart, so part 2 would be compared at +32 in both tables.
    EXPECT_EQ(get<std::uint64_t>(npc_slots + 16 * *soldiers.lender_part),
              get<std::uint64_t>(player_slots + 16 * *soldiers.lender_part));
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 1u);
    EXPECT_EQ(per_draw_tables().redirects.count.load(), 1u);

    restore_and_expect_start(start);
}

} // namespace
