/*
 * Drives the option and clothing pages the way the menu does: a fixture opens a page, tests choose
 * rows by index, then compare the mod state with the rows of the page left on top. The cycle
 * functions are tested without a menu, on tables of values. State is seeded through an exclusive
 * borrow that has to end before the next menu call, because a chosen row borrows the same state.
 * The clothing tests add a simulated world with a dressed player and one replacement rule, and
 * look at the notifications and outfit slots a choice leaves behind.
 */
#include "sembla/option_pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sembla/catalogue.hpp"
#include "sembla/main_page.hpp"
#include "sembla/menu_texts.hpp"
#include "sembla/mod_menu_test_support.hpp"
#include "sembla/rule_text.hpp"

using namespace sembla;

namespace {

// Rows are addressed by position, so a row inserted or moved in a page builder shifts the indexes
// used in the tests below.
class OptionPages : public sembla::testing::MenuTest {
protected:
    // Opens the menu and the page behind the main page's row.
    void open_page(std::size_t main_row, std::uint32_t id) {
        open();
        ASSERT_TRUE(choose(main_row).has_value());
        // Ties the main page's row to the page it leads to; the row numbers used afterwards mean
        // nothing on another page.
        ASSERT_EQ(top_id(), id);
    }
    // Looks the row up afresh on each call. A choice rebuilds the page's rows, so a reference kept
    // across choose() could dangle. An index past the end throws through at().
    const quarn::MenuRow& top_row(std::size_t row) const { return pages.back().rows.at(row); }
};

} // namespace

TEST(OptionCycles, ListsTolerancesAndFallbacks) {
    const float scales[] = {0.5f, 0.75f, 0.85f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f, 3.6f, 4.2f};
    const struct {
        const char* name;
        float value, want;
    } rows[] = {
        {"not in the list", 1.1f, 1.0f},
        {"the last wraps", 4.2f, 0.5f},
        {"within the tolerance", 1.009f, 1.25f},
        {"not a number", std::nanf(""), 1.0f},
    };
    // 1.1 is 0.1 away from 1.0, ten times the tolerance, so it takes the fallback. 1.009 is only
    // 0.009 away, counts as 1.0 and moves on to 1.25. A NaN compares false with every entry and so
    // ends at the fallback too.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(next_in_cycle(row.value, scales, 0.01f, 1.0f), row.want);
    }

    // Switching off keeps the size: after on 1.35 comes off 1.35. The step after that still starts
    // at 0.62, so the size of an off shadow plays no part in the cycle.
    FlaggedF32 shadow{false, 0.62f};
    const FlaggedF32 sequence[] = {{true, 0.62f}, {true, 1.35f}, {false, 1.35f}, {true, 0.62f}};
    for (const FlaggedF32& want : sequence) {
        shadow = next_shadow(shadow);
        EXPECT_EQ(shadow, want);
    }
    EXPECT_EQ(next_shadow({true, 0.8f}), (FlaggedF32{true, 0.62f}));

    EXPECT_EQ(next_rig(RigKind::Rigid), RigKind::Humanoid);
    EXPECT_EQ(next_rig(RigKind::Humanoid), RigKind::Quadruped);
    EXPECT_EQ(next_rig(RigKind::Quadruped), RigKind::Rigid);

    // Both sides of the 0.5 limit: (0.5, 0) is a left wink and goes to the right wink, while
    // (0.49, 0.7) has its left lid open, is a right wink and goes to both closed. Partial values
    // come out as exactly 0 or 1.
    const struct {
        float l, r, want_l, want_r;
    } blinks[] = {{0.5f, 0, 0, 1}, {0, 0, 1, 0}, {0.49f, 0.7f, 1, 1}, {1, 1, 0, 0}};
    for (const auto& b : blinks) {
        SCOPED_TRACE(b.l * 10 + b.r);
        quarn::FacialPose pose;
        pose.blink_l = b.l, pose.blink_r = b.r;
        next_blink(pose);
        EXPECT_EQ(pose.blink_l, b.want_l);
        EXPECT_EQ(pose.blink_r, b.want_r);
    }
}

