// Test support for the mesh upkeep's dressed NPCs, lenders and restore: the drawables fixture as
// the player (its draw object, parts 0..2, with an install on parts 0 and 1 that is still in
// place), and one NPC of the test's own dressed on part 0 with a model of one level whose
// textures are registered dictionaries. The NPC's part 0 draws with a shader group that has no
// diffuse texture, so that it borrows; its second render data holds part 0 without a
// high-level drawable, for the held detail levels.
//
// Every write of the upkeep is seen through its write observer, with the per-draw table counts
// and the asset releases made so far at that moment.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/soldiers_dressed.hpp"
#include "sembla/overlay/upkeep_writes.hpp"
#include "sim/game/sim_ped_draw.hpp"
#include "sim/game/sim_ped_parts.hpp"

namespace sembla::testing {

inline constexpr std::uint64_t k_player_global = 0xAB56E38;

// One observed write: where, how long, and what the per-draw tables and the store had then.
struct SeenWrite {
    std::uint64_t address = 0;
    std::size_t size = 0;
    std::uint64_t tables = 0;   // texture map + substitutions + redirects counts + lender object
    std::uint64_t borrowed = 0; // substitutions + redirects counts + lender object
    std::size_t releases = 0;
};

class UpkeepTest : public quarn::testing::DrawablesTest {
protected:
    UpkeepTest() {
        quarn::rt::set_debug_enabled(true);
        clear_per_draw_tables();
        reset_counters();
        set_per_draw_game_base(game.image_base());
        game.write<std::uint64_t>(k_player_global, wearer.address);
        const std::uint64_t player_slot_words[3] = {0x51A0, 0x51A8, 0x51B0};
        player_slots = parts.add_slot_table(r().render_data[0], player_slot_words);
        soldiers.player_install = intact_install({0, 1});

        diffuse = fixture.new_texture();
        normal = fixture.new_texture();
        specular = fixture.new_texture();
        soldiers.models.push_back(model_of(diffuse, normal, specular));

        plain_group = parts.add_shader_group(std::vector{r().shaders[0].shader});
        npc_high = parts.add_drawable(0, plain_group);
        npc_mid = parts.add_drawable(1, parts.add_shader_group(std::vector{r().shaders[0].shader}));
        other = parts.add_drawable(2, plain_group);
        npc_object = parts.add_draw_object(
            {{{.low = npc_mid,
               .low_group = plain_group,
               .mid = npc_mid,
               .mid_group = plain_group,
               .high = npc_high,
               .high_group = plain_group},
              {.low = other, .low_group = plain_group, .high = other, .high_group = plain_group}},
             {{.low = 0, .low_group = 0, .mid = 0, .mid_group = 0, .high = 0, .high_group = 0}}});
        npc = world.spawn_ped({12, 20, 30});
        parts.dress(npc.address, npc_object.draw_object);
        npc_ref = quarn::PedRef::make(npc.address, npc.generation);
        const std::uint64_t npc_slot_words[2] = {0x7700, 0x7708};
        npc_slots = parts.add_slot_table(npc_object.render_data[0], npc_slot_words);
        dress_part(npc_high);
        soldiers.npc_installs.push_back({{npc_high, other, 48, 0}, intact_install({0})});
        set_upkeep_write_observer(&UpkeepTest::observe, this);
    }
    ~UpkeepTest() override {
        set_upkeep_write_observer(nullptr, nullptr);
        clear_per_draw_tables();
        quarn::rt::set_debug_enabled(false);
    }

    static void reset_counters() {
        PerDrawCounters& c = per_draw_tables().counters;
        for (std::atomic<std::uint64_t>* v : {&c.draw_calls, &c.draw_hits, &c.lookup_calls,
                                              &c.lookup_hits, &c.setup_calls, &c.setup_hits}) {
            v->store(0);
        }
        for (PerDrawCounters::DrawCall& call : c.ring) {
            call.object.store(0);
            call.value.store(0);
        }
    }
    // An install whose one patch is the fixture's geometry 0 as it stands: in place, and undone
    // without changing a byte.
    quarn::MeshInstallRecord intact_install(std::vector<std::uint32_t> used) {
        quarn::MeshInstallRecord record;
        record.state = quarn::k_install_state_installed;
        quarn::PatchRecord patch;
        patch.descriptor = geometry(0).meshlet_descriptor;
        patch.new_descriptor_word = get<std::uint64_t>(patch.descriptor + 8);
        patch.old_descriptor_word = patch.new_descriptor_word;
        patch.vertex_data = geometry(0).vertex_data;
        fixture.peek(patch.vertex_data, patch.written_head.data(), patch.written_head.size());
        record.patches.push_back(std::move(patch));
        record.used_parts = std::move(used);
        return record;
    }
    // A model of one level with a registered texture set.
    NpcModelLevels model_of(std::uint64_t d, std::uint64_t n, std::uint64_t s) {
        NpcModelLevels model;
        model.name = "soldier.glb";
        TextureSet set;
        set.diffuse = dictionary(d);
        set.normal = {TextureEntryState::Present, dictionary(n)};
        set.specular = {TextureEntryState::Present, dictionary(s)};
        model.texture_sets.push_back(set);
        return model;
    }
    quarn::TextureDict dictionary(std::uint64_t texture) {
        const std::uint64_t list[1] = {texture};
        return {texture, fixture.add_dictionary(list)};
    }
    // The part drawable carries model 0 at level 0.
    void dress_part(std::uint64_t drawable) {
        soldiers.installed_parts.push_back({drawable, 0});
        soldiers.part_infos.push_back({drawable, 0, 0});
    }
    UpkeepPlayer player() const { return {ped, r().draw_object}; }
    void cycle() {
        const quarn::PedRef peds[1] = {npc_ref};
        keep_dressed_npcs(soldiers, services, player(), peds);
    }
    std::uint64_t entry(std::size_t render_data, std::size_t part) const {
        return npc_object.entry(render_data, part);
    }
    static std::uint64_t borrowed_counts() {
        const PerDrawTables& t = per_draw_tables();
        return t.substitutions.count.load() + t.redirects.count.load() +
               t.lender.draw_object.load();
    }
    static std::uint64_t table_counts() {
        return per_draw_tables().texture_map.count.load() + borrowed_counts();
    }

    static void observe(void* owner, std::uint64_t address, std::size_t size) {
        auto* self = static_cast<UpkeepTest*>(owner);
        self->seen.push_back(
            {address, size, table_counts(), borrowed_counts(), self->parts.releases().size()});
    }

    quarn::sim::SimPedParts parts{fixture};
    quarn::sim::SimPedDraw draw{game};
    quarn::ServicesCell services;
    Soldiers soldiers;
    std::uint64_t player_slots = 0;
    std::uint64_t diffuse = 0, normal = 0, specular = 0;
    std::uint64_t plain_group = 0;
    std::uint64_t npc_high = 0, npc_mid = 0, other = 0;
    quarn::sim::SimPedParts::DrawObject npc_object;
    quarn::sim::SimEntity npc;
    quarn::PedRef npc_ref;
    std::uint64_t npc_slots = 0;
    std::vector<SeenWrite> seen;
};

} // namespace sembla::testing
