// The picker pages and the nearby page on the menu model and the simulated world, with the
// nearby highlight's map blip and flashing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/files.hpp"
#include "quarn/game/entity_pool.hpp"
#include "sembla/hooks.hpp"
#include "sembla/main_page.hpp"
#include "sembla/mod_menu_test_support.hpp"
#include "sembla/picker_pages.hpp"
#include "sembla/rule_text.hpp"

using namespace sembla;
using quarn::MenuKey;
using quarn::sim::SimBlip;
using quarn::sim::SimEntity;

namespace {

// The cases check three places: the rows of the top page, the choice staged in `menu`, and the
// simulated world's blips and opacities. The last shows what a page does to the game, which the
// rows alone can't prove.
class PickerPages : public sembla::testing::MenuTest {
protected:
    // Builds the handle expected for a simulated ped: a fixed first word and the ped's address as
    // the second. It has to agree with the handles the simulated world gives out, or every
    // comparison against a nearby entry fails.
    quarn::ScriptHandle handle_of(const SimEntity& ped) {
        quarn::ScriptHandle handle;
        handle.words[0] = 0x77;
        handle.words[1] = ped.address;
        return handle;
    }
    // Reaches the page through row 10 of the target page, as a player would. A failed ASSERT here
    // leaves only this helper, so the calling test still runs on after it.
    void open_nearby() {
        open();
        ASSERT_TRUE(choose(k_row_target).has_value());
        ASSERT_TRUE(choose(10).has_value());
        ASSERT_EQ(top_id(), k_page_nearby);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const quarn::MenuRow& row : pages.back().rows) {
            out.push_back(row.label);
        }
        return out;
    }
    // Removed blips stay in the simulation's list with a flag, so they are skipped here. Returns
    // null when none is live. A second live blip fails the test but doesn't stop it. Callers ask
    // again after a frame that can change the highlight.
    const SimBlip* shown_blip() {
        const SimBlip* found = nullptr;
        for (const SimBlip& blip : world.blips().blips()) {
            if (!blip.removed) {
                EXPECT_EQ(found, nullptr) << "one blip at a time";
                found = &blip;
            }
        }
        return found;
    }
    std::uint8_t opacity(const SimEntity& ped) { return world.entities().opacity(ped.address); }
};

TEST_F(PickerPages, TargetPageStagesEachKindWithItsText) {
    struct Case {
        std::size_t row;
        quarn::TargetFilter target;
    };
    // Row 7 has no fixed model: it reads the player's model when chosen, which is Jason's in the
    // simulated world. Row 5 uses the same model the other way round, as the one ped left out.
    const Case cases[] = {
        {1, quarn::TargetModel{k_lucia_model}},        {4, quarn::TargetPedsExcept{}},
        {5, quarn::TargetPedsExcept{{k_jason_model}}}, {6, quarn::TargetVehiclesExcept{}},
        {7, quarn::TargetModel{k_jason_model}}, // the player's model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Staging a choice goes back to the main page, so each case starts again from a freshly
        // opened menu.
        open();
        ASSERT_TRUE(choose(k_row_target).has_value());
        ASSERT_TRUE(choose(c.row).has_value());
        ASSERT_TRUE(menu.staged_target);
        EXPECT_EQ(menu.staged_target->target, c.target);
        // Row 1 names the story character; the other rows take the general text of their target.
        EXPECT_EQ(menu.staged_target->label,
                  c.row == 1 ? std::string("Lucia") : target_text(c.target));
        EXPECT_EQ(top_id(), k_page_main);
    }
}

TEST_F(PickerPages, ThePlayersModelRowAnswersNotInGameWithoutAPlayer) {
    // A zero pointer stands for no player in the world. Row 7 then has no model to read, so it
    // must answer with an error and leave nothing staged for Apply.
    game.write<std::uint64_t>(quarn::sim::k_sim_player_ped, 0);
    open();
    ASSERT_TRUE(choose(k_row_target).has_value());
    const quarn::Result<> answer = choose(7);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, quarn::ErrorKind::NotInGame);
    EXPECT_FALSE(menu.staged_target);
}

