/*
 * Turns the engine's first rule into texts under the swap keys of a key-value store, and turns
 * such texts back into a rule. Saving checks that the rule can be written before it touches the
 * store, then writes the replacement, the target and finally the saved flag. Loading only fetches
 * the texts; building the rule from them is a separate step that cannot fail, because each part
 * that does not read has a fallback. The writers and readers here share the key names and most
 * prefixes, so a change to one side needs the same change on the other.
 */
#include "sembla/saved_swap.hpp"

#include <utility>

#include "quarn-rt/utf8.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/settings_writer.hpp"

namespace sembla {
namespace {

using quarn::rt::trim_unicode;

// Saving, clearing and loading all use these names. The start code spells "swap.saved" out for
// itself, so a rename has to be made there too, and stores already written would no longer be
// found.
constexpr std::string_view k_key_saved = "swap.saved";
constexpr std::string_view k_key_enabled = "swap.enabled";
constexpr std::string_view k_key_from = "swap.from";
constexpr std::string_view k_key_to = "swap.to";
constexpr std::string_view k_key_clothing_kind = "swap.clothing_kind";
constexpr std::string_view k_key_clothing_val = "swap.clothing_val";
constexpr std::string_view k_key_source = "swap.source";

// Compared with letter case when read back. The mesh prefix is only used for writing;
// parse_mesh_spec recognises it on the way in.
constexpr std::string_view k_prefix_one = "one:";
constexpr std::string_view k_prefix_models = "models:";
constexpr std::string_view k_prefix_all = "all:";
constexpr std::string_view k_prefix_vehicles = "vehicles:";
constexpr std::string_view k_prefix_mesh = "glb:";

struct KeyText {
    std::string_view key;
    std::string value;
};

// In order; the first failing write ends the run (the ones before it stay).
quarn::Result<> write_texts(quarn::KeyValueStore& store, std::uint64_t now,
                            std::span<const KeyText> writes) {
    for (const KeyText& write : writes) {
        if (quarn::Result<> step = store.set_string(write.key, write.value, now); !step) {
            return step;
        }
    }
    return {};
}

std::string flag_text(bool on) {
    return on ? "true" : "false";
}

std::string hex32(std::uint32_t value) {
    return "0x" + upper_hex(value, 8);
}

// The collection is written even when it is the default one, so the saved text does not depend on
// what the default is later. Hash 5 in collection 7 gives "0x00000005:0x00000007".
std::string item_text(const quarn::OutfitItem& item) {
    return hex32(item.hash) + ":" + hex32(item.collection);
}

// The kind word and, for the kinds that have one, the value of a clothing.
std::pair<std::string_view, std::optional<std::string>> clothing_texts(const ClothingSpec& c) {
    // Only the variant is stored. The asset's model is not, and reading back takes the replacement
    // model from "swap.to" in its place.
    if (const auto* asset = std::get_if<quarn::ClothingModelAsset>(&c)) {
        return {"model_asset", hex32(asset->variant)};
    }
    if (const auto* one = std::get_if<quarn::ClothingOutfitHash>(&c)) {
        return {"outfit_hash", item_text(one->item)};
    }
    if (const auto* list = std::get_if<quarn::ClothingItems>(&c)) {
        // An empty list gives the kind "items" with an empty value, which saved_clothing reads
        // back as no clothing.
        std::string joined;
        for (const quarn::OutfitItem& item : list->items) {
            if (!joined.empty()) {
                joined += ',';
            }
            joined += item_text(item);
        }
        return {"items", std::move(joined)};
    }
    if (std::holds_alternative<quarn::ClothingModelDefault>(c)) {
        return {"model_default", std::nullopt};
    }
    return {"none", std::nullopt};
}

// The models of a "models:", "all:" or "vehicles:" list; pieces that do not read are skipped.
std::vector<std::uint64_t> model_list(std::string_view text) {
    std::vector<std::uint64_t> models;
    std::size_t start = 0;
    // The bound is inclusive so that the piece after the last comma is read as well, even an empty
    // one. With no comma left, end is the text's size and start moves one past it, which ends the
    // loop before substr could be called out of range.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (const auto model = parse_model(text.substr(start, end - start))) {
            models.push_back(*model);
        }
        start = end + 1;
    }
    return models;
}

