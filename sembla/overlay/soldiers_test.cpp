// The mesh upkeep: its tick schedule, the housekeeping, the player's hidden parts, the choice of
// model, part and family for NPCs, and the restore of its installs, on the simulated drawables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format_list.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_test_support.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/soldier_family.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_ped_variations.hpp"

using namespace sembla;

namespace {

// A model list of `n` entries, each one level without a mesh.
std::vector<NpcModelLevels> models_of(std::size_t n) {
    // Levels and texture sets get the same length, one each. The names run m0.glb, m1.glb and so
    // on, which is how a test can name a model that is in the list or one that is not.
    std::vector<NpcModelLevels> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].name = "m" + std::to_string(i) + ".glb";
        out[i].levels.resize(1);
        out[i].texture_sets.resize(1);
    }
    return out;
}

// Holds the upkeep state beside the simulated game. Tests fill the lists of `soldiers` by hand,
// move the counter with tick or tick_to, and then compare the lists and the fixture's bytes.
class MeshUpkeep : public quarn::testing::InstallTest {
protected:
    MeshUpkeep() {
        soldiers.models = models_of(2);
        ctx = {&services, 0};
    }

    // Ticks until the counter reaches `value`.
    void tick_to(std::uint32_t value) {
        // The loop stops only on an exact match, so `value` must lie ahead of the counter. It also
        // needs a model list that is not empty, since without models the counter stands still and
        // the loop would not end.
        while (soldiers.tick_counter != value) {
            soldiers.tick(ctx);
        }
    }
    // An install the game took back: it holds a patch whose descriptor word no longer matches.
    NpcInstallRecord stale_install(std::uint64_t key_drawable, std::uint64_t model) {
        NpcInstallRecord npc;
        // The key lists the part drawables first, then the detail level, then the model index.
        // Here there is a single part, so used part 0 names `key_drawable`.
        npc.key = {key_drawable, quarn::k_lod_high, model};
        quarn::PatchRecord patch;
        patch.descriptor = geometry(1).meshlet_descriptor;
        // The complement differs from the word in memory in every bit, so the comparison fails
        // whatever the fixture put there.
        patch.new_descriptor_word = ~geometry(1).descriptor_word;
        npc.install.patches.push_back(patch);
        npc.install.used_parts = {0};
        npc.install.state = quarn::k_install_state_installed;
        return npc;
    }

    quarn::sim::SimModels models{game};
    quarn::sim::SimPedVariations table{game};
    quarn::ServicesCell services;
    quarn::Ctx ctx{};
    Soldiers soldiers;
};

// A hundred ticks would cross five 20-tick boundaries and one 60-tick boundary. The untouched
// counter and cooldown show that an empty list returns before either is changed.
TEST_F(MeshUpkeep, EmptyModelListDoesNothing) {
    soldiers.models.clear();
    soldiers.cooldown = 40;
    for (int i = 0; i < 100; ++i) {
        soldiers.tick(ctx);
    }
    EXPECT_EQ(soldiers.tick_counter, 0u);
    EXPECT_EQ(soldiers.cooldown, 40u);
}