TEST_F(PickerPages, StoryCharacterRowsShowTheirHashes) {
    const quarn::MenuPage page = build_to_page();
    ASSERT_EQ(page.rows.size(), 7u);
    EXPECT_EQ(page.rows[3].label, "Vickie");
    // The detail is sixteen upper-case digits with no prefix, unlike the lower-case 0x form the
    // vehicle list falls back on.
    EXPECT_EQ(page.rows[3].detail, "63073D1EE4A0783A");
    EXPECT_EQ(page.rows[6].kind, quarn::RowKind::Submenu);
}

TEST_F(PickerPages, PedListFiltersAndStagesTheShownEntry) {
    open();
    ASSERT_TRUE(choose(k_row_in_game).has_value());
    ASSERT_TRUE(choose(4).has_value());
    ASSERT_EQ(top_id(), k_page_peds_to);
    ASSERT_TRUE(pages.back().filter);
    // Makes sure the search below really has entries to cut away.
    ASSERT_GE(menu.ped_models.size(), 4u);
    type("vick");
    ASSERT_EQ(labels(), std::vector<std::string>{"Vickie"});
    // Row 0 now means the first entry shown, not the first of `ped_models`. An index taken into
    // the unfiltered list would stage the wrong model.
    ASSERT_TRUE(choose(0).has_value());
    EXPECT_EQ(menu.staged_replacement, StagedReplacement(StagedModel{k_vickie_model}));
    EXPECT_EQ(top_id(), k_page_main);
}

TEST_F(PickerPages, TheVehicleListIsBuiltOnceAndItsSearchReadsNamesAndHashes) {
    (void)browse_vehicle_models(menu, k_page_vehicles_target, "t");
    ASSERT_EQ(menu.vehicle_models.size(), 1u);
    // Marks the cached entry. A second build would overwrite the name, so finding it again below
    // proves that the other vehicle page shares the same list.
    menu.vehicle_models[0].first = "Kept name";
    const quarn::MenuPage again = browse_vehicle_models(menu, k_page_vehicles_to, "t");
    ASSERT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(again.rows[0].label, "Kept name");

    const std::pair<std::string, std::uint64_t> entry{"Fast Car", 0x5CA7CA7CA7CA7001};
    struct Case {
        const char* search;
        bool matches;
    };
    // The search is trimmed and ignores case. A 0x prefix is dropped before the hash digits are
    // compared: "0x7001" matches the hash ending in 7001, though that text never follows its own
    // 0x. Empty text matches everything, but "0x" leaves no digits and matches nothing, and "x"
    // alone doesn't find the prefix.
    const Case cases[] = {{"", true},      {"  fast ", true}, {"CAR", true}, {"0x7001", true},
                          {"a7ca7", true}, {"truck", false},  {"0x", false}, {"x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(next_text_match(entry, c.search), c.matches);
    }
}

TEST_F(PickerPages, VehicleNamesJoinTheTwoLabels) {
    // The second label goes in front of the first. The hash, padded to sixteen digits, is added
    // only when the first label is empty, since the second alone doesn't tell one model from
    // another.
    EXPECT_EQ(model_display_text("Comet", "Pfister", 1), "Pfister Comet");
    EXPECT_EQ(model_display_text("", "Pfister", 0xAB), "Pfister (0x00000000000000ab)");
    EXPECT_EQ(model_display_text("Comet", "", 1), "Comet");
    EXPECT_EQ(model_display_text("", "", 0xAB), "0x00000000000000ab");
}

TEST_F(PickerPages, MeshFilesPageListsMeshesAndRescansInPlace) {
    write_file("mods/models/Hero.GLB", "x");
    write_file("mods/models/notes.txt", "x");
    write_file("mods/models/b.vrm", "x");
    write_file("mods/models/.glb", "x"); // no name before the ending: still 4 characters
    // A directory with a mesh ending must not be listed as a file.
    host.folder().make_dir("mods/models/dir.glb");
    open();
    ASSERT_TRUE(choose(k_row_glb).has_value());
    ASSERT_EQ(top_id(), k_page_glb_files);
    std::string folder = quarn::rt::exe_dir_text();
    // The folder text may or may not end in a separator; adding one only when needed keeps the
    // expected detail free of a doubled one.
    if (!folder.ends_with('\\') && !folder.ends_with('/')) {
        folder += '\\';
    }
    folder += "mods\\models\\";
    // The order is by character code, not alphabetical: "." comes before "H", and upper-case "H"
    // before lower-case "b". The text file and the directory are absent.
    ASSERT_EQ(labels(), (std::vector<std::string>{tr("glb.rescan"), ".glb", "Hero.GLB", "b.vrm"}));
    // The kind comes from the file's ending in either case, so "Hero.GLB" and "b.vrm" read GLB and
    // VRM.
    EXPECT_EQ(pages.back().rows[2].detail, "GLB (" + folder + ")");
    EXPECT_EQ(pages.back().rows[3].detail, "VRM (" + folder + ")");

    const std::vector<quarn::MenuRow> before = pages.back().rows;
    type("hero");
    EXPECT_EQ(pages.back().rows, before) << "the search text is not acted on";

    write_file("mods/models/c.glb", "x");
    ASSERT_TRUE(choose(0).has_value());
    // The two pages are the main page and this one. A pushed page would leave the outdated list
    // beneath it for Back to return to.
    EXPECT_EQ(pages.size(), 2u) << "replaced, not pushed";
    EXPECT_EQ(pages.back().rows.size(), 5u);

    // Row 0 is the rescan row, so file n sits at row n + 1. After the rescan the files are ".glb",
    // "Hero.GLB", "b.vrm", "c.glb", and row 2 is still Hero.
    ASSERT_TRUE(choose(2).has_value());
    EXPECT_EQ(menu.staged_replacement, StagedReplacement(StagedMeshFile{"Hero.GLB"}));
}

TEST_F(PickerPages, AnEmptyModelsFolderHasOneRowSayingSo) {
    const quarn::MenuPage page = glb_files_page(menu);
    // The rescan row stays when there are no files, so a file added later can be found without
    // leaving the page.
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[1].label, tr("glb.none"));
    EXPECT_EQ(page.rows[0].detail, quarn::tr_plural(mod_catalog(), "glb.files", 0,
                                                    {{"backend", tr("glb.backend_pending")}}));
}

