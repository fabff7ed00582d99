/*
 * Builds drawing records through SimPedParts and reads the raw words back at literal offsets, so a
 * misplaced word in the builder shows up as a failed comparison. The checks follow the addresses
 * as a reader of game memory would: ped to draw object to render data to part entry, drawable to
 * model to geometry, and the store's globals to its entries. The last test also calls the two
 * store functions at their game addresses and compares the arguments they recorded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_ped_parts.hpp"

using namespace quarn::sim;

namespace {

// The members are constructed in the order written and destroyed in reverse, and those after
// `host` take an earlier one by reference. Moving `parts` above `drawables`, say, would hand its
// constructor an object that doesn't exist yet.
class SimPedPartsTest : public ::testing::Test {
protected:
    template <class T>
    T get(std::uint64_t address) const {
        return drawables.get<T>(address);
    }
    const SimDrawableRecords& r() const { return drawables.records(); }

    SimHost host;
    SimGame game{host};
    SimEntities world{game};
    SimDrawables drawables{game};
    SimPedParts parts{drawables};
};

// The words the upkeep reads, where the documents put them.
TEST_F(SimPedPartsTest, DrawObjectLaysPartsAtTheirLevelOffsets) {
    const std::uint64_t group = parts.add_shader_group(std::vector{r().shaders[0].shader});
    const std::uint64_t d = parts.add_drawable(1, group);
    // Two lists make two render data, the first with two parts. 0x1110 and 0x2220 are only
    // compared as words, so they needn't be the addresses of real records.
    const SimPedParts::DrawObject npc = parts.add_draw_object(
        {{{.low = 0x1110, .low_group = 0x2220, .mid = d, .mid_group = group}, {.high = d}},
         {{.high = d, .high_group = group}}});
    SimEntity ped = world.spawn_ped({0, 0, 0});
    parts.dress(ped.address, npc.draw_object);

    EXPECT_EQ(get<std::uint64_t>(ped.address + 0x28), npc.draw_object);
    EXPECT_EQ(get<std::uint64_t>(npc.draw_object + 0x158), npc.render_data[0]);
    EXPECT_EQ(get<std::uint64_t>(npc.draw_object + 0x150), npc.render_data[1]);
    EXPECT_EQ(get<std::uint32_t>(npc.render_data[0] + 0x1C), 2u);
    EXPECT_EQ(get<std::uint64_t>(npc.render_data[0] + 0x48), npc.part_tables[0]);
    const std::uint64_t e = npc.entry(0, 0);
    EXPECT_EQ(get<std::uint64_t>(e + 0), 0x1110u);
    EXPECT_EQ(get<std::uint64_t>(e + 8), 0x2220u);
    EXPECT_EQ(get<std::uint64_t>(e + 24), d);
    EXPECT_EQ(get<std::uint64_t>(e + 32), group);
    // Part 1 starts 96 bytes into the table and its high drawable is 48 bytes further, so this
    // checks the entry stride as well as the level offset.
    EXPECT_EQ(get<std::uint64_t>(npc.entry(0, 1) + 48), d);
    EXPECT_EQ(get<std::uint64_t>(npc.entry(1, 0) + 56), group);

    // The drawable: its group, and a model of its own over the fixture's geometries.
    EXPECT_EQ(get<std::uint64_t>(d + 0x10), group);
    // Three reads lead to the model: the word at +0x50, the word it points to, and then the first
    // element of the array found there.
    const std::uint64_t model =
        get<std::uint64_t>(get<std::uint64_t>(get<std::uint64_t>(d + 0x50)));
    EXPECT_NE(model, r().models[1]);
    EXPECT_EQ(get<std::uint64_t>(model + 0x08), get<std::uint64_t>(r().models[1] + 0x08));
    EXPECT_EQ(parts.shader_indices_of(d), get<std::uint64_t>(model + 0x20));
    // The address must differ while the first index agrees, because a shared array would let a
    // rewrite of this drawable's indices reach the fixture's.
    EXPECT_NE(parts.shader_indices_of(d), r().shader_index_arrays[1]);
    EXPECT_EQ(get<std::uint32_t>(parts.shader_indices_of(d)),
              get<std::uint32_t>(r().shader_index_arrays[1]));
}

TEST_F(SimPedPartsTest, OwnLayoutMaskReachesTheFirstGeometryOnly) {
    // A group of 0 leaves the drawable with the group of the fixture drawable it copies, which the
    // last check reads.
    const std::uint64_t d = parts.add_drawable(0, 0, 0x10203);
    const std::uint64_t model =
        get<std::uint64_t>(get<std::uint64_t>(get<std::uint64_t>(d + 0x50)));
    const std::uint64_t geometries = get<std::uint64_t>(model + 0x08);
    const std::uint64_t first = get<std::uint64_t>(geometries);
    EXPECT_EQ(get<std::uint64_t>(get<std::uint64_t>(first + 0x20) + 0x08), 0x10203u);
    // Only the first geometry is replaced; the second pointer of the model's array still names the
    // fixture's geometry.
    EXPECT_EQ(get<std::uint64_t>(geometries + 8), r().geometries[1].geometry);
    EXPECT_EQ(get<std::uint64_t>(r().geometries[0].vertex_format + 0x08),
              r().geometries[0].slot_mask)
        << "the fixture's own format is left alone";
    EXPECT_EQ(get<std::uint64_t>(d + 0x10), r().shader_groups[0]) << "the fixture drawable's group";
}

TEST_F(SimPedPartsTest, RenderDataExtrasAndTheirWords) {
    const std::uint64_t rd = r().render_data[0];
    const std::uint64_t list = parts.add_draw_list(rd, 3);
    parts.set_draw_item(list, 2, 1, 0xAAA0, 0xBBB0);
    EXPECT_EQ(get<std::uint64_t>(rd + 0x30), list);
    // Blocks are 80 bytes and items 24, so part 2 starts at 160 and its item 1 at 184, with the
    // drawn object at 192.
    EXPECT_EQ(get<std::uint64_t>(list + 80 * 2 + 24), 0xAAA0u);
    EXPECT_EQ(get<std::uint64_t>(list + 80 * 2 + 32), 0xBBB0u);

    const std::uint64_t words[3] = {5, 6, 7};
    const std::uint64_t slots = parts.add_slot_table(rd, words);
    EXPECT_EQ(get<std::uint64_t>(rd + 0x10), slots);
    EXPECT_EQ(get<std::uint64_t>(slots + 32), 7u);

    const std::uint32_t ids[2] = {k_sim_no_asset, 9};
    const std::uint64_t records = parts.add_asset_records(rd, ids);
    EXPECT_EQ(get<std::uint64_t>(rd + 0x20), records);
    // The second record starts at 272, which puts its id at 272 + 48 = 320.
    EXPECT_EQ(get<std::uint32_t>(records + 272 + 0x30), 9u);

    const std::vector<std::uint64_t> maps = parts.add_palette_maps(rd, {{1, 2}, {3, 4, 5}});
    const std::uint64_t table = get<std::uint64_t>(rd + 0x90);
    ASSERT_EQ(maps.size(), 2u);
    // The table holds the start of the block while the builder answers the first value, 2 bytes
    // on, past the 16-bit leader. The third value of the second list, 5, is then 4 bytes after
    // that.
    EXPECT_EQ(get<std::uint64_t>(table + 8) + 2, maps[1]);
    EXPECT_EQ(get<std::uint16_t>(maps[1] + 4), 5u);
}

TEST_F(SimPedPartsTest, AssetStoreAnswersLoadedDrawablesAndRecordsCalls) {
    parts.load_asset(13, 0xD0D0);
    EXPECT_EQ(game.read<std::uint32_t>(k_sim_asset_store_id), k_sim_store_id);
    EXPECT_EQ(game.read<std::uint32_t>(k_sim_asset_store_count), k_sim_store_assets);
    const std::uint64_t bits = game.read<std::uint64_t>(k_sim_asset_store_loaded);
    // One bit per asset, lowest bit first: 13 = 8 * 1 + 5, so byte 1 holds 0x20. Comparing the
    // whole byte also proves that its neighbours, 8 to 15, are not loaded.
    EXPECT_EQ(get<std::uint8_t>(bits + 1), 1u << 5);
    const std::uint64_t entries = game.read<std::uint64_t>(k_sim_asset_store_entries);
    const std::uint64_t object = get<std::uint64_t>(entries + 13 * k_sim_store_entry_size);
    EXPECT_EQ(get<std::uint64_t>(object + 0x30), 0xD0D0u);

    using AssetFn = void(QUARN_WINAPI*)(std::uint32_t, std::uint32_t, std::uint32_t);
    reinterpret_cast<AssetFn>(game.address(k_sim_fn_keep_asset))(k_sim_store_id, 13, 2);
    reinterpret_cast<AssetFn>(game.address(k_sim_fn_release_asset))(k_sim_store_id, 13, 2);
    // Asset 14 was not loaded by this test; the release is recorded all the same, since the stub
    // keeps the arguments without consulting the store.
    reinterpret_cast<AssetFn>(game.address(k_sim_fn_release_asset))(k_sim_store_id, 14, 2);
    EXPECT_EQ(parts.keeps(), (std::vector<SimPedParts::AssetCall>{{k_sim_store_id, 13, 2}}));
    EXPECT_EQ(parts.releases(), (std::vector<SimPedParts::AssetCall>{{k_sim_store_id, 13, 2},
                                                                     {k_sim_store_id, 14, 2}}));
}

} // namespace