TEST_F(MeshUpkeep, ScheduleFollowsTheCounterAfterItsIncrement) {
    // The cooldown shows the 20-tick boundaries, a stale install the 60-tick housekeeping, a
    // palette state the 200-tick emptying.
    struct Row {
        std::uint32_t before;
        bool cycle;
        bool housekeeping;
        bool palette_emptied;
    };
    // Each row starts one below the value that is judged: 19 becomes 20 and runs the cycle, while
    // 20 becomes 21 and does not. 59 becomes 60, a multiple of both 20 and 60. 199 becomes 200, a
    // multiple of 20 and 200 but not of 60, so the stale install survives there.
    const Row rows[] = {{18, false, false, false}, {19, true, false, false},
                        {20, false, false, false}, {39, true, false, false},
                        {59, true, true, false},   {199, true, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE("counter before " + std::to_string(row.before));
        soldiers.tick_counter = row.before;
        // At 40 a boundary takes the cooldown down to 20, which is still above zero, so the
        // cycle's own work stays out of the rows.
        soldiers.cooldown = 40;
        soldiers.npc_installs.clear();
        // Put in afresh for each row, because the row that reaches housekeeping removes it.
        soldiers.npc_installs.push_back(stale_install(r().drawables[0], 1));
        soldiers.palette_states = {{r().draw_object, 7}};
        soldiers.tick(ctx);
        EXPECT_EQ(soldiers.tick_counter, row.before + 1);
        EXPECT_EQ(soldiers.cooldown, row.cycle ? 20u : 40u);
        EXPECT_EQ(soldiers.npc_installs.empty(), row.housekeeping);
        EXPECT_EQ(soldiers.palette_states.empty(), row.palette_emptied);
    }
}

// The first boundary, at counter 20, takes the cooldown from 20 to 0 and goes no further. Only the
// next one, at 40, starts with a cooldown of 0 and gets to the player's step.
TEST_F(MeshUpkeep, CooldownFloorsAtZeroAndThenTheCycleRuns) {
    world.set_player(wearer);
    soldiers.tick_counter = 19;
    soldiers.cooldown = 20;
    // The fixture's models are m0.glb and m1.glb, so this name matches neither of them.
    soldiers.player_mesh_name = "missing.glb";
    soldiers.tick(ctx);
    EXPECT_EQ(soldiers.cooldown, 0u) << "this boundary only lowers the cooldown";
    // Set between the two boundaries, so that the drop from 2 to 1 can only come from the one at
    // 40.
    soldiers.player_retry = 2;
    tick_to(40);
    EXPECT_EQ(soldiers.player_retry, 1u) << "the next boundary reaches the player's step";
}

TEST_F(MeshUpkeep, HousekeepingKeepsIntactInstallsAndRebuildsTheirParts) {
    NpcInstallRecord intact;
    intact.install = multi_part_install();
    intact.install.used_parts = {0, 2, 9};
    // Three part drawables, then the level, then model 1. Used parts 0 and 2 therefore give
    // drawables 0 and 2, each paired with model 1 in the rebuilt list.
    intact.key = {r().drawables[0], r().drawables[1], r().drawables[2], quarn::k_lod_high, 1};
    // The stale install goes in first, so the intact one has to move down to index 0 when it is
    // removed.
    soldiers.npc_installs.push_back(stale_install(r().drawables[1], 0));
    soldiers.npc_installs.push_back(std::move(intact));
    // The first info belongs to a part that stays installed. The second names drawable 1, which is
    // a key entry of the intact install but not among its used parts, so it goes.
    soldiers.part_infos = {{r().drawables[0], 1, 0}, {r().drawables[1], 0, 0}};
    ShaderIndexPatch kept{r().drawables[2], 0, {}};
    // Drawable 1 is dressed by the stale install alone, so its patch leaves the list with that
    // install.
    ShaderIndexPatch dropped{r().drawables[1], 0, {}};
    soldiers.shader_index_patches = {kept, dropped};
    quarn::rt::set_debug_enabled(true);
    tick_to(60);

    ASSERT_EQ(soldiers.npc_installs.size(), 1u);
    EXPECT_EQ(soldiers.npc_installs[0].key[0], r().drawables[0]);
    const std::vector<InstalledPart> parts = {{r().drawables[0], 1}, {r().drawables[2], 1}};
    EXPECT_EQ(soldiers.installed_parts, parts) << "part 9 lies past the key's parts";
    ASSERT_EQ(soldiers.part_infos.size(), 1u);
    EXPECT_EQ(soldiers.part_infos[0].drawable, r().drawables[0]);
    ASSERT_EQ(soldiers.shader_index_patches.size(), 1u);
    EXPECT_EQ(soldiers.shader_index_patches[0].drawable, r().drawables[2]);
    const auto lines = log_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sembla: 1 npc outfit set(s) streamed out"),
              lines.end());
}