TEST_F(PickerPages, PresetsPageFiltersByNameAndStagesACopy) {
    write_file("mods/quarn_gildora/presets/Beach.txt", "|0|1:2");
    write_file("mods/quarn_gildora/presets/city.txt", "|95460BFDB3907738|3:4");
    open();
    ASSERT_TRUE(choose(k_row_gd_preset).has_value());
    ASSERT_EQ(top_id(), k_page_presets);
    type("BEA");
    // The typed capitals find "Beach" and cut "city", and row 0 is then looked up in
    // `shown_presets`.
    ASSERT_EQ(menu.shown_presets.size(), 1u);
    ASSERT_TRUE(choose(0).has_value());
    ASSERT_TRUE(menu.staged_replacement);
    EXPECT_EQ(std::get<GildoraPreset>(*menu.staged_replacement).name, "Beach");
    // The main page's row names the staged preset at once, but wraps it in the "not applied" text
    // because Apply hasn't been chosen yet.
    EXPECT_EQ(
        pages.back().rows[k_row_in_game].detail,
        tr_args("label.not_applied", {{"label", tr_args("label.preset", {{"preset", "Beach"}})}}));
}

TEST_F(PickerPages, NearbyPageDescribesEachPedNearestFirst) {
    // The world's peds: Mandy 5 m to the right, Lucia behind-left, Mandy 20 m ahead.
    open_nearby();
    ASSERT_EQ(menu.nearby_all.size(), 3u);
    const NearbyEntry& right = menu.nearby_all[0];
    EXPECT_EQ(right.name, "Mandy");
    EXPECT_EQ(right.handle, handle_of(world.peds()[0]));
    EXPECT_EQ(right.row_text, tr_args("nearby.row", {{"name", "Mandy"},
                                                     {"distance", "5"},
                                                     {"direction", tr("direction.right")}}));
    // The world's peds have population type 0, not an ambient one: placed for the story.
    EXPECT_EQ(right.detail, tr("nearby.tag_story") + ", x2");
    // The two counts differ on purpose: "x2" in the detail counts this ped too, while the help
    // text counts only the others of its model, here one.
    const std::string same = quarn::tr_plural(mod_catalog(), "nearby.same_model", 1);
    EXPECT_NE(right.help.find(same), std::string::npos) << right.help;
    EXPECT_NE(menu.nearby_all[1].help.find(tr("direction.behind_left")), std::string::npos);
    EXPECT_EQ(menu.nearby_all[1].detail, tr("nearby.tag_story")) << "the only Lucia";
    EXPECT_EQ(
        menu.nearby_all[2].row_text,
        tr_args("nearby.row",
                {{"name", "Mandy"}, {"distance", "20"}, {"direction", tr("direction.ahead")}}));
    ASSERT_TRUE(pages.back().filter);

    type("lucia");
    ASSERT_EQ(menu.nearby_shown.size(), 1u);
    EXPECT_EQ(pages.back().rows.size(), 1u);
    // A search without a hit shows one row saying so rather than an empty page. Its text differs
    // from the one used when no ped is in range at all.
    type("zzz");
    EXPECT_EQ(labels(), std::vector<std::string>{tr("nearby.nobody")});
}

