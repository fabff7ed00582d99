#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sembla/overlay/soldiers_lenders.hpp"
#include "sembla/overlay/soldiers_upkeep_test_support.hpp"

namespace sembla {
namespace {

using testing::UpkeepTest;

constexpr std::uint64_t k_layout = 0x110001;
constexpr std::uint64_t k_bit9 = 0x200;

TEST(LenderChoice, CandidatesByScoreThenLayout) {
    struct Row {
        const char* name;
        std::vector<LenderCandidate> candidates;
        std::uint64_t layout;
        std::uint64_t picked_part;
    };
    const std::vector<Row> rows = {
        {"the exact layout beats a higher score",
         {{0xA0, k_layout, 0, 1, 10}, {0xB0, k_layout | 0x8, 1, 1, 30}},
         k_layout,
         0},
        {"both off by bit 9: the higher score",
         {{0xA0, k_layout | k_bit9, 0, 1, 10}, {0xB0, k_layout | k_bit9, 1, 1, 30}},
         k_layout,
         1},
        {"equal scores keep their order",
         {{0xA0, k_layout | k_bit9, 0, 1, 20}, {0xB0, k_layout | k_bit9, 1, 1, 20}},
         k_layout,
         0},
        {"near beats merely compatible",
         {{0xA0, 0x1, 0, 1, 50}, {0xB0, k_layout | 0x400, 1, 1, 5}},
         k_layout,
         1},
        {"else the highest score", {{0xA0, 0x1, 0, 1, 5}, {0xB0, 0x10000, 1, 1, 50}}, k_layout, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<LenderCandidate> candidates = row.candidates;
        const std::optional<LenderCandidate> pick = pick_lender_candidate(candidates, row.layout);
        ASSERT_TRUE(pick);
        EXPECT_EQ(pick->player_part, row.picked_part);
    }
    std::vector<LenderCandidate> none;
    EXPECT_FALSE(pick_lender_candidate(none, k_layout));
}

TEST(LenderChoice, TextureSlotSkipsGroupsAlreadyLent) {
    const std::vector<quarn::TextureSlots> slots = {
        {0xA0, 1, k_layout}, {0xB0, 2, k_layout | k_bit9}, {0xC0, 3, 0x1}};
    const std::vector<LenderGroup> lent = {{0, 0, 0xA0, 1, true, k_layout}};
    EXPECT_EQ(pick_texture_slot(slots, k_layout, {})->shader_group, 0xA0u);
    EXPECT_EQ(pick_texture_slot(slots, k_layout, lent)->shader_group, 0xB0u);
    EXPECT_EQ(pick_texture_slot(slots, 0x3, lent)->shader_group, 0xC0u) << "compatible only";
    EXPECT_FALSE(pick_texture_slot(slots, 0x2, lent));
}

class Lenders : public UpkeepTest {};

TEST_F(Lenders, BorrowFlagOffBorrowsNothing) {
    cycle();
    EXPECT_TRUE(soldiers.lenders.empty());
    EXPECT_TRUE(soldiers.offset_word_restores.empty());
    EXPECT_TRUE(soldiers.word_restores.empty());
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), plain_group);
    EXPECT_EQ(get<std::uint64_t>(npc_slots), 0x7700u);
    EXPECT_FALSE(soldiers.cycle_texture_entries.empty()) << "texture entries all the same";
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 0u);
}

