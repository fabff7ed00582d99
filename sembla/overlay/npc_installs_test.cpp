// The mesh upkeep dressing the player and NPCs with real in-place installs on the simulated
// drawables: a player and two NPCs, each with a draw object of its own, and one replacement model
// (the figure that fits the simulated skeleton).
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
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_ped_draw.hpp"

using namespace sembla;

namespace {

namespace up = quarn::offsets::upkeep;

constexpr std::uint64_t k_civilian = 0x00C1F11A00000001;
// No test registers a dictionary under this id, so a set that names it binds no textures and the
// installs change nothing but mesh data.
constexpr std::int32_t k_unresolved_dictionary = 4242;

class NpcInstalls : public quarn::testing::DrawablesTest {
protected:
    // Sets the scene the tests start from: one single-level model, story models excluded, the
    // player at the base point and two civilian NPCs nearby. player_mesh_name is left alone, so a
    // test that wants the player dressed sets it itself.
    NpcInstalls() {
        quarn::set_install_settings({});
        quarn::rt::set_debug_enabled(true);
        models.add(k_civilian, 6);
        models.add(up::k_soldier_models[0], 6);
        models.add(up::k_story_jason, 6);
        put<std::uint64_t>(r().draw_object + 8, r().drawables[0]); // its own drawable
        world.set_player(wearer);
        for (int i = 0; i < 2; ++i) {
            npcs.push_back(world.spawn_ped({0, 0, 0}));
            npc_records.push_back(fixture.add_wearer(npcs.back().address));
            put<std::uint64_t>(npc_records.back().draw_object + 8, npc_records.back().drawables[0]);
            dress_npc(i, k_civilian);
        }
        // Needs the NPC list filled, because it moves the NPCs along with the player; they were
        // spawned at the origin.
        place_player(0);

        NpcModelLevels figure;
        figure.name = "figure.glb";
        figure.levels.push_back({quarn::testing::figure_mesh(r().skeleton), std::nullopt});
        // texture_sets runs parallel to levels, one set for each, so both lists must grow
        // together.
        figure.texture_sets.push_back(preset_set(k_unresolved_dictionary));
        soldiers.models.push_back(std::move(figure));
        soldiers.excluded_models = {up::k_story_jason, up::k_story_lucia};
        ctx = {&services, 0};
    }
    // The install settings and the debug switch live outside the fixture and would otherwise leak
    // into the next test.
    ~NpcInstalls() override {
        quarn::set_install_settings({});
        quarn::rt::set_debug_enabled(false);
    }

    // A set the install takes as handed in; the dictionary id resolves only when the fixture
    // made it.
    static TextureSet preset_set(std::int32_t id) {
        TextureSet set;
        set.diffuse = {1, id};
        set.normal = {TextureEntryState::Absent, {}};
        return set;
    }
    void dress_npc(int i, std::uint64_t model) {
        world.set_model_info(npcs[i], models.info_of(model));
    }
    // The player `metres` east of the base point's x distance of 1400 m, NPCs 3 m from it.
    void place_player(float from_base) {
        // The offset goes on x alone, so the distance from the base equals from_base. NPC 0 lands
        // 3 m from the player and NPC 1 lands 6 m away, which makes NPC 0 the nearest and the
        // first candidate.
        const quarn::sim::SimPosition at{up::k_base_x + from_base, up::k_base_y, up::k_base_z};
        world.place(wearer.address, at, 0);
        for (std::size_t i = 0; i < npcs.size(); ++i) {
            world.place(npcs[i].address, {at.x + 3.0f * (i + 1), at.y, at.z}, 0);
        }
    }
    // Asks done before each tick and returns quietly at the limit, 600 ticks or 30 cycles, so
    // callers have to assert the condition afterwards.
    void tick_until(const std::function<bool()>& done, int limit = 600) {
        for (int i = 0; i < limit && !done(); ++i) {
            soldiers.tick(ctx);
        }
    }
    // Runs whole cycles of 20 ticks. With the counter at 0 or a multiple of 20, each block of 20
    // holds exactly one cycle.
    void cycles(int n) {
        for (int i = 0; i < 20 * n; ++i) {
            soldiers.tick(ctx);
        }
    }
    bool dressed() const {
        // The player's hidden parts, and those of each NPC the first pass keeps up.
        return soldiers.player_install && soldiers.npc_installs.size() == 2 &&
               !soldiers.hidden_parts.empty();
    }
    // Counts log lines, not occurrences: a line that holds the text twice counts once.
    std::size_t lines_with(const std::string& text) const {
        const auto lines = log_texts();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }
    bool npc_dressed(std::size_t i) const {
        return std::any_of(
            soldiers.npc_installs.begin(), soldiers.npc_installs.end(),
            [&](const NpcInstallRecord& n) { return n.install.ped.address == npcs[i].address; });
    }