TEST_F(PickerPages, NearbyTagsActivityStoryAndDeath) {
    // The new ped is nearer than the first Mandy, so it takes index 0 and moves the others down by
    // one; Lucia, made dead below, is then at index 2.
    const SimEntity bench = world.entities().spawn_ped({100, 203, 30}, 0, 4);
    world.entities().set_model_info(bench, world.models().info_of(quarn::sim::k_sim_walker));
    world.entities().set_health(world.peds()[2].address, 0);
    open_nearby();
    ASSERT_EQ(menu.nearby_all.size(), 4u);
    const NearbyEntry& at_bench = menu.nearby_all[0];
    EXPECT_EQ(at_bench.handle, handle_of(bench));
    // Population type 4: an ambient ped (not story) at an activity spot.
    EXPECT_EQ(at_bench.detail, tr("nearby.tag_activity"));
    EXPECT_NE(at_bench.help.find(tr("nearby.activity_note")), std::string::npos);
    EXPECT_EQ(at_bench.search_tags, tr("nearby.tag_activity"));
    // The game's own test says a mission needs it.
    game.set_result(quarn::sim::k_sim_fn_needed, 1);
    (void)nearby_page(menu, ctx());
    // The entries are rebuilt by the call above, so the changed answer shows up. The tags keep a
    // fixed order, with story after both activity and dead.
    EXPECT_EQ(menu.nearby_all[0].detail, tr("nearby.tag_activity") + ", " + tr("nearby.tag_story"));
    EXPECT_EQ(menu.nearby_all[2].detail, tr("nearby.tag_dead") + ", " + tr("nearby.tag_story"));
}

TEST_F(PickerPages, NearbyTagsActivityFromTheTaskTree) {
    // Lucia (the only one of her model) runs these chains; the world's first Mandy keeps her
    // slot-5 task of types 2 and 1, which is no activity.
    struct Case {
        const char* name;
        std::size_t slot;
        std::vector<std::uint32_t> types;
        bool activity;
    };
    // Slot 3 counts whatever its chain holds, while slots 4 and 5 count only for certain task
    // types. The chain {2, 114} shows that the whole chain is searched and not just its first
    // task.
    const Case cases[] = {
        {"any chain in slot 3", 3, {2}, true},       {"type 114 in slot 5", 5, {2, 114}, true},
        {"type 119 in slot 4", 4, {119}, true},      {"type 123 in slot 5", 5, {123}, true},
        {"other types in slot 4", 4, {2, 1}, false},
    };
    const std::uint64_t lucia = world.peds()[2].address;
    open_nearby();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties all three slots first, so that a chain set by an earlier case can't decide this
        // one.
        for (const std::size_t slot : {3u, 4u, 5u}) {
            world.tasks().set_chain(lucia, slot, {});
        }
        world.tasks().set_chain(lucia, c.slot, c.types);
        (void)nearby_page(menu, ctx());
        ASSERT_EQ(menu.nearby_all.size(), 3u);
        EXPECT_EQ(menu.nearby_all[1].detail,
                  c.activity ? tr("nearby.tag_activity") + ", " + tr("nearby.tag_story")
                             : tr("nearby.tag_story"));
        // Mandy is the control: changing Lucia's tasks must not tag anyone else.
        EXPECT_EQ(menu.nearby_all[0].detail, tr("nearby.tag_story") + ", x2");
    }
}

