/*
 * Runs the dressed-NPC pass on simulated peds, textures and draw lists, and checks what it leaves
 * in `soldiers`, the per-draw tables and game memory. Most tests change palettes, draw lists or
 * assets, call `cycle()`, and often call it again to show that recorded work is not repeated.
 * State carries over between cycles, so a test that wants fresh entries has to clear them itself.
 * The palette key and the red texture are checked without a cycle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sembla/overlay/soldiers_dressed.hpp"
#include "sembla/overlay/soldiers_upkeep_test_support.hpp"
#include "sim/game/sim_textures.hpp"

namespace sembla {
namespace {

using testing::UpkeepTest;

TEST(DressedNpcKeys, PaletteStateKeyRotatesPerWordThenOnce) {
    const std::uint64_t one_two[2] = {1, 2};
    // From 0, word 1 gives 1; that turns left by 7 to 0x80 and XOR 2 makes 0x82; the final turn by
    // 17 gives 0x1040000. In the other order the value before the last turn is 0x101.
    EXPECT_EQ(palette_state_key(one_two), 0x1040000u);
    const std::uint64_t two_one[2] = {2, 1};
    EXPECT_NE(palette_state_key(two_one), palette_state_key(one_two)) << "order counts";
    EXPECT_EQ(palette_state_key({}), 0u);
    // Bit 63 turned left by 17 comes round to bit 16, which is 0x10000; a shift would lose it and
    // give 0.
    const std::uint64_t high[1] = {0x8000000000000000};
    EXPECT_EQ(palette_state_key(high), 0x10000u) << "rotated, not shifted";
}

// The red texture itself, made on the simulated texture store.
class DebugRedTexture : public quarn::testing::GameTest {
protected:
    quarn::sim::SimTextureStore store{game};
    quarn::ServicesCell services;
    Soldiers soldiers;
};

TEST_F(DebugRedTexture, MadeOnceAsOpaqueRedAndRetriedAfterAFailure) {
    store.fail_next(1);
    debug_red_diffuse(soldiers, services);
    EXPECT_FALSE(soldiers.debug_red_texture) << "a failure is not kept";
    // The failed attempt still shows up in `registrations()`, so the good one below has index 1
    // and the total becomes 2.
    ASSERT_EQ(store.registrations().size(), 1u);

    debug_red_diffuse(soldiers, services);
    ASSERT_TRUE(soldiers.debug_red_texture);
    ASSERT_EQ(store.registrations().size(), 2u);
    const auto reg = store.registrations()[1];
    EXPECT_EQ(reg.name, "quarn_dbg_red");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reg.buffer);
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 16; ++i) {
        red.insert(red.end(), {0xFF, 0x00, 0x00, 0xFF});
    }
    // The 16 pixels take 64 bytes after the first 128, so the vectors match only if the registered
    // length is 192.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 128, bytes + reg.length), red);

    debug_red_diffuse(soldiers, services);
    EXPECT_EQ(store.registrations().size(), 2u) << "made once";
}

class DressedNpcs : public UpkeepTest {
protected:
    std::vector<std::uint64_t> entry_keys() const {
        std::vector<std::uint64_t> keys;
        for (const TextureMapEntry& e : soldiers.cycle_texture_entries) {
            keys.push_back(e.key);
        }
        return keys;
    }
};

TEST_F(DressedNpcs, EntriesForTheDrawnObjectsWithTheModelsTextures) {
    cycle();
    ASSERT_EQ(soldiers.cycle_texture_entries.size(), 1u);
    const TextureMapEntry& e = soldiers.cycle_texture_entries.front();
    EXPECT_EQ(e.key, plain_group) << "the drawable's own group";
    EXPECT_EQ(e.diffuse, diffuse);
    EXPECT_EQ(e.normal, normal);
    EXPECT_EQ(e.specular, specular);
    EXPECT_EQ(per_draw_tables().texture_map.count.load(), 1u);
    EXPECT_EQ(game.calls_to(quarn::sim::k_sim_fn_set_texture_param).size(), 4u)
        << "applied at once: two diffuse names, normal, specular";
    ASSERT_EQ(soldiers.hidden_parts.size(), 1u);
    EXPECT_EQ(get<std::uint8_t>(entry(0, 1) + 0x4B) & 1, 0) << "the other part hidden again";
    cycle();
    EXPECT_EQ(soldiers.hidden_parts.size(), 1u) << "one entry per draw object";
}

TEST_F(DressedNpcs, DressedAtBothLevelsIsKeptThroughItsHighParts) {
    dress_part(npc_mid);
    // The middle level gets a group of its own, different from `plain_group`, so an entry made for
    // it would show up as a second key.
    put<std::uint64_t>(npc_mid + 0x10, parts.add_shader_group(std::vector{r().shaders[0].shader}));
    cycle();
    EXPECT_EQ(entry_keys(), std::vector<std::uint64_t>{plain_group})
        << "no entry for the middle level's group";
}

TEST_F(DressedNpcs, KeyInTheDrawListAndAsOwnGroupIsEnteredOnce) {
    // Block 0 holds three items and block 1 holds one. Only the items of block 0 that draw
    // `npc_high` count, which leaves `plain_group` and 0xD0A0; `plain_group` is also the
    // drawable's own group, yet it appears once.
    const std::uint64_t list = parts.add_draw_list(npc_object.render_data[0], 2);
    parts.set_draw_item(list, 0, 0, npc_high, plain_group);
    parts.set_draw_item(list, 0, 1, npc_high, 0xD0A0);
    parts.set_draw_item(list, 0, 2, other, 0xD0B0);    // another drawable's object
    parts.set_draw_item(list, 1, 0, npc_high, 0xD0C0); // another part's block
    cycle();
    EXPECT_EQ(entry_keys(), (std::vector<std::uint64_t>{plain_group, 0xD0A0}));
    EXPECT_EQ(soldiers.draw_list_dumps, 1u);
    quarn::rt::set_debug_enabled(false);
    cycle();
    EXPECT_EQ(soldiers.draw_list_dumps, 2u) << "counted with debug off too";
}

TEST_F(DressedNpcs, DebugRedReplacesEveryDiffuseOnceRegistered) {
    soldiers.npc_debug_red = true;
    const std::uint64_t red = fixture.new_texture();
    soldiers.debug_red_texture = dictionary(red);
    // With kind 0 the dictionary is held but not used yet, so the model's own diffuse stays; the
    // switch to kind 9 below is what lets the red in.
    fixture.set_dictionary_kind(soldiers.debug_red_texture->slot, 0);
    cycle();
    ASSERT_EQ(soldiers.cycle_texture_entries.size(), 1u);
    EXPECT_EQ(soldiers.cycle_texture_entries[0].diffuse, diffuse) << "not registered yet";

    fixture.set_dictionary_kind(soldiers.debug_red_texture->slot, 9);
    // Emptied by hand so the entry checked next must come from the second cycle, after the kind
    // changed.
    soldiers.cycle_texture_entries.clear();
    cycle();
    ASSERT_EQ(soldiers.cycle_texture_entries.size(), 1u);
    EXPECT_EQ(soldiers.cycle_texture_entries[0].diffuse, red);
    EXPECT_EQ(soldiers.cycle_texture_entries[0].normal, normal);
}

TEST_F(DressedNpcs, PaletteCopyFoundForTwoPartsIsSavedAndWrittenOnce) {
    dress_part(other);
    const std::vector<std::uint16_t> old_palette = {1, 2, 3, 4};
    const std::vector<std::uint16_t> new_palette = {7, 8, 9, 10};
    // Both parts record the same old and new palette, so the one game copy that matches is found
    // twice. The second map, {5, 6}, matches neither record and must not appear among the copies.
    soldiers.palette_records.push_back({old_palette, npc_high, new_palette});
    soldiers.palette_records.push_back({old_palette, other, new_palette});
    const std::vector<std::uint64_t> maps =
        parts.add_palette_maps(npc_object.render_data[0], {{1, 2, 3, 4}, {5, 6}});
    cycle();
    ASSERT_EQ(soldiers.palette_copies.size(), 1u);
    const PaletteCopyRestore& copy = soldiers.palette_copies.front();
    EXPECT_EQ(copy.address, maps[0]);
    EXPECT_EQ(copy.saved, old_palette);
    EXPECT_EQ(copy.written, new_palette);
    // The values 7, 8, 9, 10 are 16 bits each and the first is lowest in memory, so the 64-bit
    // read shows them from right to left.
    EXPECT_EQ(get<std::uint64_t>(maps[0]), 0x000A000900080007u);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [&](const testing::SeenWrite& w) { return w.address == maps[0]; }),
              1);
    EXPECT_EQ(soldiers.palette_states.size(), 2u) << "one state per part";
    cycle();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [&](const testing::SeenWrite& w) { return w.address == maps[0]; }),
              1)
        << "the same palette state is not refreshed again";
}

TEST_F(DressedNpcs, PaletteCopyLongerThanWritableIsSkipped) {
    // A game copy of the old palette in the last 8 bytes before an untouchable page: the old
    // two values fit, the new eight would run past the page.
    soldiers.palette_records.push_back({{1, 2}, npc_high, {7, 8, 9, 10, 11, 12, 13, 14}});
    const std::uint64_t block = fixture.scratch(8);
    // The two old values sit at +2 and +4 and end at +6, inside the 8 bytes. Eight new values
    // would need 16 bytes, from +2 to +18.
    put<std::uint16_t>(block + 2, 1);
    put<std::uint16_t>(block + 4, 2);
    const std::uint64_t table = fixture.scratch(8);
    put<std::uint64_t>(table, block);
    put<std::uint64_t>(npc_object.render_data[0] + 0x90, table);
    cycle();
    EXPECT_TRUE(soldiers.palette_copies.empty());
    EXPECT_EQ(get<std::uint16_t>(block + 2), 1u);
    EXPECT_EQ(get<std::uint16_t>(block + 4), 2u);
}

TEST_F(DressedNpcs, HeldDetailLevelsAreRecordedAndKeptLoaded) {
    soldiers.npc_hold_hd = true;
    const std::uint64_t held = parts.add_drawable(2, 0);
    const std::uint32_t ids[2] = {13, quarn::sim::k_sim_no_asset};
    parts.add_asset_records(npc_object.render_data[0], ids);
    parts.load_asset(13, held);
    cycle();
    EXPECT_EQ(soldiers.held_assets, std::vector<std::uint32_t>{13});
    EXPECT_EQ(parts.keeps(), (std::vector<quarn::sim::SimPedParts::AssetCall>{
                                 {quarn::sim::k_sim_store_id, 13, 2}}));
    // The second render data's part 0 had no high level: it takes the held drawable, recorded.
    EXPECT_EQ(get<std::uint64_t>(entry(1, 0) + 48), held);
    EXPECT_EQ(get<std::uint64_t>(entry(1, 0) + 56), r().shader_groups[0]);
    const OffsetWordRestore* at48 =
        find_offset_word(soldiers.offset_word_restores, entry(1, 0), 48);
    ASSERT_NE(at48, nullptr);
    EXPECT_EQ(at48->saved, 0u);
    // Both entries are held at their high level.
    ASSERT_EQ(soldiers.hd_holds.size(), 2u);
    // Words 0 and 24 both hold the high drawable now, while the record keeps `npc_mid` as the
    // value word 0 had before.
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 0), npc_high);
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 24), npc_high);
    EXPECT_EQ(soldiers.hd_holds[0].saved_0, npc_mid);
    cycle();
    EXPECT_EQ(parts.keeps().size(), 1u) << "kept once";
    EXPECT_EQ(soldiers.hd_holds.size(), 2u);
}

TEST_F(DressedNpcs, TablesZeroedWithoutAnIntactPlayerInstall) {
    // Borrowing gives the first cycle a substitution, so the zero after the second one shows a
    // table being emptied and not one that was never filled.
    soldiers.npc_borrow_mid = true;
    cycle();
    ASSERT_EQ(per_draw_tables().substitutions.count.load(), 1u);
    soldiers.player_install.reset();
    cycle();
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 0u);
    EXPECT_EQ(per_draw_tables().redirects.count.load(), 0u);
    EXPECT_EQ(per_draw_tables().lender.draw_object.load(), 0u);
    EXPECT_EQ(per_draw_tables().texture_map.count.load(), 1u) << "the texture map stands";
}

TEST_F(DressedNpcs, CountersLineAtTick20) {
    // 420 mod 400 is 20, the tick at which the line is due.
    soldiers.tick_counter = 420;
    cycle();
    const std::vector<std::string> logged = log_texts();
    const auto line = std::find_if(logged.begin(), logged.end(), [](const std::string& l) {
        return l.starts_with("sembla: per-draw hook");
    });
    ASSERT_NE(line, logged.end());
    // Only the upkeep ran here and no draw went through the hook, so the counters are 0; `want`
    // lists the one texture map key of the cycle.
    EXPECT_EQ(*line, quarn::rt::format("sembla: per-draw hook calls=0 hits=0 mat_calls=0 "
                                       "mat_hits=0 sg_calls=0 sg_hits=0 sg_n=0 lender_comp=none "
                                       "targets=0 last=[(0x0, 0x0), (0x0, 0x0), (0x0, 0x0), "
                                       "(0x0, 0x0)] want=[({:#x}, 0x0)]",
                                       plain_group));
}

} // namespace
} // namespace sembla
