#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/soldiers_upkeep_test_support.hpp"

namespace sembla {
namespace {

class UpkeepRestore : public testing::UpkeepTest {
protected:
    UpkeepRestore() {
        soldiers.npc_borrow_mid = true;
        soldiers.npc_hold_hd = true;
        held = parts.add_drawable(2, 0);
        const std::uint32_t ids[2] = {13, quarn::sim::k_sim_no_asset};
        parts.add_asset_records(npc_object.render_data[0], ids);
        parts.load_asset(13, held);
        soldiers.palette_records.push_back({{1, 2, 3, 4}, npc_high, {7, 8, 9, 10}});
        maps = parts.add_palette_maps(npc_object.render_data[0], {{1, 2, 3, 4}, {5, 6}});
    }
    void dress_up() {
        for (int i = 0; i < 3; ++i) {
            cycle();
        }
        ASSERT_FALSE(soldiers.lenders.empty());
        ASSERT_FALSE(soldiers.palette_copies.empty());
        ASSERT_FALSE(soldiers.shader_index_patches.empty());
        ASSERT_FALSE(soldiers.hd_holds.empty());
        ASSERT_FALSE(soldiers.word_restores.empty());
        ASSERT_EQ(soldiers.held_assets.size(), 1u);
        ASSERT_GT(per_draw_tables().substitutions.count.load(), 0u);
    }
    void restore() { soldiers.restore_all(quarn::Ctx{&services, 0}); }

    std::uint64_t held = 0;
    std::vector<std::uint64_t> maps;
};

TEST_F(UpkeepRestore, RestoreLeavesDrawablesByteIdentical) {
    const auto before = fixture.snapshot();
    dress_up();
    ASSERT_FALSE(quarn::sim::SimDrawables::diff(before, fixture.snapshot()).empty());
    seen.clear();
    restore();
    const auto runs = quarn::sim::SimDrawables::diff(before, fixture.snapshot());
    EXPECT_TRUE(runs.empty()) << quarn::sim::SimDrawables::describe(runs);
    ASSERT_FALSE(seen.empty());
    for (const testing::SeenWrite& w : seen) {
        EXPECT_EQ(w.tables, 0u) << std::hex << "tables still counted at the write of " << w.address;
        EXPECT_EQ(w.releases, 0u) << std::hex << "asset let go before " << w.address
                                  << " went back";
    }
    EXPECT_EQ(parts.releases(), (std::vector<quarn::sim::SimPedParts::AssetCall>{
                                    {quarn::sim::k_sim_store_id, 13, 2}}));
    EXPECT_TRUE(soldiers.lenders.empty());
    EXPECT_TRUE(soldiers.offset_word_restores.empty());
    EXPECT_TRUE(soldiers.hd_holds.empty());
    EXPECT_TRUE(soldiers.palette_copies.empty());
    EXPECT_TRUE(soldiers.held_assets.empty());
    EXPECT_FALSE(soldiers.lender_overrides.empty()) << "kept for a later restore";
    EXPECT_FALSE(soldiers.player_install);

    seen.clear();
    const auto after = fixture.snapshot();
    restore();
    EXPECT_TRUE(seen.empty()) << "a second restore writes nothing";
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(after, fixture.snapshot()).empty());
    EXPECT_EQ(parts.releases().size(), 1u);
}

TEST_F(UpkeepRestore, LeavesWordsTheGameChanged) {
    const auto before = fixture.snapshot();
    dress_up();
    // The game's own rewrites, one of each kind of record.
    const std::uint64_t entry_word = entry(1, 0) + 56; // a borrowed part entry word
    const std::uint64_t slot_word = npc_slots;         // a per-part slot
    const std::uint64_t palette_word = maps[0] + 2;    // one value of a palette copy
    const std::uint64_t index_word = parts.shader_indices_of(npc_high); // a shader index
    const std::uint64_t hold_word = entry(0, 0) + 8;                    // one word of a held entry
    put<std::uint64_t>(entry_word, 0xE1);
    put<std::uint64_t>(slot_word, 0xE2);
    put<std::uint16_t>(palette_word, 0xE3);
    put<std::uint16_t>(index_word, 0xE4);
    put<std::uint64_t>(hold_word, 0xE5);
    restore();

    EXPECT_EQ(get<std::uint64_t>(entry_word), 0xE1u);
    EXPECT_EQ(get<std::uint64_t>(slot_word), 0xE2u);
    EXPECT_EQ(get<std::uint16_t>(palette_word), 0xE3u);
    EXPECT_EQ(get<std::uint16_t>(index_word), 0xE4u);
    EXPECT_EQ(get<std::uint64_t>(hold_word), 0xE5u);
    // A palette copy and a held entry go back whole or not at all: the game has taken them.
    EXPECT_EQ(get<std::uint16_t>(maps[0]), 7u);
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 0), npc_high);
    // Everything else is back.
    std::set<std::uint64_t> changed;
    for (const std::uint64_t a : {entry_word, slot_word, hold_word}) {
        for (std::uint64_t b = 0; b < 8; ++b) {
            changed.insert(a + b);
        }
    }
    for (const std::uint64_t a : {index_word}) {
        changed.insert(a);
        changed.insert(a + 1);
    }
    for (std::uint64_t b = 0; b < 8; ++b) {
        changed.insert(maps[0] + b); // the copy left whole
    }
    for (const std::uint64_t a : {entry(0, 0) + 0, entry(0, 0) + 24, entry(0, 0) + 32}) {
        for (std::uint64_t b = 0; b < 8; ++b) {
            changed.insert(a + b); // the held entry's other words, as the hold wrote them
        }
    }
    for (const auto& run : quarn::sim::SimDrawables::diff(before, fixture.snapshot())) {
        for (std::size_t i = 0; i < run.before.size(); ++i) {
            if (run.before[i] != run.after[i]) {
                EXPECT_TRUE(changed.contains(run.address + i))
                    << std::hex << "0x" << run.address + i << " did not come back";
            }
        }
    }
}