TEST_F(Lenders, BorrowedGroupBindsPointsAndLists) {
    soldiers.npc_borrow_mid = true;
    cycle();
    ASSERT_EQ(soldiers.lenders.size(), 1u);
    const LenderGroup& lender = soldiers.lenders.front();
    EXPECT_EQ(lender.shader_group, r().shader_groups[0]) << "part 0 has the most vertices";
    EXPECT_EQ(lender.diffuse_shader, 1u);
    EXPECT_TRUE(lender.bound);
    EXPECT_EQ(soldiers.lender_part, std::optional<std::uint64_t>(0));
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), lender.shader_group);
    EXPECT_EQ(get<std::uint64_t>(entry(1, 0) + 56), lender.shader_group);
    EXPECT_EQ(get<std::uint64_t>(npc_slots), 0x51A0u) << "the lender part's slot word";
    EXPECT_EQ(get<std::uint16_t>(parts.shader_indices_of(npc_high)), 1u);
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 1u);
    EXPECT_EQ(per_draw_tables().substitutions.pairs[0].key.load(), npc_high);
    EXPECT_EQ(per_draw_tables().redirects.pairs[0].key.load(), npc_object.draw_object);
    EXPECT_EQ(per_draw_tables().lender.draw_object.load(), r().draw_object);
    EXPECT_FALSE(soldiers.lender_overrides.empty());
}

TEST_F(Lenders, HighPartWithOwnDiffuseGroupKeepsIt) {
    soldiers.npc_borrow_mid = true;
    put<std::uint64_t>(entry(0, 0) + 56, r().shader_groups[1]);
    cycle();
    EXPECT_TRUE(soldiers.lenders.empty());
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), r().shader_groups[1]);
    ASSERT_EQ(soldiers.shader_index_patches.size(), 1u) << "its own diffuse shader instead";
    EXPECT_EQ(get<std::uint16_t>(parts.shader_indices_of(npc_high)), 0u);
}

TEST_F(Lenders, VanishedLenderGroupDropsBorrowedState) {
    soldiers.npc_borrow_mid = true;
    cycle();
    ASSERT_EQ(soldiers.lenders.size(), 1u);
    lender_check(soldiers);
    EXPECT_EQ(soldiers.lenders.size(), 1u) << "the group is still the player's";
    const std::size_t lines = log_texts().size();

    // The game rewrote one borrowed word meanwhile: it keeps the game's value.
    put<std::uint64_t>(entry(1, 0) + 56, 0xFEED0);
    seen.clear();
    game.write<std::uint64_t>(testing::k_player_global, 0); // the player is gone
    lender_check(soldiers);
    EXPECT_EQ(seen.size(), 2u) << "one part entry and one slot went back";
    for (const testing::SeenWrite& w : seen) {
        EXPECT_EQ(w.borrowed, 0u) << "the tables are emptied before a word goes back";
    }
    const std::vector<std::string> logged = log_texts();
    ASSERT_EQ(logged.size(), lines + 1);
    EXPECT_EQ(logged.back(), "sembla: lender shader group gone (player parts streamed out): "
                             "dropping borrowed groups");
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), plain_group);
    EXPECT_EQ(get<std::uint64_t>(entry(1, 0) + 56), 0xFEED0u);
    EXPECT_EQ(get<std::uint64_t>(npc_slots), 0x7700u);
    EXPECT_EQ(get<std::uint16_t>(parts.shader_indices_of(npc_high)),
              get<std::uint16_t>(r().shader_index_arrays[0]));
    EXPECT_TRUE(soldiers.lenders.empty());
    EXPECT_TRUE(soldiers.lender_overrides.empty());
    EXPECT_TRUE(soldiers.shader_index_patches.empty());
    EXPECT_TRUE(soldiers.offset_word_restores.empty());
    EXPECT_FALSE(soldiers.lender_part);
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 0u);
    EXPECT_EQ(per_draw_tables().redirects.count.load(), 0u);
    EXPECT_EQ(per_draw_tables().lender.draw_object.load(), 0u);
}