// Nothing is returned when a single model or an unprefixed text does not read, and the caller then
// uses its fallback target. The list forms always give a target: "all:0x10,zz" is everyone except
// 16, and "all:zz" is everyone.
std::optional<TargetSpec> read_swap_target(std::string_view from) {
    const std::string_view text = trim_unicode(from);
    if (text.starts_with(k_prefix_one)) {
        if (const auto model = parse_model(text.substr(k_prefix_one.size()))) {
            return quarn::TargetModel{*model};
        }
        return std::nullopt;
    }
    if (text.starts_with(k_prefix_models)) {
        return quarn::TargetModels{model_list(text.substr(k_prefix_models.size()))};
    }
    if (text.starts_with(k_prefix_all)) {
        return quarn::TargetPedsExcept{model_list(text.substr(k_prefix_all.size()))};
    }
    if (text.starts_with(k_prefix_vehicles)) {
        return quarn::TargetVehiclesExcept{model_list(text.substr(k_prefix_vehicles.size()))};
    }
    // Texts without a prefix, such as "*" or "jason", are read as the target part of a typed rule.
    return parse_target(text);
}

// Jason and Lucia are one player character in two bodies: a swap saved for either holds for
// both.
TargetSpec paired(TargetSpec target) {
    if (const auto* one = std::get_if<quarn::TargetModel>(&target)) {
        if (one->model == k_jason_model || one->model == k_lucia_model) {
            return quarn::TargetModels{{k_jason_model, k_lucia_model}};
        }
    }
    return target;
}

// A missing or unknown kind gives the model's own default clothing. A known kind whose value does
// not read falls back by kind: a variant to the model's default, an outfit or item list to no
// clothing. The model passed in is the one already settled for the replacement, so default
// clothing matches it.
ClothingSpec saved_clothing(const SavedSwap& swap, std::uint64_t model) {
    if (!swap.clothing_kind) {
        return quarn::ClothingModelDefault{model};
    }
    const std::string_view kind = *swap.clothing_kind;
    const std::string_view value = swap.clothing_val ? std::string_view(*swap.clothing_val) : "";
    if (kind == "none") {
        return quarn::ClothingNone{};
    }
    if (kind == "model_asset") {
        // The number may be wider than a variant; the cast keeps its low 32 bits.
        if (const auto variant = swap.clothing_val ? parse_rule_number(value) : std::nullopt) {
            return quarn::ClothingModelAsset{model, static_cast<std::uint32_t>(*variant)};
        }
        return quarn::ClothingModelDefault{model};
    }
    if (kind == "outfit_hash") {
        if (const auto item = swap.clothing_val ? parse_item(value) : std::nullopt) {
            return quarn::ClothingOutfitHash{*item};
        }
        return quarn::ClothingNone{};
    }
    if (kind == "items") {
        std::vector<quarn::OutfitItem> items = parse_item_list(value);
        if (items.empty()) {
            return quarn::ClothingNone{};
        }
        return quarn::ClothingItems{std::move(items)};
    }
    return quarn::ClothingModelDefault{model};
}

} // namespace

// Models are written with 16 digits, so 16 becomes "one:0x0000000000000010". The two exception
// lists are written even when empty, leaving the bare prefix, which reads back as no exceptions.
std::optional<std::string> swap_target_text(const TargetSpec& target) {
    if (const auto* one = std::get_if<quarn::TargetModel>(&target)) {
        return std::string(k_prefix_one) + "0x" + upper_hex(one->model, 16);
    }
    if (const auto* list = std::get_if<quarn::TargetModels>(&target)) {
        return std::string(k_prefix_models) + join_hex_u64(list->models);
    }
    if (const auto* peds = std::get_if<quarn::TargetPedsExcept>(&target)) {
        return std::string(k_prefix_all) + join_hex_u64(peds->except);
    }
    if (const auto* cars = std::get_if<quarn::TargetVehiclesExcept>(&target)) {
        return std::string(k_prefix_vehicles) + join_hex_u64(cars->except);
    }
    return std::nullopt;
}