// Three holds cover the three outcomes: one on a part that is still dressed stays, one on a part
// no longer dressed is written back, and one whose entry cannot be read is dropped without
// stopping the pass.
TEST_F(MeshUpkeep, HousekeepingLetsGoOfHighDetailHolds) {
    const std::uint64_t d0 = r().drawables[0];
    const std::uint64_t d2 = r().drawables[2];
    NpcInstallRecord dressed;
    dressed.install = multi_part_install();
    dressed.install.used_parts = {0};
    dressed.key = {d0, quarn::k_lod_high, 0};
    soldiers.npc_installs.push_back(std::move(dressed));
    // Entry 0 holds D0 at every level; entry 2's D2 sits at the middle level only.
    const std::uint64_t entry = r().component_tables[0];
    // Entries are 96 bytes apart, so entry 2 starts 192 bytes into the table.
    const std::uint64_t third = r().component_tables[0] + 2 * 96;
    put<std::uint64_t>(third + 48, d0);
    const HdHoldRecord held{entry, d0, 1, 2, 3, 4};
    // D2 is not a used part of any install, so this hold is undone. The numbers 11 to 14 are
    // made-up saved words, easy to recognise when they turn up at offsets 0, 8, 24 and 32.
    const HdHoldRecord at_middle{third, d2, 11, 12, 13, 14, r().shader_groups[0]};
    const HdHoldRecord unreadable{fixture.bad_pointer(quarn::sim::BadPointer::NoAccess, 0), d0};
    soldiers.hd_holds = {held, at_middle, unreadable};
    soldiers.tick_counter = 59;
    // The tick to 60 is a 20-tick boundary as well. A cooldown above zero keeps the cycle from
    // running, so what changes here comes from housekeeping.
    soldiers.cooldown = 40;
    soldiers.tick(ctx);
    ASSERT_EQ(soldiers.hd_holds.size(), 1u);
    EXPECT_EQ(soldiers.hd_holds[0], held);
    EXPECT_EQ(get<std::uint64_t>(third + 0), 11u);
    EXPECT_EQ(get<std::uint64_t>(third + 8), 12u);
    EXPECT_EQ(get<std::uint64_t>(third + 24), 13u);
    EXPECT_EQ(get<std::uint64_t>(third + 32), 14u);
    EXPECT_EQ(get<std::uint64_t>(third + 48), d0) << "the high level is not one of the saved";
    EXPECT_EQ(get<std::uint64_t>(entry + 0), d0) << "a kept hold writes nothing";
}

TEST_F(MeshUpkeep, PlayerPartsAreHiddenOnceAndAStaleInstallIsForgotten) {
    world.set_player(wearer);
    soldiers.player_mesh_name = "m0.glb";
    soldiers.player_install = multi_part_install();
    // With part 0 as the only used part, parts 1 and 2 of the draw object are the ones to hide.
    soldiers.player_install->used_parts = {0};
    tick_to(20);
    ASSERT_EQ(soldiers.hidden_parts.size(), 1u);
    EXPECT_EQ(soldiers.hidden_parts[0].draw_object, r().draw_object);
    ASSERT_TRUE(soldiers.player_install.has_value()) << "still intact";
    // A set bit hides the part of that number, so hiding parts 1 and 2 gives 0b110. The other bits
    // are masked off and not judged.
    const std::uint64_t mask = get<std::uint64_t>(r().render_data[0] + 0x38C);
    EXPECT_EQ(mask & 0b110, 0b110u) << "parts 1 and 2 hidden";

    // Changes the word the install is recognised by, so the boundary at 40 takes it as rebuilt and
    // forgets it. The entry for the hidden parts is kept, as they still have to be shown again on
    // restore.
    fixture.rewrite_descriptor_word(0, 0x1234);
    tick_to(40);
    EXPECT_EQ(soldiers.hidden_parts.size(), 1u) << "a second hide adds no entry";
    EXPECT_FALSE(soldiers.player_install.has_value()) << "the game rebuilt the parts";
}