TEST_F(Lenders, LenderGroupReplacedOnTheLivePlayerDropsBorrowedState) {
    soldiers.npc_borrow_mid = true;
    cycle();
    ASSERT_EQ(soldiers.lenders.size(), 1u);
    const std::uint64_t lent = soldiers.lenders[0].shader_group;
    // The player's parts now draw with another group everywhere the lender was named.
    const std::uint64_t replacement = r().shader_groups[1];
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::uint64_t e = r().component_tables[t];
             e < r().component_tables[t] + 96 * (t == 0 ? 3 : 1); e += 96) {
            if (get<std::uint64_t>(e + 56) == lent) {
                put<std::uint64_t>(e + 56, replacement);
            }
        }
    }
    for (const std::uint64_t d : r().drawables) {
        if (get<std::uint64_t>(d + 16) == lent) {
            put<std::uint64_t>(d + 16, replacement);
        }
    }
    lender_check(soldiers);
    EXPECT_TRUE(soldiers.lenders.empty());
    EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 56), plain_group);
}

TEST_F(Lenders, WithTheAtlasAllPartsShareOneLenderAndOneBinding) {
    soldiers.npc_borrow_mid = true;
    soldiers.atlas_pixels = BakedTexture{};
    soldiers.atlas_cache = soldiers.models[0].texture_sets[0];
    soldiers.part_infos.push_back({other, 0, 0});
    soldiers.installed_parts.push_back({other, 0});
    const std::size_t calls_before = fixture.texture_calls().size();
    cycle();
    ASSERT_EQ(soldiers.lenders.size(), 1u);
    EXPECT_EQ(soldiers.lenders[0].model_key, ~0ull);
    EXPECT_EQ(soldiers.lenders[0].level_key, 1u);
    const std::size_t bound_calls = fixture.texture_calls().size() - calls_before;
    EXPECT_GT(bound_calls, 0u);
    EXPECT_EQ(per_draw_tables().substitutions.count.load(), 2u) << "both parts borrow";
    cycle();
    EXPECT_EQ(fixture.texture_calls().size() - calls_before, bound_calls) << "bound once";
}

TEST_F(Lenders, RewritesOverCyclesKeepOneRecordWithTheFirstValue) {
    soldiers.npc_borrow_mid = true;
    for (int i = 0; i < 3; ++i) {
        cycle();
        put<std::uint64_t>(entry(0, 0) + 56, 0xABC00 + 16 * i); // the game's own rewrite
        put<std::uint64_t>(npc_slots, 0x9900 + 8 * i);
    }
    cycle();
    std::size_t records = 0;
    for (const OffsetWordRestore& w : soldiers.offset_word_restores) {
        if (w.base == entry(0, 0) && w.offset == 56) {
            ++records;
            EXPECT_EQ(w.saved, plain_group);
            EXPECT_EQ(w.written, soldiers.lenders.front().shader_group);
        }
    }
    EXPECT_EQ(records, 1u);
    ASSERT_EQ(soldiers.word_restores.size(), 1u);
    EXPECT_EQ(soldiers.word_restores.front().saved, 0x7700u);
}

TEST_F(Lenders, MiddlePartKeepsLowGroupOfAnotherPedsDrawable) {
    struct Row {
        const char* name;
        std::uint64_t low;
        bool low_group_lent;
    };
    soldiers.npc_borrow_mid = true;
    soldiers.installed_parts.clear();
    soldiers.part_infos.clear();
    dress_part(npc_mid);
    const std::uint64_t someone_else = parts.add_drawable(2, plain_group);
    const Row rows[] = {{"another ped's drawable", someone_else, false},
                        {"its own drawable", npc_mid, true},
                        {"nothing", 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        undo_offset_words(soldiers.offset_word_restores);
        put<std::uint64_t>(entry(0, 0) + 48, 0); // dressed at the middle level only
        put<std::uint64_t>(entry(0, 0) + 0, row.low);
        put<std::uint64_t>(entry(0, 0) + 8, plain_group);
        cycle();
        ASSERT_FALSE(soldiers.lenders.empty());
        const std::uint64_t lent = soldiers.lenders.front().shader_group;
        EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 32), lent);
        EXPECT_EQ(get<std::uint64_t>(entry(0, 0) + 8), row.low_group_lent ? lent : plain_group);
    }
}

} // namespace
} // namespace sembla
