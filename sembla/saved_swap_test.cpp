// The saved swap: its texts in the store and back, the start's migration and adoption of the
// sibling's swap, Clear saved rules, Save settings and Copy nearest NPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/game/entity_ops.hpp"
#include "sembla/copy_nearest.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/saved_swap.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelAsset;
using quarn::ClothingModelDefault;
using quarn::ClothingNone;
using quarn::ClothingOutfitHash;
using quarn::GameModelReplacement;
using quarn::ReplaceRule;
using quarn::TargetModel;
using quarn::TargetModels;
using quarn::TargetPedsExcept;

namespace {

// The path has to name the folder "quarn-sembla" that the fixture gives the store, since
// write_store puts a file here and expects the store to load it.
constexpr char k_store[] = "mods/quarn-sembla/store.txt";
constexpr char k_sibling_store[] = "mods/quarn-tandrel/store.txt";
// These are models as a save writes them, "0x" and 16 upper-case digits. The checks compare texts
// exactly, so padding and case matter.
constexpr char k_jason_hex[] = "0xFBF1DAE41545B75D";
constexpr char k_lucia_hex[] = "0x6B13B6B43F959856";
constexpr char k_mandy_hex[] = "0x95460BFDB3907738";
constexpr char k_dropped[] = "sembla: dropped a rule an older version saved by itself";
constexpr char k_adopted[] = "sembla: using the swap saved by Tandrel";

class SavedSwapTest : public sembla::testing::ModWorldTest {
protected:
    SavedSwapTest() {
        host.folder().make_dir("mods"); // the game's, where the mods live
        // Making the store creates no file yet; WhatCannotBeSavedWritesNothing relies on that when
        // it checks that the file does not exist.
        services.borrow_mut()->store.emplace("quarn-sembla");
    }

    // The store as a fresh start would load it from its file.
    void restart_store() {
        auto held = services.borrow_mut();
        // Reloading loses whatever lived in memory alone, so a check made afterwards speaks for
        // what really reached the file.
        held->store.reset();
        held->store.emplace("quarn-sembla");
    }
    std::optional<std::string> get(std::string_view key) {
        return services.borrow_mut()->store->get(key);
    }
    // Keeps the store's own order, which the tests compare as well: in
    // TheMigrationRunsOncePerStore the new stamp follows the swap.saved that was read from the
    // file.
    quarn::StorePairs swap_keys() {
        quarn::StorePairs keys;
        for (const auto& pair : services.borrow_mut()->store->entries()) {
            if (pair.first.starts_with("swap.")) {
                keys.push_back(pair);
            }
        }
        return keys;
    }
    // Replaces the whole list, so the rule under test is the one a save finds, and switches the
    // replacement on.
    void set_engine_rule(ReplaceRule rule) {
        auto held = state.borrow_mut();
        held->replace_engine.rules = {std::move(rule)};
        held->replace_engine.enabled = 1;
    }
    // The source ends up in swap.source, by which the migration tells a player's own save from a
    // rule it may drop.
    quarn::Result<> save(std::string_view source = "save") {
        auto store = services.borrow_mut();
        return save_current_rule(*store->store, now_ms, *state.borrow(), source);
    }
    SavedSwap load() { return load_saved_swap(*services.borrow_mut()->store); }
    // The state supplies what the swap leaves open: the current target when from is missing or
    // unreadable, and the mesh options, which come from glb_options and not from the saved texts.
    ReplacementRule rule_of(const SavedSwap& swap) {
        return rule_from_saved_swap(*state.borrow(), swap);
    }
    // The pairs are lines of key, tab and value in the store's escaped form. The file is rewritten
    // whole, so the keys of an earlier row do not leak into the next.
    void write_store(const std::string& pairs) {
        host.folder().write(k_store, "# Quarn store 1\n" + pairs);
        restart_store();
    }
    void start() { load_start_swap(*state.borrow_mut(), ctx()); }
    // Every ped but the player 100 m away from it.
    void clear_the_street() {
        quarn::sim::SimPool& pool = world.entities().pool(0);
        for (std::uint32_t slot = 0; slot < pool.item_count(); ++slot) {
            const std::uint64_t ped = pool.item_address(slot);
            if (ped != world.player().address && world.entities().alive(ped)) {
                // This is well past the 30 m that the copy's message names as its limit.
                world.entities().place(ped, {300, 300, 30}, 0);
            }
        }
    }
};

} // namespace