// ---- Choices of the NPC pass ----------------------------------------------------------------

TEST_F(MeshUpkeep, DrawObjectHashPicksTheModel) {
    // Pinned values, because a change to the hash would hand NPCs different models. The indices
    // below equal the hash modulo the list size: the first hash is odd, giving 1 of 2, and the
    // second is even, giving 0 of 2, and leaves 1 when divided by 3.
    EXPECT_EQ(draw_object_hash(0), 0xA8C7F832281A39C5u);
    EXPECT_EQ(model_index_of(0, 2), 1u);
    EXPECT_EQ(draw_object_hash(0x7FF612340000), 0x97D71408DD65C8A8u);
    EXPECT_EQ(model_index_of(0x7FF612340000, 2), 0u);
    EXPECT_EQ(model_index_of(0x7FF612340000, 3), 1u);
}

TEST_F(MeshUpkeep, LayoutCompatibility) {
    struct Row {
        std::uint64_t lender, part;
        bool ok;
    };
    // The rows agree with one rule: apart from the bits 0x600, each bit of the lender must also be
    // set in the part. 0x603 with 0x003 passes, 0x007 fails on the extra bit 0x004, and 0x603 with
    // 0x001 fails on 0x002. Bits that only the part has do no harm, as 0 with 0xFFFF shows.
    const Row rows[] = {{0x603, 0x003, true}, {0x007, 0x003, false}, {0, 0xFFFF, true},
                        {0, 0, true},         {0x603, 0x001, false}, {0x400, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(quarn::rt::format("{:#x} with {:#x}", row.lender, row.part));
        EXPECT_EQ(layouts_compatible(row.lender, row.part), row.ok);
    }
}

TEST_F(MeshUpkeep, LargestCountTakesTheLaterPartOnTies) {
    // Six parts with one count for each level, the high level being the third. Part 7 in the mask
    // has no entry here and counts as 0.
    std::vector<std::array<std::uint32_t, 3>> counts(6, {0, 0, 0});
    counts[2] = {0, 10, 500};
    counts[5] = {0, 20, 500};
    const std::uint32_t mask[] = {1, 2, 5, 7};
    // Parts 2 and 5 both have 500 at the high level, and the later one wins. One more for part 2,
    // 501 against 500, turns the choice round.
    EXPECT_EQ(largest_part(mask, counts, quarn::k_lod_high), 5u);
    counts[2][2] = 501;
    EXPECT_EQ(largest_part(mask, counts, quarn::k_lod_high), 2u);
    EXPECT_EQ(largest_part(mask, counts, quarn::k_lod_mid), 5u) << "the second count";
    // A mask whose only part has no counts still yields that part, so a zero count does not rule a
    // part out.
    const std::uint32_t beyond[] = {7};
    EXPECT_EQ(largest_part(beyond, counts, quarn::k_lod_high), 7u) << "counts 0 past the list";
}

TEST_F(MeshUpkeep, PaletteCountsOutsideTwentyToOneThousandAreNotPreferred) {
    const std::uint64_t model = r().models[0];
    // Both ends belong to the range: 20 and 1024 are usable, while 19 and 1025, one step outside,
    // are not.
    for (const auto& [count, ok] :
         {std::pair{19, false}, {20, true}, {1024, true}, {1025, false}}) {
        SCOPED_TRACE(count);
        put<std::uint16_t>(model + 0x14, static_cast<std::uint16_t>(count));
        EXPECT_EQ(palette_usable(r().drawables[0]), ok);
    }
    put<std::uint64_t>(model + 0x28, r().palettes[0] + 2);
    EXPECT_FALSE(palette_usable(r().drawables[0])) << "a misaligned palette";
    // A drawable that cannot be read gives false, like any unusable palette, and the caller needs
    // no check of its own.
    EXPECT_FALSE(palette_usable(fixture.bad_pointer(quarn::sim::BadPointer::Guard, 0)));
}

TEST_F(MeshUpkeep, ListsShowInTheListForm) {
    const std::uint64_t values[] = {1, 0x600, 3};
    // Values print in decimal even where they were written in hex, so 0x600 shows as 1536.
    EXPECT_EQ(quarn::rt::format_list(std::span<const std::uint64_t>(values)), "[1, 1536, 3]");
    EXPECT_EQ(quarn::rt::format_list(std::span<const std::uint64_t>()), "[]");
}

// ---- The soldier family ---------------------------------------------------------------------

TEST_F(MeshUpkeep, WithoutTagsTheFamilyIsTheFourModels) {
    // No model has a tag here, so there is nothing to look up: the family is the fixed list in its
    // own order, and the variation table is neither prepared nor released.
    const auto family = soldier_family();
    EXPECT_TRUE(std::equal(family.begin(), family.end(),
                           quarn::offsets::upkeep::k_soldier_models.begin(),
                           quarn::offsets::upkeep::k_soldier_models.end()));
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_prepare_variations).empty());
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_release_variations).empty());
}