TEST_F(PickerPages, DirectionsOnTheirBoundaries) {
    struct Case {
        float f, r;
        const char* word;
    };
    // One axis alone gives the word when it is at least twice the other: 2 against 1 is "ahead",
    // but 1.9 against 1 is "ahead-right". The limit itself belongs to the single word, and no
    // offset at all counts as ahead.
    const Case cases[] = {
        {2, 1, "ahead"},          {2, -1, "ahead"},        {-2, 1, "behind"},
        {1, 2, "right"},          {-1, -2, "left"},        {1, 1, "ahead-right"},
        {1, -1, "ahead-left"},    {-1, 1, "behind-right"}, {-1, -1, "behind-left"},
        {1.9f, 1, "ahead-right"}, {0, 0, "ahead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(direction_word(c.f, c.r), c.word);
    }
    EXPECT_EQ(distance_text(2.5f), "3");
    EXPECT_EQ(distance_text(2.49f), "2");
    EXPECT_EQ(distance_text(0), "0");
}

TEST_F(PickerPages, TheHighlightFollowsTheSelectionAndEndsWithThePage) {
    open_nearby();
    // The order of `peds()` isn't the order of the rows: Lucia is the third ped here but the
    // second row by distance.
    const SimEntity first = world.peds()[0];  // Mandy, nearest
    const SimEntity second = world.peds()[2]; // Lucia
    frame();
    const SimBlip* blip = shown_blip();
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(blip->text, "Mandy");
    EXPECT_EQ(blip->hash, 0xE4229E31u);
    EXPECT_EQ(blip->request_kind, 360u);
    EXPECT_TRUE(blip->request_released);
    EXPECT_EQ(blip->flags, (std::vector<std::uint32_t>{0xA0F3C9B8, 0x9C49F9FA}));
    float at[3];
    world.blips().position(*blip, at);
    EXPECT_EQ(at[0], 105.0f);
    // The flashing starts dim, so the highlight is visible from its first frame.
    EXPECT_EQ(opacity(first), k_flash_dim_opacity);
    ASSERT_EQ(services.borrow()->game.marker_attachments.size(), 1u);
    EXPECT_EQ(services.borrow()->game.marker_attachments[0].entity, first.address);

    // Eleven more frames make twelve in all, counting the one run before.
    for (int i = 1; i < 12; ++i) {
        frame();
    }
    EXPECT_EQ(opacity(first), 255) << "frame 12 is bright";

    (void)press(MenuKey::Down);
    frame();
    blip = shown_blip();
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(blip->text, "Lucia");
    EXPECT_EQ(opacity(first), 255) << "given back";
    EXPECT_EQ(opacity(second), k_flash_dim_opacity);
    // The old blip was removed and a new one made. It was not moved or renamed, which is why the
    // list holds two with only one live.
    EXPECT_EQ(world.blips().blips().size(), 2u);

    (void)press(MenuKey::Back);
    frame();
    EXPECT_EQ(world.blips().shown(), 0u);
    EXPECT_EQ(opacity(second), 255);
    EXPECT_TRUE(services.borrow()->game.marker_attachments.empty());
}

TEST_F(PickerPages, ATransparentCharacterGetsABlipAndNoFlashing) {
    // Opacity 200 is a value the ped already had. Flashing would overwrite it, and ending the
    // flash at 255 would leave the ped changed, so only the blip is used.
    world.entities().set_opacity(world.peds()[0].address, 200);
    open_nearby();
    frame();
    frame();
    EXPECT_NE(shown_blip(), nullptr);
    EXPECT_EQ(opacity(world.peds()[0]), 200);
    menu.on_close(ctx());
    EXPECT_EQ(world.blips().shown(), 0u);
    EXPECT_EQ(opacity(world.peds()[0]), 200) << "its own opacity is not reset";
}

TEST_F(PickerPages, WithoutABlockFromTheAllocatorTheCharacterOnlyFlashes) {
    // Without memory for the blip's request, the create function must not be called at all.
    // Flashing doesn't depend on the blip and goes on.
    world.blips().refuse_alloc = true;
    open_nearby();
    frame();
    EXPECT_TRUE(world.blips().blips().empty());
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_create_blip).empty());
    EXPECT_EQ(opacity(world.peds()[0]), k_flash_dim_opacity);
    EXPECT_EQ(state.borrow()->menu_highlight.kind, MenuHighlight::Kind::Flashing);
}