quarn::Result<> save_current_rule(quarn::KeyValueStore& store, std::uint64_t now,
                                  const ModState& state, std::string_view source) {
    const std::vector<quarn::ReplaceRule>& rules = state.replace_engine.rules;
    // Has to come before front(), which is undefined on an empty vector.
    if (rules.empty()) {
        return std::unexpected(
            quarn::FrameworkError::invalid_argument("no replacement rule to save"));
    }
    const quarn::ReplaceRule& rule = rules.front();
    const std::optional<std::string> from = swap_target_text(rule.target);
    if (!from) {
        return std::unexpected(
            quarn::FrameworkError::invalid_argument("a single entity can't be saved as a target"));
    }
    // A null pointer here means that the rule replaces with a mesh, whose file names are kept in
    // the state and not in the rule.
    if (const quarn::GameModelReplacement* model = rule.game_model()) {
        const auto [kind, value] = clothing_texts(model->clothing);
        const KeyText writes[] = {{k_key_to, "0x" + upper_hex(model->model, 16)},
                                  {k_key_clothing_kind, std::string(kind)}};
        if (quarn::Result<> step = write_texts(store, now, writes); !step) {
            return step;
        }
        // A kind without a value must also remove the old one, or a value from an earlier save
        // would stay beside the new kind.
        if (value) {
            if (quarn::Result<> step = store.set_string(k_key_clothing_val, *value, now); !step) {
                return step;
            }
        } else {
            store.remove(k_key_clothing_val, now);
        }
    } else {
        if (state.mesh_file_name.empty()) {
            return std::unexpected(quarn::FrameworkError::invalid_argument(
                "this mesh replacement has no file name to save"));
        }
        const std::string to = std::string(k_prefix_mesh) + state.mesh_file_name;
        if (quarn::Result<> step = store.set_string(k_key_to, to, now); !step) {
            return step;
        }
        // A mesh has no clothing, so the texts of an earlier game-model save are removed.
        store.remove(k_key_clothing_kind, now);
        store.remove(k_key_clothing_val, now);
    }
    // The saved flag goes last because the start code loads the own swap only when it reads true.
    // In a store without an earlier save, a failure partway therefore leaves nothing that counts
    // as saved.
    const KeyText writes[] = {{k_key_from, *from},
                              {k_key_enabled, flag_text(state.replace_engine.enabled != 0)},
                              {k_key_source, std::string(source)},
                              {k_key_saved, flag_text(true)}};
    if (quarn::Result<> step = write_texts(store, now, writes); !step) {
        return step;
    }
    return store.save();
}

quarn::Result<> clear_saved_swap(quarn::KeyValueStore& store, std::uint64_t now) {
    for (const std::string_view key : {k_key_saved, k_key_source, k_key_enabled, k_key_from,
                                       k_key_to, k_key_clothing_kind, k_key_clothing_val}) {
        store.remove(key, now);
    }
    // False is not the same as absent: with no flag at all, the start code would go on to look for
    // the sibling's swap.
    if (quarn::Result<> step = store.set_bool(k_key_saved, false, now); !step) {
        return step;
    }
    return store.save();
}

// Does not look at the saved flag; the caller decides whether the texts count.
SavedSwap load_saved_swap(quarn::KeyValueStore& store) {
    SavedSwap swap;
    swap.from = store.get(k_key_from);
    swap.to = store.get(k_key_to);
    swap.clothing_kind = store.get(k_key_clothing_kind);
    swap.clothing_val = store.get(k_key_clothing_val);
    swap.source = store.get(k_key_source);
    // An absent optional also differs from false, so a store without this key loads as enabled.
    swap.enabled = store.get_bool(k_key_enabled) != false;
    return swap;
}

ReplacementRule rule_from_saved_swap(const ModState& state, const SavedSwap& swap) {
    return rule_from_saved_swap(swap, current_target_or_default(state), state.glb_options);
}

ReplacementRule rule_from_saved_swap(const SavedSwap& swap, const TargetSpec& current_target,
                                     const GlbOptions& options) {
    // Only a target read from the save is widened to the Jason and Lucia pair; the fallback is
    // used as given.
    std::optional<TargetSpec> read = swap.from ? read_swap_target(*swap.from) : std::nullopt;
    const TargetSpec target = read ? paired(std::move(*read)) : current_target;

    const std::string_view to = swap.to ? std::string_view(*swap.to) : "mandy";
    // Mesh text must be tried first, since the model step below turns whatever it can't read into
    // Mandy. The saved clothing is ignored for a mesh.
    if (std::optional<std::vector<std::string>> files = parse_mesh_spec(to)) {
        return MeshRule{target, std::move(*files), options};
    }
    const std::uint64_t model = parse_model(to).value_or(k_mandy_model);
    return ModelRule{target, saved_clothing(swap, model), model};
}

// The inner block ends the shared borrow of the state before the mutable one is taken below.
quarn::Result<> save_rule_and_remember(const quarn::Ctx& ctx, const ModStateHandle& handle) {
    {
        const auto state = handle.borrow();
        auto services = ctx.services->borrow_mut();
        if (!services->store) {
            return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotReady));
        }
        if (quarn::Result<> saved =
                save_current_rule(*services->store, ctx.now_ms, *state, k_swap_source_save);
            !saved) {
            return saved;
        }
    }
    const auto state = handle.borrow_mut();
    // When it is already on, the settings file is left alone. If turning it on fails, that error
    // is returned although the rule has been saved.
    if (state->remember) {
        return {};
    }
    return set_remember_in_file(*state, true);
}

} // namespace sembla