// The navy model's tag 7 leads to the values 11 and 12. Cousin's tag 9 holds 12 too, so it joins.
// Stranger's tag 10 holds only 13 and stays out. Vehicle has the cousin's tag but was added with 5
// instead of 6, and is left out for that.
TEST_F(MeshUpkeep, GrowsByModelsWhoseTagSharesAValue) {
    const std::uint64_t navy = quarn::offsets::upkeep::k_soldier_models[1];
    models.add(navy, 6);
    models.set_ped_tag(navy, 7);
    const std::uint64_t cousin = 0x1111, stranger = 0x2222, vehicle = 0x3333, unused = 0x4444;
    for (const std::uint64_t m : {cousin, stranger, unused}) {
        models.add(m, 6);
    }
    models.add(vehicle, 5);
    models.set_ped_tag(cousin, 9);
    models.set_ped_tag(stranger, 10);
    models.set_ped_tag(vehicle, 9);
    models.set_ped_tag(unused, 11);
    // Its value 12 would match navy's, but with a count of 0 the slot holds no entries to read, so
    // the model tagged 11 stays out.
    quarn::sim::SimVariationSlot unused_slot{.b = 11, .values = {12}, .count = 0};
    table.build({{{.b = 7, .values = {11, 12}}, {.b = 10, .values = {13}}},
                 {{.b = 9, .values = {0, 5, 6, 12}}, unused_slot}});

    const auto family = soldier_family();
    // The four fixed models come first and the one addition follows them at index 4.
    ASSERT_EQ(family.size(), 5u);
    EXPECT_EQ(family[4], cousin);
    // The table's lock is taken once and given back.
    const auto calls = game.calls_to(quarn::sim::k_sim_fn_prepare_variations);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], addr(quarn::sim::k_sim_prepare_variations_arg));
    const auto released = game.calls_to(quarn::sim::k_sim_fn_release_variations);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].args[0], calls[0].args[0]);
}

TEST_F(MeshUpkeep, BadTablesShrinkTheValues) {
    table.build({{{.b = 7, .values = {1, 2, 3, 4}}}, {{.b = 8, .values = {9}}}});
    ASSERT_EQ(read_variation_values().size(), 2u);
    // Either count makes the whole table unreadable for the walk, which then returns no values at
    // all rather than a part of them.
    for (const std::uint32_t count : {0u, 65537u}) {
        SCOPED_TRACE(count);
        table.set_count(count);
        EXPECT_TRUE(read_variation_values().empty());
    }
    table.set_count(2);
    // An unreadable block pointer drops its three entries, the fourth stays.
    const auto& slot = table.records()[0][0];
    std::uint64_t pointers = 0;
    // The word at 0xA0 of the slot's object points to the list of block pointers. The first of
    // these covers the values 1, 2 and 3, and overwriting it leaves only 4 under key 7.
    game.peek(slot.object + 0xA0, &pointers, 8);
    const std::uint64_t bad = 0x10;
    game.poke(pointers, &bad, 8);
    const VariationValues values = read_variation_values();
    ASSERT_TRUE(values.contains(7));
    EXPECT_EQ(values.at(7), (std::set<std::uint32_t>{4}));
    // Without a readable group list there is nothing to walk, so the result is empty although the
    // count is valid again.
    table.set_groups_address(0x10);
    EXPECT_TRUE(read_variation_values().empty());
}