TEST_F(OptionPages, FacialPageRowsChangeTheFaceAtOnce) {
    {
        auto held = state.borrow_mut();
        // Target and enabled flag both start off, so the first choice has to change the two
        // separate fields.
        held->facial_target = FacialTarget::Off;
        held->facial_state.enabled = 0;
        quarn::apply_facial_preset(held->facial_state, 1);
    }
    open_page(k_row_facial, k_page_facial);
    EXPECT_EQ(pages.back().title, tr("facial_page.title"));
    EXPECT_FALSE(pages.back().filter.has_value());
    EXPECT_EQ(top_row(0).detail, tr("label.off"));
    EXPECT_EQ(top_row(1).detail, facial_preset_text(1));
    // Preset 1 sets the jaw to 0.12. The jaw is shown as a plain percentage, the row below it with
    // a sign.
    EXPECT_EQ(top_row(2).detail, "12%");
    EXPECT_EQ(top_row(3).detail, "+85%");
    EXPECT_EQ(top_row(5).detail, "L:0% R:0%");
    EXPECT_EQ(top_row(5).help, tr("facial_page.blink_desc"));

    ASSERT_TRUE(choose(0).has_value());
    EXPECT_EQ(state.borrow()->facial_target, FacialTarget::Player);
    EXPECT_EQ(state.borrow()->facial_state.enabled, 1);
    EXPECT_EQ(top_row(0).detail, tr("label.player")) << "rebuilt in place";
    EXPECT_EQ(pages.back().selected, 0u);

    // Intensity keeps the preset; the jaw makes it custom.
    ASSERT_TRUE(choose(6).has_value());
    EXPECT_EQ(state.borrow()->facial_state.pose.intensity, 1.5f);
    EXPECT_EQ(state.borrow()->facial_state.preset, 1);
    ASSERT_TRUE(choose(2).has_value()); // 0.12 is no entry: 0.25
    EXPECT_EQ(state.borrow()->facial_state.pose.jaw, 0.25f);
    EXPECT_EQ(state.borrow()->facial_state.preset, 9);
    EXPECT_EQ(top_row(1).detail, facial_preset_text(9));
    EXPECT_EQ(top_row(2).detail, "25%");

    // The preset row wraps from custom to neutral; the additive checkbox clears the flag.
    ASSERT_TRUE(choose(1).has_value());
    EXPECT_EQ(state.borrow()->facial_state.preset, 0);
    EXPECT_TRUE(state.borrow()->facial_state.pose.is_neutral());
    // The intensity of 1.5 survives the preset change while is_neutral() holds, so a neutral pose
    // says nothing about intensity.
    EXPECT_EQ(state.borrow()->facial_state.pose.intensity, 1.5f);
    ASSERT_TRUE(choose(7).has_value());
    EXPECT_EQ(state.borrow()->facial_state.pose.additive, 0);
    EXPECT_EQ(top_row(7).kind, quarn::RowKind::CheckboxOff);

    // Reset: neutral again after a brow change.
    ASSERT_TRUE(choose(4).has_value());
    EXPECT_EQ(state.borrow()->facial_state.pose.brow, 0.5f);
    ASSERT_TRUE(choose(8).has_value());
    EXPECT_EQ(state.borrow()->facial_state.preset, 0);
    EXPECT_EQ(state.borrow()->facial_state.pose.brow, 0);
}

TEST_F(OptionPages, BodyPageCountsAroundAndResets) {
    {
        auto held = state.borrow_mut();
        held->body_target = BodyTarget::Off;
        // Both counters start on their last step, 11 of 11 and 21 of 21, so a single choice on
        // each row has to wrap to 0, which is shown as unchanged.
        held->body_muscle = 11;
        held->body_weight = 21;
        held->body_shape_strip = true;
        held->body_shape_timer = 3;
    }
    open_page(k_row_body, k_page_body);
    EXPECT_EQ(pages.back().title, tr("body_page.title"));
    EXPECT_EQ(top_row(1).detail, tr_args("body.style", {{"step", "11"}, {"count", "11"}}));
    EXPECT_EQ(top_row(2).detail, tr_args("body.style", {{"step", "21"}, {"count", "21"}}));

    ASSERT_TRUE(choose(1).has_value());
    ASSERT_TRUE(choose(2).has_value());
    {
        auto held = state.borrow();
        EXPECT_EQ(held->body_muscle, 0);
        EXPECT_EQ(held->body_weight, 0);
        EXPECT_FALSE(held->body_shape_strip);
        EXPECT_EQ(held->body_shape_timer, 0);
    }
    EXPECT_EQ(top_row(1).detail, tr("body.unchanged"));

    // Set again because the choices above left it at 0, and the zero expected after row 3 would
    // otherwise prove nothing. The borrow is a temporary that ends with this statement, before
    // choose() needs the state.
    state.borrow_mut()->body_shape_timer = 3;
    ASSERT_TRUE(choose(3).has_value());
    {
        auto held = state.borrow();
        EXPECT_EQ(held->body_target, BodyTarget::Player) << "an off target becomes the player";
        EXPECT_TRUE(held->body_shape_strip);
        EXPECT_EQ(held->body_shape_timer, 0);
    }
    EXPECT_EQ(top_row(0).detail, tr("label.player"));
    ASSERT_TRUE(choose(0).has_value());
    EXPECT_EQ(state.borrow()->body_target, BodyTarget::PickedCharacter);
    // Moving the target on drops the strip flag that row 3 had just set.
    EXPECT_FALSE(state.borrow()->body_shape_strip);
}

