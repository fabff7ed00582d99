// One call of the services upkeep over the simulated host and game: with every list empty, and
// with 50 marker attachments (each marker moved to its entity) and 50 dress requests whose outfit
// has not streamed yet (each asks the game, and stays). The clock stands still, so no record
// times out.
//
// The mesh upkeep's first pass over 32 dressed NPCs near the player, in ms per cycle: each NPC
// borrows the player's lender group, keeps a palette copy, holds its high detail level and
// collects its per-draw texture entries (its own and, shared by all, its group's), the steady
// cycle after the first has recorded everything. There is no reference to compare with.
//
// One NPC cycle of the mesh upkeep (its preparation with the soldier family's walk over a ped
// variation table of 4,096 full groups, two entries a slot, and the install pass over 32 peds,
// none of which it dresses: they are away from the base area and not of the family), in ms per
// cycle. There is no reference to compare with.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/services.hpp"
#include "quarn/core/upkeep.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/soldier_family.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/soldiers_dressed.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/game/sim_ped_draw.hpp"
#include "sim/game/sim_ped_parts.hpp"
#include "sim/game/sim_ped_variations.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

// The game's layout, as the documents give it.
constexpr std::uint64_t k_marker_manager = 0x999ABD0;
// The loaded fixture places `marker_by_id` here, so a lookup of a marker by its id ends in
// `g_markers`.
constexpr std::uint64_t k_fn_marker_by_id = 0xC1A850;
// The address of this place is written as the first word of every placed object.
constexpr std::uint64_t k_framework_marker_table = 0x66E0090;
// Offset within a marker of the pointer to its placed object. The pointer ends at 0xB8, inside the
// 0x100 bytes allocated for a marker.
constexpr std::uint64_t k_marker_object = 0xB0;

// The count of marker attachments and, separately, of dress requests: a loaded fixture holds 100
// records in all.
constexpr std::uint32_t k_records = 50;
// Must divide `k_records` evenly. Otherwise fewer records would be made than the benchmark's final
// check expects.
constexpr std::uint32_t k_entities = 10; // each followed by 5 markers, each ped asked for 5 times
// Serves both as the time stored in each dress request and as the time given to every upkeep call,
// so the age of a request stays zero however long the run is.
constexpr std::uint64_t k_now = 100'000;

// Indexed by marker id. Ids start at 1, so slot 0 stays zero. It is global because the simulated
// game calls a plain function, which has no way to reach the fixture.
std::uint64_t g_markers[k_records + 1] = {};
// An id outside the table answers 0, as id 0 does. The first argument is not used.
QUARN_WINAPI std::uint64_t marker_by_id(std::uint64_t, std::uint32_t id) {
    return id <= k_records ? g_markers[id] : 0;
}

// Members are built in this order and destroyed in reverse: the game needs the host, the entities
// and outfits need the game, and the services that hold their addresses go first.
struct Fixture {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimEntities world{game};
    sim::SimOutfits outfits{game, 4};
    Services services;

    // Game table, imports and pool checks are reset in both cases, so nothing remembered from an
    // earlier fixture in the same process is used with this one's game.
    explicit Fixture(bool loaded) {
        rt::accept_game_table();
        rt::forget_game_imports();
        forget_pool_checks();
        if (!loaded) {
            return;
        }
        auto* manager = static_cast<std::uint8_t*>(game.game_alloc(0x40));
        game.write<std::uint64_t>(k_marker_manager, reinterpret_cast<std::uint64_t>(manager));
        game.place_function(k_fn_marker_by_id, reinterpret_cast<void*>(&marker_by_id));
        const std::uint64_t table = game.address(k_framework_marker_table);
        for (std::uint32_t i = 0; i < k_entities; ++i) {
            const sim::SimEntity object = world.spawn_object({1.0f * i, 2.0f, 3.0f});
            const sim::SimEntity ped = world.spawn_ped({4.0f, 1.0f * i, 5.0f});
            for (std::uint32_t j = 0; j < k_records / k_entities; ++j) {
                // Numbers the markers 1 to 50 without gaps: entity 0 gets 1 to 5 and entity 9 gets
                // 46 to 50.
                const std::uint32_t id = i * (k_records / k_entities) + j + 1;
                auto* marker = static_cast<std::uint8_t*>(game.game_alloc(0x100));
                auto* placed = static_cast<std::uint8_t*>(game.game_alloc(0x40));
                // Builds the chain that is followed from a marker: the marker points to its placed
                // object, whose first word is the address of the marker table. Both links must be
                // there before the first upkeep call.
                std::memcpy(placed, &table, 8);
                const auto placed_at = reinterpret_cast<std::uint64_t>(placed);
                std::memcpy(marker + k_marker_object, &placed_at, 8);
                g_markers[id] = reinterpret_cast<std::uint64_t>(marker);
                // The generation is stored beside the address, so that a record can be told from a
                // later entity at the same address.
                services.game.marker_attachments.push_back(
                    {object.address, id, object.generation, EntityKind::Object});
                // Five requests share one ped, but the key differs for each, from 0x9001 to
                // 0x9032, so they are separate requests.
                services.game.spawn_records.push_back(
                    {OutfitKey{0x9000 + id, id}, ped.address, k_now, ped.generation});
            }
        }
    }