TEST_F(MeshUpkeep, VariationTableCorruptionSweep) {
    // Every pointer word of the table in turn stands on each kind of bad memory: the walk keeps
    // going and finds no value the sound table does not hold (but for readable leftovers).
    table.build({{{.b = 7, .values = {1, 2, 3, 4}}, {.b = 8, .values = {5}}},
                 {{.b = 9, .values = {6, 7}}}});
    const VariationValues sound = read_variation_values();
    ASSERT_EQ(sound.size(), 3u);
    // Collects the address of each pointer the walk follows, from the group list down to the
    // entries, so that the loop below can spoil them one at a time.
    std::vector<std::uint64_t> words;
    for (const auto& group : table.records()) {
        for (const auto& slot : group) {
            words.push_back(slot.slot + 8);
            words.push_back(slot.object + 0xA0);
            for (const std::uint64_t entry : slot.entries) {
                words.insert(words.end(), {entry, entry + 8, entry + 24, entry + 32});
            }
        }
    }
    words.push_back(addr(quarn::sim::k_sim_variation_groups));
    for (const std::uint64_t word : words) {
        std::uint64_t good = 0;
        game.peek(word, &good, 8);
        for (const quarn::sim::BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(quarn::rt::format("{:#x} on {}", word, bad_pointer_name(kind)));
            // The good value is passed along so that a bad pointer can be made from it.
            const std::uint64_t bad = fixture.bad_pointer(kind, good);
            game.poke(word, &bad, 8);
            const VariationValues found = read_variation_values();
            if (kind == quarn::sim::BadPointer::Stale) {
                continue; // leftovers that read are values like any other
            }
            for (const auto& [key, values] : found) {
                // Has to stop the test before the lookup below, because at() throws for a key that
                // is not there.
                ASSERT_TRUE(sound.contains(key));
                // std::includes needs sorted ranges, which std::set provides. A subset is enough,
                // since a broken pointer may lose values but must not invent any.
                EXPECT_TRUE(std::includes(sound.at(key).begin(), sound.at(key).end(),
                                          values.begin(), values.end()));
            }
        }
        // Put back before the next word is spoiled, so that one pointer is bad at a time. The
        // continue above leaves only the inner pass, so this line runs after the stale kind too.
        game.poke(word, &good, 8);
    }
    EXPECT_EQ(read_variation_values(), sound);
}

TEST_F(MeshUpkeep, RelatedKeysShareAValueWithTheTags) {
    // Tag 1 holds 10 and 11. Key 2 shares 11 and key 4 shares 10. Key 3 shares 12 with key 4 only,
    // and a match through another key does not count. The tag itself is not in the result.
    const VariationValues values = {{1, {10, 11}}, {2, {11}}, {3, {12}}, {4, {10, 12}}};
    const std::uint32_t tags[] = {1};
    EXPECT_EQ(related_keys(values, tags), (std::vector<std::uint32_t>{2, 4}));
    // A tag with no entry in the table has no values to share, so nothing is related to it.
    const std::uint32_t none[] = {5};
    EXPECT_TRUE(related_keys(values, none).empty());
}

// ---- Restore --------------------------------------------------------------------------------

