/*
 * Runs the rule text readers on fixed inputs and compares whole results, so a wrong target,
 * clothing, model or mesh option fails alike. The larger tests are tables of text and expected
 * value, where an empty optional means that the text must be refused. Whole rules come first, then
 * the parts they are built from: models, targets, items and the built-in outfits. A last sweep
 * cuts one rule at each length to pin down which part of the text may be lost without losing the
 * rule.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sembla/rules.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelDefault;
using quarn::ClothingNone;
using quarn::ClothingOutfitHash;
using quarn::OutfitItem;
using quarn::TargetModel;
using quarn::TargetPedsExcept;
using quarn::TargetVehiclesExcept;

namespace {

// Options that differ from the defaults, so that a mesh rule shows it took the given ones.
GlbOptions test_options() {
    GlbOptions options;
    options.scale = 2.5f;
    options.rig = RigKind::Quadruped;
    options.max_distance = {true, 40.0f};
    return options;
}

// Without a third argument the clothing is a value-initialised ClothingSpec, which is also what a
// rule with empty or unreadable clothing text must yield.
ModelRule model_rule(TargetSpec target, std::uint64_t model, ClothingSpec clothing = {}) {
    return ModelRule{std::move(target), std::move(clothing), model};
}

// Takes the same options that ParseRule hands to the parser, so comparing two mesh rules also
// proves that the options were passed through.
MeshRule mesh_rule(TargetSpec target, std::vector<std::string> files) {
    return MeshRule{std::move(target), std::move(files), test_options()};
}

ClothingSpec one_item(std::uint32_t hash, std::uint32_t collection = DEFAULT_ITEM_COLLECTION) {
    return ClothingOutfitHash{{hash, collection}};
}

} // namespace

TEST(RuleText, ParseRule) {
    struct Row {
        std::string_view text;
        std::optional<ReplacementRule> rule;
    };
    const TargetSpec everyone = TargetPedsExcept{};
    const TargetSpec jason = TargetModel{k_jason_model};
    // Bad parts weigh differently. An unreadable exception is dropped: "*- 0x10 - zz - 20" leaves
    // out 16 and 20 only. Unreadable clothing leaves the rule unclothed, while an unreadable
    // target or replacement refuses the whole rule. Item numbers keep their low 32 bits, so
    // 0x1D83CAFFB becomes 0xD83CAFFB. In the last row the left number is the largest 64-bit value
    // and the right one is one past it, which must be refused and not wrap to 0.
    const Row rows[] = {
        {"jason -> mandy", model_rule(jason, k_mandy_model)},
        {"  Jason->MANDY  ", model_rule(jason, k_mandy_model)},
        {"* -> glb: a.glb | b.glb @ default", mesh_rule(everyone, {"a.glb", "b.glb"})},
        {"*-jason-lucia -> vickie @ default",
         model_rule(TargetPedsExcept{{k_jason_model, k_lucia_model}}, k_vickie_model,
                    ClothingModelDefault{k_vickie_model})},
        {"*- -> vicky", model_rule(everyone, k_vickie_model)},
        {"*-nobody -> mandy", model_rule(everyone, k_mandy_model)},
        {"*- 0x10 - zz - 20 -> 0x30", model_rule(TargetPedsExcept{{16, 20}}, 48)},
        {"ALL_VEHICLES -> 0x1", model_rule(TargetVehiclesExcept{}, 1)},
        {"vehicles -> car.glb", mesh_rule(TargetVehiclesExcept{}, {"car.glb"})},
        {"everyone -> Glb:foo.glb", mesh_rule(everyone, {"Glb:foo.glb"})},
        {"all -> VRM:x|y", mesh_rule(everyone, {"x", "y"})},
        {"jason -> ||a.VRM", mesh_rule(jason, {"a.VRM"})},
        {"jason -> a.glb|b", std::nullopt},
        {"jason -> glb:", std::nullopt},
        {"jason -> glb: | ", std::nullopt},
        {"jason mandy", std::nullopt},
        {"jason ->", std::nullopt},
        {"-> mandy", std::nullopt},
        {"nobody -> mandy", std::nullopt},
        {"jason @ x -> mandy", std::nullopt}, // the arrow lies in the clothing text
        {"jason -> mandy @", model_rule(jason, k_mandy_model)},
        {"jason -> mandy @ DEFAULT",
         model_rule(jason, k_mandy_model, ClothingModelDefault{k_mandy_model})},
        {"jason -> mandy @ 0xD83CAFFB", model_rule(jason, k_mandy_model, one_item(0xD83CAFFB))},
        {"jason -> mandy @ 5:7", model_rule(jason, k_mandy_model, one_item(5, 7))},
        {"jason -> mandy @ 5:zz", model_rule(jason, k_mandy_model, one_item(5))},
        {"jason -> mandy @ 5:", model_rule(jason, k_mandy_model, one_item(5))},
        {"jason -> mandy @ 0x1D83CAFFB", model_rule(jason, k_mandy_model, one_item(0xD83CAFFB))},
        {"jason -> mandy @ hoodie", model_rule(jason, k_mandy_model)},
        {"jason -> mandy @ preset:jason",
         model_rule(jason, k_mandy_model, ClothingItems{preset_jason_items()})},
        {"jason -> mandy @ PRESET:Female",
         model_rule(jason, k_mandy_model, ClothingItems{preset_female_items()})},
        {"jason -> mandy @ 1 @ 2", model_rule(jason, k_mandy_model)}, // "1 @ 2" is no item
        {"18446744073709551615 -> 18446744073709551616", std::nullopt},
    };
    for (const Row& row : rows) {
        // Adds the row's text to a failure message, since all rows share one assertion.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_rule(row.text, test_options()), row.rule);
    }
}

TEST(RuleText, ModelsAndTargets) {
    EXPECT_EQ(parse_model("vicky"), k_vickie_model);
    EXPECT_EQ(parse_model(" LUCIA "), k_lucia_model);
    // A leading plus sign is accepted, but a bare "0x" has no digits and is no number.
    EXPECT_EQ(parse_model("+12"), 12u);
    EXPECT_EQ(parse_model("0x"), std::nullopt);
    // The whole text has to be a name or a number; a known name with something after it does not
    // match by its beginning.
    EXPECT_EQ(parse_model("mandy2"), std::nullopt);
    EXPECT_EQ(parse_target("*"), TargetSpec(TargetPedsExcept{}));
    EXPECT_EQ(parse_target("**"), std::nullopt) << "only the one character";
    EXPECT_EQ(parse_target("Everyone"), TargetSpec(TargetPedsExcept{}));
    EXPECT_EQ(parse_target("0x1F"), TargetSpec(TargetModel{31}));
    EXPECT_EQ(parse_target(""), std::nullopt);
}

TEST(RuleText, Items) {
    struct Row {
        std::string_view text;
        std::optional<OutfitItem> item;
    };
    // The text splits at the first colon. The part before it must read, or there is no item; the
    // part after it may fail and then gives the default collection. So "7:1:2" keeps hash 7 and
    // drops "1:2". Both numbers are cut to 32 bits: 0x123456789 becomes 0x23456789.
    const Row rows[] = {
        {"7", OutfitItem{7, DEFAULT_ITEM_COLLECTION}},
        {" 7 : 9 ", OutfitItem{7, 9}},
        {"0x1:0x2", OutfitItem{1, 2}},
        {"7:zz", OutfitItem{7, DEFAULT_ITEM_COLLECTION}},
        {"7:1:2", OutfitItem{7, DEFAULT_ITEM_COLLECTION}},
        {"0x123456789:0xABCDEF012", OutfitItem{0x23456789, 0xBCDEF012}},
        {"", std::nullopt},
        {":5", std::nullopt},
        {"zz:5", std::nullopt},
        {"hoodie", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_item(row.text), row.item);
    }
    // A list skips the pieces that do not read and keeps the others in order, so "hoodie" costs
    // nothing but itself.
    EXPECT_EQ(parse_item_list("1, hoodie, 2:3"),
              (std::vector<OutfitItem>{{1, DEFAULT_ITEM_COLLECTION}, {2, 3}}));
    EXPECT_TRUE(parse_item_list("").empty());
    EXPECT_TRUE(parse_item_list(" , ,").empty());
}

TEST(RuleText, BuiltInOutfitsInTheirOrder) {
    const std::vector<OutfitItem> jason = preset_jason_items();
    // An ASSERT leaves the test on a wrong size, so the fixed index below cannot run past the end.
    ASSERT_EQ(jason.size(), 34u);
    EXPECT_EQ(jason.front(), (OutfitItem{0x41BC0FED, 0x502D63B8}));
    EXPECT_EQ(jason[14], (OutfitItem{0x7D49E472, 0x339EBDBA}));
    EXPECT_EQ(jason.back(), (OutfitItem{0x65500366, DEFAULT_ITEM_COLLECTION}));
    const std::vector<OutfitItem> female = preset_female_items();
    ASSERT_EQ(female.size(), 30u);
    EXPECT_EQ(female.front(), (OutfitItem{0xA1D959D6, DEFAULT_ITEM_COLLECTION}));
    EXPECT_EQ(female[28], (OutfitItem{0xE5690C42, 0x2B487652}));
    EXPECT_EQ(female.back(), (OutfitItem{0xFC2EF652, DEFAULT_ITEM_COLLECTION}));

    std::vector<OutfitItem> changed = preset_female_items();
    changed.clear();
    EXPECT_EQ(preset_female_items(), female) << "each call gives its own copy";
}

// Every prefix of a rule parses to a rule or to nothing; once the arrow and a replacement are
// there, a cut inside the clothing never loses the rule.
TEST(RuleText, TruncationSweep) {
    const std::string_view text = "*-jason-0x10 -> vickie @ 0x1D83CAFFB:7";
    // The sign is at index 23, so the prefix of 23 characters ends just before it and already
    // holds the complete target and replacement.
    const std::size_t clothing_at = text.find('@');
    // The bound is inclusive, so the last round parses the full text.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        const std::optional<ReplacementRule> rule = parse_rule(text.substr(0, n), {});
        // Shorter prefixes may give a rule or nothing; they only have to return. From here on the
        // target and the model must stay the same however much of the clothing is cut off.
        if (n >= clothing_at) {
            ASSERT_TRUE(rule);
            const ModelRule* model = std::get_if<ModelRule>(&*rule);
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->model, k_vickie_model);
            EXPECT_EQ(model->target, TargetSpec(TargetPedsExcept{{k_jason_model, 16}}));
        }
    }
}