    quarn::sim::SimModels models{game};
    quarn::sim::SimPedDraw draw{game}; // the textures the kept NPCs' entries set at once
    std::vector<quarn::sim::SimEntity> npcs;
    std::vector<quarn::sim::SimDrawableRecords> npc_records;
    quarn::ServicesCell services;
    quarn::Ctx ctx{};
    Soldiers soldiers;
};

TEST_F(NpcInstalls, RestoreLeavesDrawablesByteIdentical) {
    soldiers.player_mesh_name = "figure.glb";
    soldiers.player_model_index = 0;
    // Taken before the first tick, so the later diff covers every byte the upkeep wrote.
    const auto start = fixture.snapshot();
    tick_until([&] { return dressed(); });
    ASSERT_TRUE(dressed());
    EXPECT_EQ(lines_with("sembla: player -> figure.glb: installed"), 1u);
    EXPECT_EQ(lines_with("-> figure.glb in comps ["), 2u);
    EXPECT_FALSE(soldiers.installed_parts.empty());
    // Proves that the installs really changed the drawables; without it the empty diff after the
    // restore would show nothing.
    EXPECT_FALSE(quarn::sim::SimDrawables::diff(start, fixture.snapshot()).empty());

    soldiers.restore_all(ctx);
    EXPECT_FALSE(soldiers.player_install.has_value());
    EXPECT_TRUE(soldiers.npc_installs.empty());
    EXPECT_TRUE(soldiers.hidden_parts.empty());
    // The diff can be empty here because the model's dictionary id does not resolve; with a real
    // one, bound texture slots would remain.
    const auto runs = quarn::sim::SimDrawables::diff(start, fixture.snapshot());
    EXPECT_TRUE(runs.empty()) << quarn::sim::SimDrawables::describe(runs);
    const auto after = fixture.snapshot();
    // A second restore finds no records left and must not write old bytes again.
    soldiers.restore_all(ctx);
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(after, fixture.snapshot()).empty());
}

TEST_F(NpcInstalls, RestoreLeavesOnlyTheBoundTextureSlots) {
    const std::uint64_t texture = fixture.new_texture();
    const std::uint64_t list[1] = {texture};
    // Replaces the unresolvable set with one whose dictionary exists, so this time the install
    // binds a texture.
    soldiers.models[0].texture_sets[0] = preset_set(fixture.add_dictionary(list));
    soldiers.player_mesh_name = "figure.glb";
    // Taken after the texture and its dictionary are made, so their own writes stay out of the
    // diff.
    const auto start = fixture.snapshot();
    tick_until([&] { return dressed(); });
    ASSERT_TRUE(dressed());
    soldiers.restore_all(ctx);
    const auto runs = quarn::sim::SimDrawables::diff(start, fixture.snapshot());
    ASSERT_FALSE(runs.empty()) << "the bound textures stay";
    for (const auto& run : runs) {
        // A leftover run must lie wholly inside one shader's block of 8 slots of 8 bytes, 64 bytes
        // in all. A run that starts in the block but reaches past its end fails too.
        const bool in_slots = std::any_of(r().shaders.begin(), r().shaders.end(), [&](auto& s) {
            return run.address >= s.slots && run.address + run.after.size() <= s.slots + 8 * 8;
        });
        EXPECT_TRUE(in_slots) << quarn::sim::SimDrawables::describe({run});
    }
}