TEST_F(MeshUpkeep, RestoreUndoesIntactInstallsLastFirstAndDropsRebuiltOnes) {
    // Two hand installs on the same fixture: the second rewrites what the first wrote, so only
    // the order last-first gives back the bytes from before both.
    NpcInstallRecord first;
    first.install = multi_part_install();
    for (quarn::InstallBinding& b : first.install.textures) {
        b.owned = false; // the upkeep's sets are handed in
    }
    const auto start = before;
    first.key = {r().drawables[0], quarn::k_lod_high, 0};
    NpcInstallRecord second;
    second.install.ped = ped.entity;
    second.install.state = quarn::k_install_state_installed;
    // Patches geometry 0 again on top of the first install, so this record's saved bytes are those
    // the first one wrote. Undone in the wrong order, they would be left behind in memory.
    second.install.patches.push_back(patch_geometry(0, 0, 0x55));
    second.key = {r().drawables[1], quarn::k_lod_high, 1};
    soldiers.npc_installs.push_back(std::move(first));
    soldiers.npc_installs.push_back(std::move(second));
    // Has to be dropped without a write, or the comparison with the starting bytes would show its
    // traces.
    soldiers.npc_installs.push_back(stale_install(r().drawables[2], 0));
    soldiers.failed_keys = {{1, 2, 3}};
    soldiers.installed_parts = {{r().drawables[0], 0}};
    soldiers.player_retry = 5;

    soldiers.restore_all(ctx);
    EXPECT_TRUE(soldiers.npc_installs.empty());
    EXPECT_TRUE(soldiers.failed_keys.empty());
    EXPECT_TRUE(soldiers.installed_parts.empty());
    EXPECT_EQ(soldiers.player_retry, 0u);
    const auto runs = quarn::sim::SimDrawables::diff(start, fixture.snapshot());
    EXPECT_TRUE(runs.empty()) << quarn::sim::SimDrawables::describe(runs);
    EXPECT_TRUE(released.empty()) << "handed-in textures stay registered";

    // Taken after the first restore. With the lists empty, the second run has no record to write
    // from.
    const auto after = fixture.snapshot();
    soldiers.restore_all(ctx);
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(after, fixture.snapshot()).empty())
        << "a second restore writes nothing";
}

TEST_F(MeshUpkeep, RestoreShowsHiddenPartsAndForgetsARebuiltPlayerInstall) {
    const auto clean = fixture.snapshot();
    // Only part 0 stays visible, so parts 1 and 2 give the two records.
    const std::uint32_t used[] = {0};
    quarn::HiddenParts hidden = quarn::hide_components_except(r().draw_object, used);
    ASSERT_EQ(hidden.records.size(), 2u);
    soldiers.hidden_parts.push_back({r().draw_object, std::move(hidden)});
    soldiers.restore_all(ctx);
    EXPECT_TRUE(soldiers.hidden_parts.empty());
    const auto runs = quarn::sim::SimDrawables::diff(clean, fixture.snapshot());
    EXPECT_TRUE(runs.empty()) << quarn::sim::SimDrawables::describe(runs);

    soldiers.player_install = multi_part_install();
    // Read while the install is in place, so that it can be told afterwards whether this geometry
    // was left alone.
    const auto installed_tail = bytes_at(geometry(2).vertex_data, 64);
    // One host that no longer matches is enough for the whole install to count as rebuilt. Undoing
    // the other hosts would leave a mix of old and new parts, so geometry 2 keeps its installed
    // bytes.
    fixture.rewrite_vertex_bytes(0); // the game rebuilt the first host
    const auto rebuilt = bytes_at(geometry(0).vertex_data, 64);
    soldiers.restore_all(ctx);
    EXPECT_FALSE(soldiers.player_install.has_value());
    EXPECT_EQ(bytes_at(geometry(0).vertex_data, 64), rebuilt) << "the game's bytes stay";
    EXPECT_EQ(bytes_at(geometry(2).vertex_data, 64), installed_tail)
        << "a forgotten install is not undone in part";
}

} // namespace