    // Every record must still be there afterwards: a dropped one would make the rest cheaper.
    void run(benchmark::State& state, std::size_t records) {
        // The same services go through every iteration, so each call finds the load the last one
        // left. That is why the records must survive.
        for (auto _ : state) {
            upkeep_services(services, k_now);
        }
        // Checked after the loop, outside the measured time. The sum is 0 for the empty fixture
        // and 100 for the loaded one.
        if (services.game.marker_attachments.size() + services.game.spawn_records.size() !=
            records) {
            state.SkipWithError("a record was dropped");
        }
    }
};

// The fixed cost of a call, to subtract from the loaded figure below.
void BM_upkeep_every_list_empty(benchmark::State& state) {
    Fixture fixture(false);
    fixture.run(state, 0);
}
BENCHMARK(BM_upkeep_every_list_empty);

void BM_upkeep_50_markers_50_dress_requests(benchmark::State& state) {
    Fixture fixture(true);
    fixture.run(state, 2 * k_records);
}
BENCHMARK(BM_upkeep_50_markers_50_dress_requests);

// With 16 entries in each group the walk covers 65,536 entries.
constexpr std::uint32_t k_variation_groups = 4096;
constexpr std::uint32_t k_cycle_peds = 32;

// The simulated parts are held by pointer because they are made in the constructor's body, after
// the host has been set up. They are declared in order of dependence, so they are destroyed before
// the game and host they use.
struct CycleFixture {
    sim::SimHost host;
    std::unique_ptr<sim::SimGame> game;
    std::unique_ptr<sim::SimEntities> world;
    std::unique_ptr<sim::SimModels> models;
    std::unique_ptr<sim::SimDrawables> drawables;
    std::unique_ptr<sim::SimPedVariations> table;
    ServicesCell services;
    sembla::Soldiers soldiers;
    PedRef player;

    CycleFixture() {
        host.allow_leaks();
        game = std::make_unique<sim::SimGame>(host);
        rt::accept_game_table();
        rt::forget_game_imports();
        forget_pool_checks();
        world = std::make_unique<sim::SimEntities>(*game, 64);
        models = std::make_unique<sim::SimModels>(*game, sim::SimModelOptions{16, 64, 0x240, 128});
        drawables = std::make_unique<sim::SimDrawables>(*game);
        table = std::make_unique<sim::SimPedVariations>(*game);
        const sim::SimEntity me = world->spawn_ped({10, 20, 30});
        drawables->wear(me.address);
        world->set_player(me);
        player = PedRef::make(me.address, me.generation);
        // Soldier models get tags from 1 up and the plain ones 100 to 163, so the two ranges stay
        // apart as long as fewer than 100 soldier models are listed.
        std::uint32_t tag = 1;
        for (const std::uint64_t m : offsets::upkeep::k_soldier_models) {
            models->add(m, 6);
            models->set_ped_tag(m, tag++);
        }
        for (std::uint64_t m = 0; m < 64; ++m) {
            models->add(0xC1F11A0000000000 + m, 6);
            models->set_ped_tag(0xC1F11A0000000000 + m, 100 + static_cast<std::uint32_t>(m));
        }
        std::vector<sim::SimVariationGroup> groups(k_variation_groups);
        for (std::uint32_t g = 0; g < k_variation_groups; ++g) {
            for (std::uint32_t s = 0; s < 16; ++s) {
                // Keys run on from group to group and start again at 200. Group 12 holds 192 to
                // 199 and then 0 to 7. The 16 keys within a group therefore always differ, while
                // each key comes back over 300 times in the table.
                const std::uint32_t key = (g * 16 + s) % 200;
                // The second value depends on the group, so the same key meets different pairs:
                // key 0 comes with 2000 in group 0 and with 2005 in group 12.
                groups[g].push_back({0, key, {1000 + key, 2000 + g % 7}});
            }
        }
        table->build(groups);
        // All NPCs share the first of the plain models, which keeps them out of the soldier
        // family.
        const std::uint64_t civilian = models->info_of(0xC1F11A0000000000);
        for (std::uint32_t i = 0; i < k_cycle_peds; ++i) {
            // The NPCs stand in a row from 1 to 4.1 units from the player, who is at the position
            // the benchmark passes in.
            const sim::SimEntity npc = world->spawn_ped({11.0f + 0.1f * i, 20, 30});
            world->set_model_info(npc, civilian);
        }
        // One model with an empty level and an empty texture set: the lists are not empty, but
        // there is no mesh to install, which fits the check that no install is attempted.
        soldiers.models.resize(1);
        soldiers.models[0].name = "figure.glb";
        soldiers.models[0].levels.resize(1);
        soldiers.models[0].texture_sets.resize(1);
    }
};