// Takes each rule the whole way: engine, save, file, fresh store, and back to a rule. Checking the
// texts too pins the stored format, which a save and a load that changed together would otherwise
// hide.
TEST_F(SavedSwapTest, RulesMakeTheirTextsAndComeBack) {
    // The fields from, to, kind and val are the expected stored texts, where nullopt means that
    // the key must be gone. The rule in back can differ from the one saved.
    struct Row {
        const char* name;
        ReplaceRule rule;
        const char* from;
        const char* to;
        std::optional<std::string> kind;
        std::optional<std::string> val;
        ReplacementRule back;
    };
    // An item is written as two numbers of eight hex digits, so {5, 6} becomes
    // 0x00000005:0x00000006. The default collection is written out as its number too, not left
    // off.
    const std::vector<quarn::OutfitItem> two = {{5, 6}, {0xABCDEF01, DEFAULT_ITEM_COLLECTION}};
    // "models:" lists the models a rule covers, but "vehicles:" lists the ones it leaves out. The
    // two "one:" rows differ on the way back: Vickie stays alone, while Jason returns as the pair
    // Jason and Lucia.
    const Row rows[] = {
        {"everyone",
         {TargetPedsExcept{}, GameModelReplacement{ClothingNone{}, k_mandy_model}},
         "all:",
         k_mandy_hex,
         "none",
         std::nullopt,
         ModelRule{TargetPedsExcept{}, ClothingNone{}, k_mandy_model}},
        {"the models Jason and Lucia, with two items",
         {TargetModels{{k_jason_model, k_lucia_model}},
          GameModelReplacement{ClothingItems{two}, k_vickie_model}},
         "models:0xFBF1DAE41545B75D,0x6B13B6B43F959856",
         "0x63073D1EE4A0783A",
         "items",
         "0x00000005:0x00000006,0xABCDEF01:0x44E21C90",
         ModelRule{TargetModels{{k_jason_model, k_lucia_model}}, ClothingItems{two},
                   k_vickie_model}},
        {"vehicles but one, a model's variant",
         {quarn::TargetVehiclesExcept{{0x10}},
          GameModelReplacement{ClothingModelAsset{0x20, 0xEFE7506B}, 0x20}},
         "vehicles:0x0000000000000010",
         "0x0000000000000020",
         "model_asset",
         "0xEFE7506B",
         ModelRule{quarn::TargetVehiclesExcept{{0x10}}, ClothingModelAsset{0x20, 0xEFE7506B},
                   0x20}},
        {"one model, one item",
         {TargetModel{k_vickie_model},
          GameModelReplacement{ClothingOutfitHash{{7, 8}}, k_mandy_model}},
         "one:0x63073D1EE4A0783A",
         k_mandy_hex,
         "outfit_hash",
         "0x00000007:0x00000008",
         ModelRule{TargetModel{k_vickie_model}, ClothingOutfitHash{{7, 8}}, k_mandy_model}},
        {"Jason alone comes back as Jason and Lucia",
         {TargetModel{k_jason_model},
          GameModelReplacement{ClothingModelDefault{k_mandy_model}, k_mandy_model}},
         "one:0xFBF1DAE41545B75D",
         k_mandy_hex,
         "model_default",
         std::nullopt,
         ModelRule{TargetModels{{k_jason_model, k_lucia_model}},
                   ClothingModelDefault{k_mandy_model}, k_mandy_model}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A value left by an earlier save must not survive a kind without one.
        services.borrow_mut()->store->set_string("swap.clothing_val", "stale", now_ms).value();
        set_engine_rule(row.rule);
        ASSERT_TRUE(save());
        restart_store();
        EXPECT_EQ(get("swap.from"), row.from);
        EXPECT_EQ(get("swap.to"), row.to);
        EXPECT_EQ(get("swap.clothing_kind"), row.kind);
        // The kinds "none" and "model_default" have no value, so for them the save must erase the
        // "stale" text planted above; leaving the key unwritten would not be enough.
        EXPECT_EQ(get("swap.clothing_val"), row.val);
        EXPECT_EQ(get("swap.saved"), "true");
        EXPECT_EQ(get("swap.enabled"), "true");
        EXPECT_EQ(get("swap.source"), "save");
        EXPECT_EQ(rule_of(load()), row.back);
    }
}

// The save takes the names from the state's mesh_file_name and fails while that has not been set.
TEST_F(SavedSwapTest, AMeshRuleIsSavedByItsFileNames) {
    // The scale is set to 3 so that the rebuilt rule can be seen to take its options from the
    // state.
    state.borrow_mut()->glb_options.scale = 3;
    // Planted so that the absent kind below proves that saving a mesh removes the clothing an
    // earlier model save left behind.
    services.borrow_mut()->store->set_string("swap.clothing_kind", "items", now_ms).value();
    set_engine_rule({TargetModel{k_lucia_model}, quarn::MeshesReplacement{{{}, {}}}});
    EXPECT_EQ(save(), std::unexpected(quarn::FrameworkError::invalid_argument(
                          "this mesh replacement has no file name to save")));
    EXPECT_EQ(get("swap.to"), std::nullopt) << "nothing written";

    // One text holds both files, divided by "|"; it is stored behind "glb:" and split again on
    // loading. The backslash also has to survive the store's escaping in both directions.
    state.borrow_mut()->mesh_file_name = "a.glb|sub\\b.vrm";
    ASSERT_TRUE(save("copy_nearest"));
    restart_store();
    EXPECT_EQ(get("swap.to"), "glb:a.glb|sub\\b.vrm");
    EXPECT_EQ(get("swap.clothing_kind"), std::nullopt);
    EXPECT_EQ(get("swap.source"), "copy_nearest");
    GlbOptions options;
    options.scale = 3;
    // Lucia alone was saved, yet the target comes back as Jason and Lucia, just as a saved Jason
    // does for a model rule.
    EXPECT_EQ(
        rule_of(load()),
        (ReplacementRule{MeshRule{
            TargetModels{{k_jason_model, k_lucia_model}}, {"a.glb", "sub\\b.vrm"}, options}}));
}

// Both refusals have to come before the first write, so that a failed save leaves the store as it
// was.
TEST_F(SavedSwapTest, WhatCannotBeSavedWritesNothing) {
    EXPECT_EQ(save(), std::unexpected(
                          quarn::FrameworkError::invalid_argument("no replacement rule to save")));
    set_engine_rule(
        {quarn::TargetEntity{{{1, 2}}}, GameModelReplacement{ClothingNone{}, k_mandy_model}});
    EXPECT_EQ(save(), std::unexpected(quarn::FrameworkError::invalid_argument(
                          "a single entity can't be saved as a target")));
    EXPECT_TRUE(swap_keys().empty());
    // This goes further than the missing keys: a refused save must not even create an empty store
    // file.
    EXPECT_FALSE(host.folder().exists(k_store));
}

// Builds the swaps directly, without a store, to fix what a missing or unreadable part turns into.
// None of these texts is an error; each still gives a usable rule.
TEST_F(SavedSwapTest, SavedTextsFallBack) {
    struct Row {
        const char* name;
        SavedSwap swap;
        ReplacementRule expected;
    };
    const TargetSpec jason_and_lucia = TargetModels{{k_jason_model, k_lucia_model}};
    // This is the current target in the fixture's state, and so the expected answer where from
    // falls back to it.
    const TargetSpec but_jason = TargetPedsExcept{{k_jason_model}};
    // The fallbacks differ. "one:nobody" gives the current target, but a "models:" list with
    // nothing readable stays an empty list. Clothing becomes the model's default for a missing or
    // unknown kind and for a bad variant, but none for items that do not read. " ALL:0x1" misses
    // the "all:" prefix by its space and capitals, is then tried as a rule text, and ends at the
    // current target.
    const Row rows[] = {
        {"no from, no to: the current target, Mandy in her default outfit",
         {},
         ModelRule{but_jason, ClothingModelDefault{k_mandy_model}, k_mandy_model}},
        {"one: Lucia",
         {.from = std::string("one:") + k_lucia_hex, .to = "vickie", .clothing_kind = "none"},
         ModelRule{jason_and_lucia, ClothingNone{}, k_vickie_model}},
        {"one: unreadable",
         {.from = "one:nobody", .to = "mandy", .clothing_kind = "none"},
         ModelRule{but_jason, ClothingNone{}, k_mandy_model}},
        {"models: nothing readable",
         {.from = "models: x, ,y", .to = "mandy", .clothing_kind = "none"},
         ModelRule{TargetModels{}, ClothingNone{}, k_mandy_model}},
        {"a rule text's target, prefixes compared byte for byte",
         {.from = " ALL:0x1", .to = "no such model", .clothing_kind = "none"},
         ModelRule{but_jason, ClothingNone{}, k_mandy_model}},
        {"a rule text's target that reads",
         {.from = "*-vicky", .clothing_kind = "none"},
         ModelRule{TargetPedsExcept{{k_vickie_model}}, ClothingNone{}, k_mandy_model}},
        {"a variant that is no number",
         {.from = "all:", .clothing_kind = "model_asset", .clothing_val = "x"},
         ModelRule{TargetPedsExcept{}, ClothingModelDefault{k_mandy_model}, k_mandy_model}},
        {"an item that is no number",
         {.from = "all:", .clothing_kind = "outfit_hash", .clothing_val = "x"},
         ModelRule{TargetPedsExcept{}, ClothingNone{}, k_mandy_model}},
        {"items without value",
         {.from = "all:", .clothing_kind = "items"},
         ModelRule{TargetPedsExcept{}, ClothingNone{}, k_mandy_model}},
        {"an unknown kind",
         {.from = "all:", .clothing_kind = "Items"},
         ModelRule{TargetPedsExcept{}, ClothingModelDefault{k_mandy_model}, k_mandy_model}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rule_of(row.swap), row.expected);
    }
}

// An absent or unreadable flag counts as on, so a damaged line does not switch a saved rule off.
// "off" is accepted as a word for false.
TEST_F(SavedSwapTest, EnabledUnlessTheStoreSaysFalse) {
    write_store("swap.saved\ttrue\n");
    EXPECT_TRUE(load().enabled) << "absent";
    write_store("swap.enabled\tmaybe\n");
    EXPECT_TRUE(load().enabled) << "unreadable";
    write_store("swap.enabled\toff\n");
    EXPECT_FALSE(load().enabled);
}

// Clearing sets swap.saved to false instead of removing it, because that false keeps a later start
// from adopting the sibling's swap. The stamp stays so that the migration does not run again.
TEST_F(SavedSwapTest, ClearLeavesOnlyTheFalseFlagAndTheStamp) {
    // The key "other" is there to show that clearing stays within the "swap." keys.
    write_store("other\tkept\nswap.migrated\t0.3.22\nswap.saved\ttrue\nswap.from\tall:\n"
                "swap.to\t0x1\nswap.enabled\ttrue\nswap.source\tsave\nswap.clothing_kind\titems\n"
                "swap.clothing_val\t0x1:0x2\n");
    ASSERT_TRUE(clear_saved_swap(*services.borrow_mut()->store, now_ms));
    restart_store();
    EXPECT_EQ(swap_keys(),
              (quarn::StorePairs{{"swap.migrated", "0.3.22"}, {"swap.saved", "false"}}));
    EXPECT_EQ(get("other"), "kept");
}

// Without a stamp, a start drops a clothed rule for everyone that names no source, and a rule that
// equals one of Gildora's presets. It stamps the store whether or not it dropped something.
TEST_F(SavedSwapTest, TheMigrationDropsOnlyWhatAnOlderVersionSavedByItself) {
    // Gildora's presets: Mandy without items, and a clothes-only look.
    host.folder().write("mods/quarn_gildora/presets/plain.txt", "p|95460BFDB3907738|\n");
    // The model field is 0, and still this preset matches the last row, whose swap.to is Lucia.
    // Its items stand in the opposite order to that row's, so the match must not depend on order.
    host.folder().write("mods/quarn_gildora/presets/look.txt", "p|0|0x3:0x4,0x1:0x2\n");
    struct Row {
        const char* name;
        std::string pairs;
        bool dropped;
    };
    // The kept rows sit next to dropped ones and show what saves a rule: a source, items that lack
    // their "0x" and so do not read, or Mandy in a variant, which no longer equals the preset that
    // has her without items.
    const Row rows[] = {
        {"clothed rule for everyone, no source",
         "swap.from\tall:\nswap.to\t0x1\nswap.clothing_kind\titems\n"
         "swap.clothing_val\t0x1:0x2,0x3:0x4\n",
         true},
        {"the same, saved by the player",
         "swap.from\tall:\nswap.to\t0x1\nswap.source\tsave\n"
         "swap.clothing_kind\titems\nswap.clothing_val\t0x1:0x2\n",
         false},
        {"\"*\" with items that do not read",
         "swap.from\t*\nswap.to\t0x1\n"
         "swap.clothing_kind\titems\nswap.clothing_val\t1:2\n",
         false},
        {"Gildora's Mandy preset",
         std::string("swap.from\tone:") + k_jason_hex + "\nswap.to\t" + k_mandy_hex + "\n", true},
        {"Mandy in a variant is no preset",
         std::string("swap.from\tone:") + k_jason_hex + "\nswap.to\t" + k_mandy_hex +
             "\nswap.clothing_kind\tmodel_asset\nswap.clothing_val\t0x3\n",
         false},
        {"the clothes-only look, items in another order",
         std::string("swap.from\tone:") + k_jason_hex + "\nswap.to\t" + k_lucia_hex +
             "\nswap.clothing_kind\titems\nswap.clothing_val\t0x1:0x2,0x3:0x4\n",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Log lines and notifications pile up over the rows, so a row compares with the counts
        // from before its own start.
        const std::size_t logged = count_log(k_dropped);
        const std::size_t notices = world.notifications().size();
        // The state outlives the row; without this reset the has_value check below could report
        // the swap of the row before.
        state.borrow_mut()->saved_swap.reset();
        // Leaving out swap.migrated is what makes the migration run.
        write_store("swap.saved\ttrue\n" + row.pairs);
        start();
        restart_store();
        // A kept rule is stamped too, or the next start would judge it again.
        EXPECT_EQ(get("swap.migrated"), "0.3.22");
        EXPECT_EQ(get("swap.saved"), row.dropped ? "false" : "true");
        EXPECT_EQ(count_log(k_dropped) - logged, row.dropped ? 1u : 0u);
        EXPECT_EQ(world.notifications().size() - notices, row.dropped ? 1u : 0u);
        // A rule the migration keeps is loaded by the same start.
        EXPECT_EQ(state.borrow()->saved_swap.has_value(), !row.dropped);
    }
    // The rows compare counts alone, so the wording is checked once here, on the notice from the
    // first row.
    EXPECT_EQ(world.notifications().front(),
              "Sembla: removed a preset rule an older version saved for everyone");
}

TEST_F(SavedSwapTest, TheMigrationRunsOncePerStore) {
    // This is the kind of rule the migration drops, clothed, for everyone and without a source, so
    // the stamp alone saves it.
    write_store("swap.migrated\t0.3.22\nswap.saved\ttrue\nswap.from\tall:\nswap.to\t0x1\n"
                "swap.clothing_kind\titems\nswap.clothing_val\t0x1:0x2\n");
    start();
    EXPECT_EQ(get("swap.saved"), "true") << "stamped: not looked at again";

    state.borrow_mut()->saved_swap.reset();
    // Nothing is saved here and no stamp is set; the start must still add the stamp, so that a
    // rule saved later is not judged.
    write_store("swap.saved\tfalse\n");
    start();
    restart_store();
    EXPECT_EQ(swap_keys(),
              (quarn::StorePairs{{"swap.saved", "false"}, {"swap.migrated", "0.3.22"}}));
    EXPECT_FALSE(state.borrow()->saved_swap);
}

TEST_F(SavedSwapTest, TheStartLoadsTheOwnSwapWhenRememberIsOn) {
    // The stamp keeps the migration out of the way, which leaves remember as the one thing that
    // decides.
    const std::string pairs = std::string("swap.migrated\t0.3.22\nswap.saved\ttrue\n"
                                          "swap.enabled\tfalse\nswap.from\tone:") +
                              k_lucia_hex + "\nswap.to\tvickie\nswap.clothing_kind\tnone\n";
    write_store(pairs);
    // Switching remember off skips the loading but leaves the store as it is: the second start
    // finds the same swap without another write.
    state.borrow_mut()->remember = false;
    start();
    EXPECT_FALSE(state.borrow()->saved_swap);
    EXPECT_EQ(count_log("sembla: Remember rules between sessions is off: saved rule not loaded"),
              1u);

    state.borrow_mut()->remember = true;
    // Set to the opposite of the saved swap.enabled, so the false seen afterwards must come from
    // the swap.
    state.borrow_mut()->enabled_at_start = true;
    start();
    const auto held = state.borrow();
    ASSERT_TRUE(held->saved_swap);
    EXPECT_FALSE(held->enabled_at_start) << "the swap's own flag";
    const std::vector<ReplacementRule> expected = {
        ModelRule{TargetModels{{k_jason_model, k_lucia_model}}, ClothingNone{}, k_vickie_model}};
    EXPECT_EQ(held->mod_rules, expected);
}

// The sibling's store counts when the own one gives no usable answer. An own swap.saved of false
// is an answer and blocks it; "maybe" is none.
TEST_F(SavedSwapTest, TheSiblingsSwapIsAdoptedOnlyWhenItSaysTrue) {
    struct Row {
        const char* name;
        const char* own;
        const char* sibling;
        bool adopted;
        bool enabled;
    };
    // The sibling's words are trimmed but case matters, so " true ", "yes" and "1" pass and "TRUE"
    // does not. A missing swap.enabled means on, but "False" means off, whereas in the own store
    // an unreadable flag such as "maybe" leaves the swap on.
    const Row rows[] = {
        {"TRUE in capitals", "", "swap.saved\tTRUE\nswap.to\tvickie\n", false, false},
        {"true, no enabled", "", "swap.saved\t true \nswap.to\tvickie\n", true, true},
        {"enabled something else", "", "swap.saved\tyes\nswap.enabled\tFalse\nswap.to\tvickie\n",
         true, false},
        {"the own store says false", "swap.saved\tfalse\n", "swap.saved\ttrue\n", false, false},
        {"the own store's value is unusable", "swap.saved\tmaybe\n",
         "swap.saved\t1\nswap.to\tvickie\n", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t logged = count_log(k_adopted);
        state.borrow_mut()->saved_swap.reset();
        write_store(std::string("swap.migrated\t0.3.22\n") + row.own);
        host.folder().write(k_sibling_store, std::string("# Quarn store 1\n") + row.sibling);
        start();
        // This borrow ends with the loop body, before the next row borrows the state mutably.
        const auto held = state.borrow();
        ASSERT_EQ(held->saved_swap.has_value(), row.adopted);
        EXPECT_EQ(count_log(k_adopted) - logged, row.adopted ? 1u : 0u);
        if (row.adopted) {
            EXPECT_EQ(held->saved_swap->enabled, row.enabled);
            EXPECT_EQ(held->saved_swap->to, "vickie");
            // None of the sibling texts here has a source, and adopting one must not make one up.
            EXPECT_EQ(held->saved_swap->source, std::nullopt);
        }
    }
}

TEST_F(SavedSwapTest, TheSiblingsValuesLoseTheirStoreEscapes) {
    // The function gets the raw text of the file and so undoes the escapes itself. There a doubled
    // backslash stands for a single one, and a backslash followed by t for a tab, which here ends
    // up between "b.glb" and "x".
    const std::optional<SavedSwap> swap = sibling_saved_swap(
        "# Quarn store 1\nswap.saved\ttrue\nswap.to\tglb:C:\\\\meshes\\\\a b.glb\\tx\n");
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->to, "glb:C:\\meshes\\a b.glb\tx");
}

// Needs no fixture, since the two functions called get all their input as arguments.
TEST(SiblingSwap, EveryCutAndDamagedStoreStillMakesOneRule) {
    const std::string store = "# Quarn store 1\nswap.saved\ttrue\nswap.enabled\toff\n"
                              "swap.from\tmodels:0x6B13B6B43F959856,jason\n"
                              "swap.to\tglb:a\\\\b.glb|c.vrm\nswap.clothing_kind\titems\n"
                              "swap.clothing_val\t0x00000005:0x00000006\n";
    const TargetSpec fallback = TargetPedsExcept{{k_jason_model}};
    // Accepts three outcomes: no swap, a rule without meshes, or a mesh rule whose first file has
    // a name.
    const auto one_rule = [&](const std::string& text) {
        const std::optional<SavedSwap> swap = sibling_saved_swap(text);
        // Damage to the swap.saved line can make the text count as no swap at all, which is a
        // valid answer.
        if (!swap) {
            return true;
        }
        const ReplacementRule rule = rule_from_saved_swap(*swap, fallback, GlbOptions{});
        const MeshRule* mesh = std::get_if<MeshRule>(&rule);
        return mesh == nullptr || (!mesh->files.empty() && !mesh->files.front().empty());
    };
    // The intact text comes first. If it gave no swap, the sweeps below would pass without testing
    // a single rule.
    const std::optional<SavedSwap> whole = sibling_saved_swap(store);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->enabled);
    // The target list mixes a number and a name and keeps their order. The clothing keys have no
    // effect on a mesh rule.
    EXPECT_EQ(
        rule_from_saved_swap(*whole, fallback, GlbOptions{}),
        (ReplacementRule{MeshRule{
            TargetModels{{k_lucia_model, k_jason_model}}, {"a\\b.glb", "c.vrm"}, GlbOptions{}}}));
    // Runs from the empty text up to and including the whole one.
    for (std::size_t length = 0; length <= store.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(one_rule(store.substr(0, length)));
    }
    for (std::size_t at = 0; at < store.size(); ++at) {
        // These are the store's separators and its escape, the marks that divide targets, items
        // and files, and two odd bytes: NUL, and 0xFF, which valid UTF-8 does not contain.
        for (const char c : {'\t', '\n', '\\', ':', ',', '|', '\0', '\xFF'}) {
            std::string damaged = store;
            damaged[at] = c;
            SCOPED_TRACE(at);
            EXPECT_TRUE(one_rule(damaged));
        }
    }
}

TEST_F(SavedSwapTest, SaveSettingsTurnsRememberOnInTheFile) {
    set_engine_rule({TargetPedsExcept{}, GameModelReplacement{ClothingNone{}, k_mandy_model}});
    state.borrow_mut()->remember = false;
    ASSERT_TRUE(save_rule_and_remember(ctx(), state));
    EXPECT_TRUE(state.borrow()->remember);
    // The test wrote no settings file before this, and the expected text is the whole file.
    EXPECT_EQ(host.folder().read("mods/quarn_sembla.toml"), "[mod]\nremember = true\n");
    // The call borrows the state by itself, so a count above 0 would mean that it kept a borrow
    // after returning.
    EXPECT_EQ(state.borrow_count(), 0);

    // File and state now disagree on purpose: a save that wrote the setting again would turn this
    // false into true.
    host.folder().write("mods/quarn_sembla.toml", "[mod]\nremember = false\n");
    ASSERT_TRUE(save_rule_and_remember(ctx(), state));
    EXPECT_EQ(host.folder().read("mods/quarn_sembla.toml"), "[mod]\nremember = false\n")
        << "remember already on: the file is not touched";
}

// Finding nobody counts as success with a notice, and leaves both the rules and the store alone.
TEST_F(SavedSwapTest, CopyNearestWithNobodyNearChangesNothing) {
    clear_the_street();
    EXPECT_TRUE(copy_nearest_npc(ctx(), state));
    EXPECT_EQ(world.notifications(), std::vector<std::string>{"No nearby NPC found within 30m"});
    EXPECT_TRUE(state.borrow()->replace_engine.rules.empty());
    EXPECT_TRUE(swap_keys().empty());
}

TEST_F(SavedSwapTest, CopyNearestWhilePlayingAsLuciaCopiesForLuciaAlone) {
    // The player's current model decides whom the copied rule is for, so it has to change before
    // the copy.
    world.entities().set_model_info(world.player(), world.models().info_of(k_lucia_model));
    // This earlier rule must be replaced by the copy, not joined by it, which the size of 1 below
    // confirms.
    set_engine_rule({TargetPedsExcept{}, GameModelReplacement{ClothingNone{}, k_vickie_model}});
    ASSERT_TRUE(copy_nearest_npc(ctx(), state));
    {
        const auto held = state.borrow();
        ASSERT_EQ(held->replace_engine.rules.size(), 1u);
        const ReplaceRule& rule = held->replace_engine.rules[0];
        EXPECT_EQ(rule.target, TargetSpec{TargetModel{k_lucia_model}});
        ASSERT_NE(rule.game_model(), nullptr);
        EXPECT_EQ(rule.game_model()->model, k_mandy_model) << "the Mandy 5 m away";
        EXPECT_EQ(held->replace_engine.enabled, 1);
    }
    EXPECT_EQ(get("swap.source"), "copy_nearest");
    // The running rule and the text name Lucia alone, but SavedTextsFallBack shows that such a
    // text loads back as Jason and Lucia.
    EXPECT_EQ(get("swap.from"), std::string("one:") + k_lucia_hex);
    ASSERT_EQ(world.notifications().size(), 1u);
    EXPECT_TRUE(world.notifications()[0].starts_with("Copied nearest NPC Mandy ("));
    EXPECT_TRUE(world.notifications()[0].ends_with(") & saved!"));
}

TEST_F(SavedSwapTest, CopyNearestSaysSoWhenTheSaveFails) {
    // The store has not made its folder yet, so a plain file can take that name, and the save then
    // cannot create its own file below it.
    host.folder().write("mods/quarn-sembla", "a file where the mod's folder should be");
    // The call still reports success; the failed save shows in the log and in the notice, whose
    // prefixes are followed by the error's own text.
    ASSERT_TRUE(copy_nearest_npc(ctx(), state));
    EXPECT_EQ(state.borrow()->replace_engine.rules.size(), 1u) << "the copy stays applied";
    EXPECT_EQ(count_log("sembla: saving the copied NPC failed: "), 1u);
    ASSERT_EQ(world.notifications().size(), 1u);
    EXPECT_TRUE(world.notifications()[0].starts_with("Could not save: "));
}
