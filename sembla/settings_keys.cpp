/*
 * Turns the values of a settings source into placement options and replacement rules. The `rules`
 * list is tried first; one legacy rule is built only when no piece of that list parses, and it is
 * put together from a target, then mesh files or a model, then the model's clothing. An unusable
 * value gives way to a default or fallback instead of an error. Callers need the placement options
 * before the rules, since mesh rules carry them.
 */
#include "sembla/settings_keys.hpp"

#include <algorithm>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"

namespace sembla {

namespace {

// The shadow's size when the setting turns it off or says nothing usable.
constexpr float k_default_shadow_size = 0.62f;

// A NaN would fail both comparisons and come back as it is, so callers pass only what
// parse_finite_f32 returned.
float clamped(float value, float low, float high) {
    return std::min(std::max(value, low), high);
}

// Leaves `out` alone when the key is absent or does not parse, so the default must already be in
// it. A number out of range is moved to the nearer bound, not dropped: a `scale` of 80 becomes 50.
void read_clamped(SettingsSource& source, std::string_view key, float low, float high, float& out) {
    if (const auto text = source.text(key)) {
        if (const auto value = parse_finite_f32(*text)) {
            out = clamped(*value, low, high);
        }
    }
}

void read_flag(SettingsSource& source, std::string_view key, bool& out) {
    if (const auto value = source.flag(key)) {
        out = *value;
    }
}

// "0" gives {false, 0}, "1.5" gives {true, 1.5}, and a word that is neither a number nor an off
// word, such as "yes", gives {true, 0.62}. An empty value counts as off.
FlaggedF32 shadow_of(std::string_view text) {
    const std::string_view word = quarn::rt::trim_unicode(text);
    if (word.empty() || quarn::rt::ascii_eq_ci(word, "none") ||
        quarn::rt::ascii_eq_ci(word, "off")) {
        return {false, k_default_shadow_size};
    }
    if (const auto size = parse_finite_f32(word)) {
        return {*size > 0.0f, *size};
    }
    return {true, k_default_shadow_size};
}

// The legacy target with the `exclude` models appended to an "everyone except" list.
TargetSpec legacy_target(SettingsSource& source) {
    std::optional<TargetSpec> target;
    if (const auto from = source.text("from")) {
        target = parse_target(*from);
    }
    if (!target) {
        target = quarn::TargetPedsExcept{{k_jason_model}};
    }
    const auto exclude = source.text("exclude");
    if (!exclude) {
        return *target;
    }
    // Points into `target`, so that the models pushed below land in the value returned. It stays
    // null for a target that is not an "except" list, and `exclude` then has no effect.
    std::vector<std::uint64_t>* list = nullptr;
    if (auto* peds = std::get_if<quarn::TargetPedsExcept>(&*target)) {
        list = &peds->except;
    } else if (auto* vehicles = std::get_if<quarn::TargetVehiclesExcept>(&*target)) {
        list = &vehicles->except;
    }
    std::string_view rest = *exclude;
    while (list != nullptr) {
        const std::size_t comma = rest.find(',');
        if (const auto model = parse_model(quarn::rt::trim_unicode(rest.substr(0, comma)))) {
            if (std::find(list->begin(), list->end(), *model) == list->end()) {
                list->push_back(*model);
            }
        }
        // The last piece has no comma after it: substr(0, npos) has already taken the whole rest,
        // and this break is the loop's only way out.
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return *target;
}

// Text that matches no word and is no number ends in ClothingNone, not in the model's default
// outfit.
ClothingSpec model_outfit_clothing(std::string_view text, std::uint64_t model) {
    const std::string_view word = quarn::rt::trim_unicode(text);
    if (quarn::rt::ascii_eq_ci(word, "default")) {
        return quarn::ClothingModelDefault{model};
    }
    if (quarn::rt::ascii_eq_ci(word, "preset:jason")) {
        return quarn::ClothingItems{preset_jason_items()};
    }
    if (quarn::rt::ascii_eq_ci(word, "preset:female")) {
        return quarn::ClothingItems{preset_female_items()};
    }
    if (const auto number = parse_rule_number(word)) {
        return quarn::ClothingModelAsset{model, static_cast<std::uint32_t>(*number)};
    }
    return quarn::ClothingNone{};
}

// The first key present decides, even when its value is unusable: an `items` whose list comes out
// empty gives ClothingNone, and `model_outfit` is not looked at.
ClothingSpec legacy_clothing(SettingsSource& source, std::uint64_t model, bool named_from_or_to,
                             bool at_start) {
    if (const auto items = source.text("items")) {
        std::vector<quarn::OutfitItem> list = parse_item_list(*items);
        if (list.empty()) {
            return quarn::ClothingNone{};
        }
        return quarn::ClothingItems{std::move(list)};
    }
    if (const auto outfit = source.text("model_outfit")) {
        return model_outfit_clothing(*outfit, model);
    }
    // Must stay ahead of the number() calls, which are for start-up only.
    if (!at_start) {
        return quarn::ClothingNone{};
    }
    if (const auto outfit = source.number("outfit")) {
        const auto variant = source.number("variant");
        const std::uint32_t collection =
            variant ? static_cast<std::uint32_t>(*variant) : DEFAULT_ITEM_COLLECTION;
        return quarn::ClothingOutfitHash{{static_cast<std::uint32_t>(*outfit), collection}};
    }
    if (!named_from_or_to) {
        return quarn::ClothingModelDefault{model};
    }
    return quarn::ClothingNone{};
}

} // namespace

GlbOptions placement_options(SettingsSource& source) {
    GlbOptions options;
    read_clamped(source, "scale", k_min_scale, k_max_scale, options.scale);
    read_clamped(source, "z_offset", k_min_z_offset, k_max_z_offset, options.z_offset);
    if (const auto rig = source.text("rig")) {
        options.rig = parse_rig_kind(*rig);
        options.use_skeleton = is_skeleton_rig(*rig);
    }
    if (const auto shadow = source.text("shadow")) {
        options.shadow = shadow_of(*shadow);
    }
    read_flag(source, "hide_original", options.hide_original);
    read_flag(source, "skip_in_vehicle", options.skip_in_vehicle);
    read_flag(source, "occlusion_cull", options.occlusion_cull);
    // Held apart so that text which does not parse leaves the default limit as it was, flag
    // included. A value of 2 is raised to 5 and sets the flag.
    float distance = 0;
    bool has_distance = false;
    if (const auto text = source.text("max_distance")) {
        if (const auto value = parse_finite_f32(*text)) {
            distance = clamped(*value, k_min_max_distance, k_max_max_distance);
            has_distance = true;
        }
    }
    if (has_distance) {
        options.max_distance = {true, distance};
    }
    return options;
}

std::vector<ReplacementRule> rule_list(std::string_view text, const GlbOptions& options) {
    std::vector<ReplacementRule> rules;
    std::string_view rest = text;
    // Text without a comma, even empty text, still makes one pass, so the return comes after the
    // piece is handled.
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = quarn::rt::trim_unicode(rest.substr(0, comma));
        if (!piece.empty()) {
            if (auto rule = parse_rule(piece, options)) {
                rules.push_back(std::move(*rule));
            }
        }
        if (comma == std::string_view::npos) {
            return rules;
        }
        rest.remove_prefix(comma + 1);
    }
}

ReplacementRule legacy_rule(SettingsSource& source, const GlbOptions& options, bool at_start) {
    // Only presence counts: a `from` that does not parse still stops legacy_clothing from forcing
    // the default outfit at start-up.
    const bool has_from = source.text("from").has_value();
    TargetSpec target = legacy_target(source);
    const auto to_text = source.text("to");
    const std::string_view to = to_text ? quarn::rt::trim_unicode(*to_text) : "mandy";
    // Mesh files are tried before models, because the fallback below turns any text that is no
    // model into k_mandy_model. A mesh rule reads no clothing keys.
    if (auto files = parse_mesh_spec(to)) {
        return MeshRule{std::move(target), std::move(*files), options};
    }
    const std::uint64_t model = parse_model(to).value_or(k_mandy_model);
    ClothingSpec clothing = legacy_clothing(source, model, has_from || to_text, at_start);
    return ModelRule{std::move(target), std::move(clothing), model};
}

std::vector<ReplacementRule> mod_rules_from(SettingsSource& source, const GlbOptions& options,
                                            bool at_start) {
    std::vector<ReplacementRule> rules;
    if (const auto text = source.text("rules")) {
        rules = rule_list(*text, options);
    }
    if (rules.empty()) {
        rules.push_back(legacy_rule(source, options, at_start));
    }
    return rules;
}

} // namespace sembla