TEST_F(UpkeepRestore, HeldEntryGoesBackOnlyWhileAllFourWordsAreAsWritten) {
    struct Row {
        const char* name;
        int changed; // the word the game set since (-1: none)
    };
    const std::uint64_t e = entry(0, 0);
    const std::uint64_t at[4] = {0, 8, 24, 32};
    const std::uint64_t written[4] = {npc_high, plain_group, npc_high, plain_group};
    const std::uint64_t saved[4] = {0xA0, 0xA8, 0xB0, 0xB8};
    const HdHoldRecord hold{e, npc_high, saved[0], saved[1], saved[2], saved[3], plain_group};
    const Row rows[] = {
        {"as written", -1}, {"+0 set", 0}, {"+8 set", 1}, {"+24 set", 2}, {"+32 set", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t expected[4];
        for (int w = 0; w < 4; ++w) {
            put<std::uint64_t>(e + at[w], w == row.changed ? 0xE0 : written[w]);
            expected[w] = row.changed < 0 ? saved[w] : (w == row.changed ? 0xE0 : written[w]);
        }
        Soldiers::put_back_hd_hold(hold); // the housekeeping's put-back
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(get<std::uint64_t>(e + at[w]), expected[w]) << "+" << at[w];
        }
    }
}

TEST_F(UpkeepRestore, NothingInstalledOnlyEmptiesTheLists) {
    soldiers.player_install.reset();
    soldiers.installed_parts.clear();
    fill_texture_map(std::vector<TextureMapEntry>{{0x1230, 0, 1, 0, 0}});
    const auto before = fixture.snapshot();
    restore();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, fixture.snapshot()).empty());
    EXPECT_EQ(per_draw_tables().texture_map.count.load(), 0u);
    EXPECT_TRUE(soldiers.part_infos.empty());
    EXPECT_TRUE(parts.releases().empty());
}

TEST_F(UpkeepRestore, ReadOnlyPartEntriesAreLeftAlone) {
    dress_up();
    const std::uint64_t page = npc_object.part_tables[0] & ~0xFFFull;
    fixture.protect(page, 0x1000, 0x02); // the game made the table read-only
    const std::uint64_t lent = get<std::uint64_t>(entry(0, 0) + 56);
    restore();
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), lent) << "no write into a read-only page";
    fixture.protect(page, 0x1000, 0x04);
}

} // namespace
} // namespace sembla