TEST_F(PickerPages, ClearingWithoutAPlausibleManagerSkipsOnlyTheRemoval) {
    open_nearby();
    frame();
    ASSERT_NE(shown_blip(), nullptr);
    // Too small to be a real pointer, so calling the game's remove function with it could crash.
    // The marker attachment and the opacity must still be restored.
    game.write<std::uint64_t>(quarn::sim::k_sim_blip_manager, 0x10);
    clear_highlight(menu, ctx());
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_remove_blip).empty());
    EXPECT_TRUE(services.borrow()->game.marker_attachments.empty());
    EXPECT_EQ(opacity(world.peds()[0]), 255);
}

TEST_F(PickerPages, UnloadClearsAnActiveHighlight) {
    open_nearby();
    frame();
    ASSERT_NE(shown_blip(), nullptr);
    // No later frame can clean up after an unload, so the hook itself has to remove the blip and
    // give back the opacity.
    ASSERT_TRUE(unload_hook(state, ctx()).has_value());
    EXPECT_EQ(world.blips().shown(), 0u);
    EXPECT_EQ(opacity(world.peds()[0]), 255);
    EXPECT_FALSE(state.borrow()->menu_highlight.active());
}

TEST_F(PickerPages, PickingANearbyCharacterStagesItsHandleEvenWhenItIsGone) {
    open_nearby();
    frame();
    const quarn::ScriptHandle lucia = handle_of(world.peds()[2]);
    // The row was built before the ped went away. Choosing it uses the handle and name kept in the
    // entry, without looking the ped up again.
    world.entities().remove(world.peds()[2].address);
    ASSERT_TRUE(choose(1).has_value());
    ASSERT_TRUE(menu.staged_target);
    EXPECT_EQ(menu.staged_target->target, quarn::TargetFilter(quarn::TargetEntity{lucia}));
    EXPECT_EQ(menu.staged_target->label, "Lucia");
    EXPECT_EQ(top_id(), k_page_main);
    EXPECT_EQ(world.blips().shown(), 0u);
}

TEST_F(PickerPages, AStandInIsNotOfferedAgain) {
    StandInRecord record;
    record.stand_in = handle_of(world.peds()[0]);
    state.borrow_mut()->stand_ins.push_back(record);
    (void)nearby_page(menu, ctx());
    ASSERT_EQ(menu.nearby_all.size(), 2u);
    EXPECT_EQ(menu.nearby_all[0].handle, handle_of(world.peds()[2]));
}

TEST_F(PickerPages, NobodyNearGivesOneRowWithoutSearch) {
    for (const SimEntity& ped : world.peds()) {
        world.entities().remove(ped.address);
    }
    const quarn::MenuPage page = nearby_page(menu, ctx());
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].label, tr("nearby.nobody_within"));
    // With no entries there is nothing to search, so the page has no filter.
    EXPECT_FALSE(page.filter);
}

} // namespace