TEST_F(OptionPages, MeshOptionsPageCyclesAndChecks) {
    {
        auto held = state.borrow_mut();
        held->glb_options.scale = 1.1f;
        held->glb_options.z_offset = 0.5f;
        held->glb_options.shadow = {true, 0.8f};
        held->glb_options.rig = RigKind::Quadruped;
    }
    open_page(k_row_glb_options, k_page_glb_options);
    EXPECT_EQ(pages.back().title, tr("glb_opts.title"));
    EXPECT_EQ(top_row(0).detail, "1.10x");
    EXPECT_EQ(top_row(1).detail, "+0.50m");
    EXPECT_EQ(top_row(2).detail, tr("rig.quadruped"));
    EXPECT_EQ(top_row(3).detail, "0.80m");
    EXPECT_EQ(top_row(6).kind, quarn::RowKind::CheckboxOn);

    // One step per cycling row. Scale 1.10 lands on 1.00 and shadow 0.80 on 0.62, not on the next
    // larger value; the offset goes from +0.50 to -1.20 and the quadruped rig wraps to rigid.
    for (std::size_t row = 0; row < 4; ++row) {
        ASSERT_TRUE(choose(row).has_value());
    }
    EXPECT_EQ(top_row(0).detail, "1.00x");
    EXPECT_EQ(top_row(1).detail, "-1.20m");
    EXPECT_EQ(top_row(2).detail, tr("rig.rigid"));
    EXPECT_EQ(top_row(3).detail, "0.62m");
    // Two more shadow steps, 0.62 to 1.35 and then off, where the row shows a word in place of a
    // size.
    ASSERT_TRUE(choose(3).has_value());
    ASSERT_TRUE(choose(3).has_value());
    EXPECT_EQ(top_row(3).detail, tr("label.off"));

    ASSERT_TRUE(choose(6).has_value());
    ASSERT_TRUE(choose(4).has_value());
    // A copy, so the borrow ends with this statement. Rows 6 and 4 clear two flags between them;
    // skip_in_vehicle was not chosen and has to stay set, which would expose a toggle reaching the
    // wrong option.
    const GlbOptions o = state.borrow()->glb_options;
    EXPECT_FALSE(o.occlusion_cull);
    EXPECT_FALSE(o.hide_original);
    EXPECT_TRUE(o.skip_in_vehicle);
    EXPECT_EQ(top_row(6).kind, quarn::RowKind::CheckboxOff);
}

namespace {

using quarn::ClothingItems;
using quarn::OutfitItem;

class ClothingPages : public OptionPages {
protected:
    // The engine's first rule replaces every ped by Mandy wearing `clothing`.
    void rule_with(quarn::ClothingSpec clothing) {
        // Replaces the whole list, so index 0 is the only rule and the one the pages edit.
        state.borrow_mut()->replace_engine.rules = {
            quarn::ReplaceRule{quarn::TargetPedsExcept{},
                               quarn::GameModelReplacement{std::move(clothing), k_mandy_model}}};
    }
    // Returns a copy because the borrow ends on return. Needs a first rule that is a game-model
    // rule.
    quarn::ClothingSpec rule_clothing() const {
        return state.borrow()->replace_engine.rules.at(0).game_model()->clothing;
    }
    // Hashes and collections all differ, so a swapped order or a wrong removal shows up in a
    // comparison.
    static const std::vector<OutfitItem>& worn_items() {
        static const std::vector<OutfitItem> items = {{0x11, 0xA}, {0x22, 0xB}, {0x33, 0xC}};
        return items;
    }
    // Has to run before a row that captures is chosen; captures are compared with worn_items() in
    // this same order.
    void dress_player() {
        std::vector<quarn::sim::SimItem> sim;
        for (const OutfitItem& item : worn_items()) {
            sim.push_back({item.hash, item.collection});
        }
        world.outfits().set_worn(world.player().address, sim);
    }
};

} // namespace