TEST_F(NpcInstalls, AwayFromTheBaseOnlyTheFamilyIsDressed) {
    struct Row {
        float from_base;
        std::uint64_t model;
        bool dressed;
    };
    // The limit for other models lies between 1400 m and 1600 m from the base. The soldier model
    // is dressed beyond it, while an excluded model is not dressed even at 0 m.
    const Row rows[] = {{1400, k_civilian, true},
                        {1600, k_civilian, false},
                        {1600, up::k_soldier_models[0], true},
                        {0, up::k_story_jason, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(quarn::rt::format("{} m, {:#x}", row.from_base, row.model));
        soldiers.restore_all(ctx);
        place_player(row.from_base);
        dress_npc(0, row.model);
        dress_npc(1, row.model);
        // A zero counter and no cooldown let the single cycle below make its attempt at once,
        // whatever the previous row left behind.
        soldiers.tick_counter = 0;
        soldiers.cooldown = 0;
        cycles(1);
        // Both NPCs wear the row's model, yet the count is 1, since a cycle makes at most one
        // install.
        EXPECT_EQ(soldiers.npc_installs.size(), row.dressed ? 1u : 0u);
    }
}

TEST_F(NpcInstalls, APartSharingThePlayersDrawableIsNeverAHost) {
    // Part 0, the largest, of both NPCs wears the player's drawable: the install goes to part 1.
    for (const auto& npc : npc_records) {
        // The byte offsets of the three detail levels within component 0's entry; all are
        // overwritten so that no level offers part 0 as a host.
        for (const std::uint64_t level : {0, 24, 48}) {
            put<std::uint64_t>(npc.component_tables[0] + level, r().drawables[0]);
        }
    }
    cycles(1);
    ASSERT_EQ(soldiers.npc_installs.size(), 1u);
    const std::uint64_t own_part = npc_records[0].drawables[1];
    const std::uint64_t other_part = npc_records[1].drawables[1];
    ASSERT_FALSE(soldiers.installed_parts.empty());
    for (const InstalledPart& p : soldiers.installed_parts) {
        EXPECT_NE(p.drawable, r().drawables[0]);
        // Which NPC is chosen does not matter here, only that the host is its part 1.
        EXPECT_TRUE(p.drawable == own_part || p.drawable == other_part);
    }
}

TEST_F(NpcInstalls, AtTheMiddleLevelOneLevelModelsUseLevelZero) {
    // The nearest NPC wears nothing at the high level: its first attempt is the middle level.
    for (std::uint64_t c = 0; c < 3; ++c) {
        // A component's entry is 96 bytes and its high-level pointer sits at +48, so component 2
        // is cleared at 96 * 2 + 48 = 240.
        put<std::uint64_t>(npc_records[0].component_tables[0] + 96 * c + 48, 0);
    }
    for (const std::size_t levels : {1u, 2u}) {
        SCOPED_TRACE(levels);
        soldiers.restore_all(ctx);
        NpcModelLevels& model = soldiers.models[0];
        // Drops a second level so that the model is rebuilt from its first one; the texture sets
        // are cut to match.
        model.levels.resize(1);
        model.texture_sets.resize(1);
        if (levels == 2) {
            model.levels.push_back({quarn::testing::figure_mesh(r().skeleton), std::nullopt});
            model.texture_sets.push_back(preset_set(k_unresolved_dictionary + 1));
        }
        soldiers.tick_counter = 0;
        soldiers.cooldown = 0;
        cycles(1);
        ASSERT_EQ(soldiers.npc_installs.size(), 1u);
        const NpcInstallRecord& npc = soldiers.npc_installs[0];
        EXPECT_EQ(npc.install.ped.address, npcs[0].address);
        // The key ends with the detail-level offset and then the model index, so the offset is the
        // last entry but one.
        EXPECT_EQ(npc.key[npc.key.size() - 2], quarn::k_lod_mid);
        ASSERT_FALSE(soldiers.part_infos.empty());
        // With one level the middle slot falls back to index 0; with two it takes index 1, hence
        // levels - 1.
        EXPECT_EQ(soldiers.part_infos.back().level, levels - 1);
        EXPECT_EQ(quarn::install_settings().hosts, 0u);
        // The shared settings must read as before the attempt, although the install itself went to
        // the middle level.
        EXPECT_EQ(quarn::install_settings().lod_offset, quarn::k_lod_high);
    }
}

TEST_F(NpcInstalls, AFailedKeyIsNotTriedAgain) {
    soldiers.models[0].levels[0].mesh = {}; // no vertices: every install fails
    cycles(1);
    ASSERT_EQ(soldiers.failed_keys.size(), 1u);
    EXPECT_EQ(soldiers.failed_keys[0].back(), 0u) << "the model index ends the key";
    EXPECT_EQ(soldiers.failed_keys[0][soldiers.failed_keys[0].size() - 2], quarn::k_lod_high);
    EXPECT_EQ(lines_with("sembla: npc model 0xc1f11a00000001 slot 0x30: install failed"), 1u);
    EXPECT_EQ(soldiers.cooldown, 20u);
    EXPECT_EQ(quarn::install_settings().hosts, 0u) << "the switches come back after a failure";
    EXPECT_EQ(quarn::install_settings().lod_offset, quarn::k_lod_high);
    // One of these two cycles passes in the cooldown, so they add a single key.
    cycles(2);
    EXPECT_EQ(soldiers.failed_keys.size(), 2u) << "the other NPC, then the middle level";
    // Long enough to use up the remaining keys; the six cycles after it must then add none.
    cycles(10);
    const std::size_t keys = soldiers.failed_keys.size();
    cycles(6);
    EXPECT_EQ(soldiers.failed_keys.size(), keys) << "no key is tried twice";
    // A repeated attempt could fail without adding a key, so the log lines are counted against the
    // keys as well.
    EXPECT_EQ(lines_with("install failed"), keys);
}

TEST_F(NpcInstalls, WithAnAtlasEveryInstallCopiesTheAtlasSet) {
    const std::uint64_t list[1] = {fixture.new_texture()};
    const TextureSet atlas = preset_set(fixture.add_dictionary(list));
    soldiers.atlas_pixels = BakedTexture{1, 1, {1, 2, 3, 4}};
    // The cache is filled beforehand, so the upkeep can take the set from it instead of making one
    // from the pixels.
    soldiers.atlas_cache = atlas;
    cycles(1);
    ASSERT_EQ(soldiers.npc_installs.size(), 1u);
    // The model started with the unresolvable id, so equality shows that its set was overwritten
    // by the atlas set.
    EXPECT_EQ(soldiers.models[0].texture_sets[0].diffuse, atlas.diffuse);
    EXPECT_EQ(soldiers.npc_installs[0].install.textures[0].id, atlas.diffuse.slot);
    EXPECT_EQ(soldiers.texture_name_counter, 0u) << "no set of its own was made";
}

TEST_F(NpcInstalls, AFailedPlayerInstallWaitsThirtyCycles) {
    soldiers.player_mesh_name = "figure.glb";
    soldiers.models[0].levels[0].mesh = {};
    soldiers.excluded_models.push_back(k_civilian); // the NPC pass stays out of the count
    cycles(1);
    EXPECT_EQ(lines_with("sembla: player -> figure.glb: FAILED"), 1u);
    EXPECT_EQ(soldiers.player_retry, 30u);
    // Cycle 1 fails, cycle 2 is the cooldown and cycles 3 to 32 bring the retry count from 30 to
    // 0. The second attempt comes in cycle 33.
    cycles(31); // the cooldown cycle, then thirty that only count down
    EXPECT_EQ(lines_with("FAILED"), 1u);
    cycles(1);
    EXPECT_EQ(lines_with("FAILED"), 2u);
}

TEST_F(NpcInstalls, ARebuiltPlayerInstallIsRedoneWithTheSameSet) {
    soldiers.player_mesh_name = "figure.glb";
    soldiers.excluded_models.push_back(k_civilian);
    const auto start = fixture.snapshot();
    cycles(1);
    ASSERT_TRUE(soldiers.player_install.has_value());
    const TextureSet set = soldiers.models[0].texture_sets[0];
    cycles(1);
    EXPECT_TRUE(soldiers.player_install.has_value()) << "the cooldown cycle";
    // The player changes clothes: the game rebuilds every part as it was.
    for (const auto& run : quarn::sim::SimDrawables::diff(start, fixture.snapshot())) {
        fixture.poke(run.address, run.before.data(), run.before.size());
    }
    // This cycle notices that the install is gone and drops the record; the new install follows in
    // a later one.
    cycles(1);
    EXPECT_FALSE(soldiers.player_install.has_value());
    tick_until([&] { return soldiers.player_install.has_value(); });
    ASSERT_TRUE(soldiers.player_install.has_value());
    EXPECT_EQ(soldiers.models[0].texture_sets[0].diffuse, set.diffuse);
    // A raised counter would mean that the second install made a new set instead of reusing the
    // first.
    EXPECT_EQ(soldiers.texture_name_counter, 0u);
    EXPECT_EQ(lines_with("sembla: player -> figure.glb: installed"), 2u);
}

TEST_F(NpcInstalls, HostGroupsAreDumpedAtTwoHundredModFourHundred) {
    cycles(1);
    ASSERT_EQ(soldiers.npc_installs.size(), 1u);
    // The first tick runs at 199 and logs nothing; the second runs at 200 and dumps the groups.
    soldiers.tick_counter = 199;
    soldiers.tick(ctx);
    EXPECT_EQ(lines_with("sembla:   host sg 0x"), 0u);
    soldiers.tick(ctx);
    EXPECT_GE(lines_with("sembla:   host sg 0x"), 1u);
    EXPECT_LE(lines_with("sembla:   host sg 0x"), 3u);
}

} // namespace