void BM_npc_cycle_32_peds_4096_groups(benchmark::State& state) {
    CycleFixture f;
    const Ctx ctx{&f.services, 0};
    const Vec3 at{10, 20, 30};
    std::size_t family = 0;
    for (auto _ : state) {
        // The preparation gathers the peds and the family, and the install pass works from that
        // result, so the two are timed together as one cycle.
        const sembla::NpcCycle cycle = sembla::prepare_npc_cycle(f.soldiers, f.player, at);
        family = cycle.family.size();
        // Fewer peds, or an install below, would mean that other work is being timed than the name
        // says, so both end in an error rather than a figure.
        if (cycle.peds.size() != k_cycle_peds) {
            state.SkipWithError("the peds were not found");
        }
        if (sembla::npc_install_pass(f.soldiers, ctx, cycle)) {
            state.SkipWithError("an install was attempted");
        }
    }
    state.counters["family"] = static_cast<double>(family);
    // The counter is divided by the time and then inverted. For 200 cycles in 0.5 s that is 0.2 /
    // 0.5 = 0.4, inverted 2.5 ms per cycle.
    state.counters["ms_per_cycle"] =
        benchmark::Counter(1e-3 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_npc_cycle_32_peds_4096_groups)->Unit(benchmark::kMillisecond);

// The part of the cycle that walks the variation table.
void BM_variation_walk_4096_groups(benchmark::State& state) {
    // The walk takes no argument and finds the table through the simulated game, so the fixture
    // must live until the loop is over.
    CycleFixture f;
    std::size_t keys = 0;
    // Taken after the fixture is built, so that its own queries are not counted. The difference is
    // divided by the iterations to give queries per walk.
    const std::uint64_t queries_before = f.game->memory_query_count();
    for (auto _ : state) {
        keys = sembla::read_variation_values().size();
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["queries"] = static_cast<double>(f.game->memory_query_count() - queries_before) /
                                static_cast<double>(state.iterations());
}
BENCHMARK(BM_variation_walk_4096_groups)->Unit(benchmark::kMillisecond);

// ---- The mesh upkeep's dressed NPCs ----------------------------------------------------------

constexpr std::uint32_t k_dressed = 32;
constexpr std::uint64_t k_player_global = 0xAB56E38;

// The player wears the simulated drawable with a mesh installed, and 32 NPCs have parts, slot
// tables, palettes and draw lists of their own. The lists in `soldiers` describe them as already
// dressed, so the benchmark needs no install pass.
struct DressedFixture {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimEntities world{game, 64}; // the player and 32 NPCs
    sim::SimDrawables drawables{game};
    sim::SimPedParts parts{drawables};
    sim::SimPedDraw draw{game};
    ServicesCell services;
    sembla::Soldiers soldiers;
    sembla::UpkeepPlayer player;
    std::vector<PedRef> peds;

    DressedFixture() {
        rt::accept_game_table();
        rt::forget_game_imports();
        forget_pool_checks();
        // The per-draw tables are state outside the fixture. They get this game's base here, and
        // the benchmark clears them at its end, before the fixture and its game are gone.
        sembla::set_per_draw_game_base(game.image_base());
        const sim::SimDrawableRecords& r = drawables.records();
        const sim::SimEntity wearer = world.spawn_ped({0, 0, 0});
        drawables.wear(wearer.address);
        // The global and the `player` member must name the same ped, since both stand for the one
        // whose group the NPCs borrow.
        game.write<std::uint64_t>(k_player_global, wearer.address);
        player = {PedRef::make(wearer.address, wearer.generation), r.draw_object};
        const std::uint64_t slot_words[3] = {0x51A0, 0x51A8, 0x51B0};
        parts.add_slot_table(r.render_data[0], slot_words);
        soldiers.player_install = player_install(r);
        soldiers.models.push_back(model(r));
        soldiers.npc_borrow_mid = true;
        soldiers.npc_hold_hd = true;
        // One shader group for all NPCs. This sharing is what makes the final count 33 texture
        // entries and not 64.
        const std::uint64_t plain = parts.add_shader_group(std::vector{r.shaders[0].shader});
        const std::uint64_t held = parts.add_drawable(2, 0);
        for (std::uint32_t i = 0; i < k_dressed; ++i) {
            add_npc(i, plain, held);
        }
    }

    // An install in place over the fixture's first geometry, on parts 0 and 1.
    MeshInstallRecord player_install(const sim::SimDrawableRecords& r) {
        MeshInstallRecord record;
        record.state = k_install_state_installed;
        PatchRecord patch;
        patch.descriptor = r.geometries[0].meshlet_descriptor;
        // The word and the vertex head are read back from simulated memory, so the record agrees
        // with what is there and the install counts as still in place.
        drawables.peek(patch.descriptor + 8, &patch.new_descriptor_word, 8);
        patch.vertex_data = r.geometries[0].vertex_data;
        drawables.peek(patch.vertex_data, patch.written_head.data(), patch.written_head.size());
        record.patches.push_back(std::move(patch));
        record.used_parts = {0, 1};
        return record;
    }
    sembla::NpcModelLevels model(const sim::SimDrawableRecords&) {
        sembla::NpcModelLevels m;
        m.name = "soldier.glb";
        // Each call makes a new texture and a dictionary with just that one, so diffuse, normal
        // and specular do not share any.
        const auto dictionary = [&] {
            const std::uint64_t list[1] = {drawables.new_texture()};
            return TextureDict{list[0], drawables.add_dictionary(list)};
        };
        sembla::TextureSet set;
        set.diffuse = dictionary();
        set.normal = {sembla::TextureEntryState::Present, dictionary()};
        set.specular = {sembla::TextureEntryState::Present, dictionary()};
        m.texture_sets.push_back(set);
        return m;
    }
    // Builds one NPC in game memory and then records it in `soldiers`. The drawable `d` ties the
    // two together: it is in the draw object, the draw list and the three records added at the
    // end.
    void add_npc(std::uint32_t i, std::uint64_t plain, std::uint64_t held) {
        const std::uint64_t d = parts.add_drawable(0, plain);
        // The first part uses `d` for both the middle and the high level, while the second has a
        // high level only.
        const sim::SimPedParts::DrawObject object =
            parts.add_draw_object({{{.mid = d, .mid_group = plain, .high = d, .high_group = plain},
                                    {.high = parts.add_drawable(1, plain), .high_group = plain}},
                                   {{}}});
        const sim::SimEntity ped = world.spawn_ped({1.0f * i, 2.0f, 0});
        parts.dress(ped.address, object.draw_object);
        peds.push_back(PedRef::make(ped.address, ped.generation));
        const std::uint64_t slots[2] = {0x7700, 0x7708};
        parts.add_slot_table(object.render_data[0], slots);
        // Only the first part has an asset, and its id is the same for every NPC, so each
        // `load_asset` call below gives that id the same drawable again.
        const std::uint32_t ids[2] = {13, sim::k_sim_no_asset};
        parts.add_asset_records(object.render_data[0], ids);
        parts.add_palette_maps(object.render_data[0], {{1, 2, 3, 4}});
        const std::uint64_t list = parts.add_draw_list(object.render_data[0], 2);
        // The last value is 16 apart from one NPC to the next, from 0xD000 to 0xD1F0, so no two
        // NPCs share it.
        parts.set_draw_item(list, 0, 0, d, 0xD000 + 16 * i);
        parts.load_asset(13, held);
        soldiers.installed_parts.push_back({d, 0});
        soldiers.part_infos.push_back({d, 0, 0});
        // The first four values repeat the palette map added above for the same NPC, so record and
        // game memory agree. The last four are the copy's own values.
        soldiers.palette_records.push_back({{1, 2, 3, 4}, d, {7, 8, 9, 10}});
    }
};

void BM_upkeep_first_pass_32_dressed_npcs(benchmark::State& state) {
    DressedFixture f;
    // This untimed call does the recording that only a first pass has to do, so the loop measures
    // the steady cycle.
    sembla::keep_dressed_npcs(f.soldiers, f.services, f.player, f.peds);
    for (auto _ : state) {
        // Texture entries are collected anew in each cycle. Clearing them keeps the list from
        // growing over the run and lets the check below expect one cycle's worth.
        f.soldiers.cycle_texture_entries.clear();
        sembla::keep_dressed_npcs(f.soldiers, f.services, f.player, f.peds);
    }
    // One entry per NPC and one for the shared group make 33. The holds are not cleared between
    // passes, so exactly 64 also shows that repeated passes add no duplicates.
    if (f.soldiers.cycle_texture_entries.size() != k_dressed + 1 ||
        f.soldiers.hd_holds.size() != 2 * k_dressed) {
        state.SkipWithError("an NPC was not kept");
    }
    sembla::clear_per_draw_tables();
}
BENCHMARK(BM_upkeep_first_pass_32_dressed_npcs)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