TEST_F(ClothingPages, EditCapturesOnlyWithoutForcedItems) {
    dress_player();
    rule_with(quarn::ClothingModelDefault{k_mandy_model});
    open_page(k_row_clothing, k_page_clothing);
    EXPECT_EQ(pages.back().title, tr("clothing_page.title"));
    EXPECT_EQ(top_row(6).help, tr("clothing_page.save_desc"));
    // Reading the player's clothes takes an outfit for a moment; an equal count afterwards shows
    // that it went back.
    const std::uint32_t used = world.outfits().used_slots();
    ASSERT_TRUE(choose(4).has_value());
    EXPECT_EQ(top_id(), k_page_items);
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(ClothingItems{worn_items()}));
    EXPECT_EQ(world.outfits().used_slots(), used) << "the captured outfit is released";
    ASSERT_EQ(pages.back().rows.size(), 3u);
    EXPECT_EQ(top_row(1).label, tr_args("items.item", {{"item", "00000022"}}));
    EXPECT_EQ(top_row(1).detail, "var 0000000B");

    // With items forced already, the player's clothes stay out of it.
    const std::vector<OutfitItem> forced = {{0xABCDEF01, 7}};
    // The player still wears three pieces here, so a capture by mistake would replace the single
    // forced item.
    rule_with(ClothingItems{forced});
    open_page(k_row_clothing, k_page_clothing);
    ASSERT_TRUE(choose(4).has_value());
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(ClothingItems{forced}));
    EXPECT_EQ(top_row(0).label, tr_args("items.item", {{"item", "ABCDEF01"}}));
}

TEST_F(ClothingPages, RemovingItemsKeepsOrderAndTheLastLeavesAnEmptyList) {
    rule_with(ClothingItems{worn_items()});
    open_page(k_row_clothing, k_page_clothing);
    ASSERT_TRUE(choose(4).has_value());
    const std::uint32_t generation = state.borrow()->replace_engine.caches.generation();
    ASSERT_TRUE(choose(1).has_value());
    EXPECT_EQ(rule_clothing(),
              quarn::ClothingSpec(ClothingItems{{worn_items()[0], worn_items()[2]}}));
    EXPECT_GT(state.borrow()->replace_engine.caches.generation(), generation);
    // The text names 0x22 although it has left the list; remove_forced_item returns the item it
    // took out.
    EXPECT_EQ(last_notification(), tr_args("notify.item_removed", {{"item", "00000022"}}));
    EXPECT_EQ(pages.back().rows.size(), 2u) << "rebuilt in place";
    // The list is now 0x11, 0x33. Row 1 takes 0x33 and row 0 then takes 0x11.
    ASSERT_TRUE(choose(1).has_value());
    ASSERT_TRUE(choose(0).has_value());
    // An empty item list is not ClothingNone: the rule still holds the items kind, with nothing in
    // it.
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(ClothingItems{}));
    ASSERT_EQ(pages.back().rows.size(), 1u);
    EXPECT_EQ(top_row(0).label, tr("items.none"));
    EXPECT_EQ(top_row(0).help, tr("items.none_desc"));
    // Nothing left to remove: nothing happens.
    const std::size_t told = world.notifications().size();
    ASSERT_TRUE(choose(0).has_value());
    EXPECT_EQ(world.notifications().size(), told);
}

TEST_F(ClothingPages, CaptureNeedsAPlayerAndClearDropsTheClothing) {
    dress_player();
    rule_with(quarn::ClothingNone{});
    open_page(k_row_clothing, k_page_clothing);
    ASSERT_TRUE(choose(1).has_value());
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(ClothingItems{worn_items()}));
    EXPECT_EQ(last_notification(), quarn::tr_plural(mod_catalog(), "notify.forcing_items", 3));
    EXPECT_EQ(top_row(0).detail, clothing_text(ClothingItems{worn_items()}));

    ASSERT_TRUE(choose(5).has_value());
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(quarn::ClothingNone{}));
    EXPECT_EQ(last_notification(), tr("notify.clothing_cleared"));

    // The default belongs to the rule's own replacement model, so it is available even though the
    // clothing was just cleared.
    ASSERT_TRUE(choose(0).has_value());
    EXPECT_EQ(rule_clothing(), quarn::ClothingSpec(quarn::ClothingModelDefault{k_mandy_model}));
    EXPECT_EQ(last_notification(),
              tr_args("notify.forcing_default", {{"model", model_display_name(k_mandy_model)}}));

    // With the player's entity gone there is nobody to read, and the capture's error comes back
    // through choose().
    world.entities().remove(world.player().address);
    const quarn::Result<> answer = choose(1);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, quarn::ErrorKind::NotInGame);
}
