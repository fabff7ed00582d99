/*
 * Reads a player's rule text into a `ReplacementRule` by cutting it into ever smaller views: at
 * "@", at "->", then at the separators of each part. `parse_rule` drives this, giving the left
 * side to `parse_target` and the right side first to `parse_mesh_spec`, then to `parse_model`,
 * whose result `clothing_from_text` also needs. A target or replacement that does not read ends
 * with no rule, while unreadable clothing only falls back to none. Nothing is kept between calls,
 * and the results hold copies of the file names, so the source text need not outlive the call.
 */
#include "sembla/rules.hpp"

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"

namespace sembla {
namespace {

using quarn::OutfitItem;
using quarn::rt::ascii_eq_ci;
using quarn::rt::trim_unicode;

// Pairs of item and collection; two of these items name a collection of their own.
constexpr OutfitItem k_preset_jason[] = {
    {0x41BC0FED, 0x502D63B8},
    {0x025F155A, DEFAULT_ITEM_COLLECTION},
    {0x0A10293E, DEFAULT_ITEM_COLLECTION},
    {0x1AA4451F, DEFAULT_ITEM_COLLECTION},
    {0x1FFA54DC, DEFAULT_ITEM_COLLECTION},
    {0x25789079, DEFAULT_ITEM_COLLECTION},
    {0x32FE9E34, DEFAULT_ITEM_COLLECTION},
    {0x38C92BD2, DEFAULT_ITEM_COLLECTION},
    {0x404369B4, DEFAULT_ITEM_COLLECTION},
    {0x4763F298, DEFAULT_ITEM_COLLECTION},
    {0x55A08B23, DEFAULT_ITEM_COLLECTION},
    {0x5D08BCE5, DEFAULT_ITEM_COLLECTION},
    {0x6F26D753, DEFAULT_ITEM_COLLECTION},
    {0x76978833, DEFAULT_ITEM_COLLECTION},
    {0x7D49E472, 0x339EBDBA},
    {0x879757F2, DEFAULT_ITEM_COLLECTION},
    {0x90355D25, DEFAULT_ITEM_COLLECTION},
    {0x97CEA2B6, DEFAULT_ITEM_COLLECTION},
    {0x9B355F82, DEFAULT_ITEM_COLLECTION},
    {0x9BB292B4, DEFAULT_ITEM_COLLECTION},
    {0xAF03009B, DEFAULT_ITEM_COLLECTION},
    {0xAF85056D, DEFAULT_ITEM_COLLECTION},
    {0xB0D52151, DEFAULT_ITEM_COLLECTION},
    {0xB2024167, DEFAULT_ITEM_COLLECTION},
    {0xB543C553, DEFAULT_ITEM_COLLECTION},
    {0xB9BAB173, DEFAULT_ITEM_COLLECTION},
    {0xBB795106, DEFAULT_ITEM_COLLECTION},
    {0xBDBFEF4D, DEFAULT_ITEM_COLLECTION},
    {0xBF43D9DD, DEFAULT_ITEM_COLLECTION},
    {0xC8C73DA0, DEFAULT_ITEM_COLLECTION},
    {0xCA00E972, DEFAULT_ITEM_COLLECTION},
    {0x8595C4C1, DEFAULT_ITEM_COLLECTION},
    {0x6BFBDC1A, DEFAULT_ITEM_COLLECTION},
    {0x65500366, DEFAULT_ITEM_COLLECTION},
};
static_assert(std::size(k_preset_jason) == 34);

constexpr OutfitItem k_preset_female[] = {
    {0xA1D959D6, DEFAULT_ITEM_COLLECTION},
    {0xADB206B7, DEFAULT_ITEM_COLLECTION},
    {0x9B098D4E, DEFAULT_ITEM_COLLECTION},
    {0x144E6EE3, DEFAULT_ITEM_COLLECTION},
    {0x9A20772D, DEFAULT_ITEM_COLLECTION},
    {0x343C3D48, DEFAULT_ITEM_COLLECTION},
    {0x07D27AF3, DEFAULT_ITEM_COLLECTION},
    {0x492EEE75, DEFAULT_ITEM_COLLECTION},
    {0x2E50B2E8, DEFAULT_ITEM_COLLECTION},
    {0x20B0FCC8, DEFAULT_ITEM_COLLECTION},
    {0x117D2B10, DEFAULT_ITEM_COLLECTION},
    {0x09EE558B, DEFAULT_ITEM_COLLECTION},
    {0x3556A951, DEFAULT_ITEM_COLLECTION},
    {0xC59B1098, DEFAULT_ITEM_COLLECTION},
    {0x5305781B, DEFAULT_ITEM_COLLECTION},
    {0x9D40F390, DEFAULT_ITEM_COLLECTION},
    {0x776B20B8, DEFAULT_ITEM_COLLECTION},
    {0x72C83830, DEFAULT_ITEM_COLLECTION},
    {0x9DF06B83, DEFAULT_ITEM_COLLECTION},
    {0xC4A50FF5, DEFAULT_ITEM_COLLECTION},
    {0x1058A252, DEFAULT_ITEM_COLLECTION},
    {0x5BA5864B, DEFAULT_ITEM_COLLECTION},
    {0x49400CA6, DEFAULT_ITEM_COLLECTION},
    {0x446B58A5, DEFAULT_ITEM_COLLECTION},
    {0xAFA8B4C2, DEFAULT_ITEM_COLLECTION},
    {0x375AF2F1, DEFAULT_ITEM_COLLECTION},
    {0xF4D3656B, DEFAULT_ITEM_COLLECTION},
    {0x208BD7C4, DEFAULT_ITEM_COLLECTION},
    {0xE5690C42, 0x2B487652},
    {0xFC2EF652, DEFAULT_ITEM_COLLECTION},
};
// The count is also visible to players: the menu shows this preset as "30 items".
static_assert(std::size(k_preset_female) == 30);

// The prefixes that mark a mesh replacement, compared byte for byte.
constexpr std::string_view k_mesh_prefixes[] = {"glb:", "GLB:", "vrm:", "VRM:"};
// Shared by all the prefixes, since the same number of characters is cut off whichever one
// matched; a prefix of another length would need its own cut.
constexpr std::size_t k_mesh_prefix_length = 4;

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           ascii_eq_ci(text.substr(text.size() - suffix.size()), suffix);
}

// The clothing of a model rule from its clothing text.
ClothingSpec clothing_from_text(std::string_view text, std::uint64_t model) {
    if (text.empty()) {
        return quarn::ClothingNone{};
    }
    if (ascii_eq_ci(text, "default")) {
        // The default clothing is that of the replacing model, not of the model being replaced.
        return quarn::ClothingModelDefault{model};
    }
    if (ascii_eq_ci(text, "preset:jason")) {
        return quarn::ClothingItems{preset_jason_items()};
    }
    if (ascii_eq_ci(text, "preset:female")) {
        return quarn::ClothingItems{preset_female_items()};
    }
    // After the fixed words, what remains is tried as one item, which gives the outfit kind and
    // not a list; the presets give lists.
    if (const std::optional<OutfitItem> item = parse_item(text)) {
        return quarn::ClothingOutfitHash{*item};
    }
    return quarn::ClothingNone{};
}

} // namespace

std::vector<OutfitItem> preset_jason_items() {
    return {std::begin(k_preset_jason), std::end(k_preset_jason)};
}

std::vector<OutfitItem> preset_female_items() {
    return {std::begin(k_preset_female), std::end(k_preset_female)};
}

std::optional<ReplacementRule> parse_rule(std::string_view text, const GlbOptions& options) {
    std::string_view rule = text;
    std::string_view clothing;
    // The clothing is cut off first, so the arrow is searched only in front of the "@". For
    // "*-jason->mandy@default" the rule part is "*-jason->mandy" and the clothing "default".
    if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
        rule = text.substr(0, at);
        clothing = trim_unicode(text.substr(at + 1));
    }
    rule = trim_unicode(rule);
    // The hyphen in "*-jason->mandy" is no arrow because "j" follows it; the split falls after
    // "jason".
    const std::size_t arrow = rule.find("->");
    if (arrow == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<TargetSpec> target = parse_target(rule.substr(0, arrow));
    if (!target) {
        return std::nullopt;
    }
    const std::string_view replacement = trim_unicode(rule.substr(arrow + 2));
    // Meshes are tried before models. A prefix with no file name after it yields none here, and
    // the text then goes on to `parse_model`.
    if (std::optional<std::vector<std::string>> files = parse_mesh_spec(replacement)) {
        return MeshRule{std::move(*target), std::move(*files), options};
    }
    const std::optional<std::uint64_t> model = parse_model(replacement);
    if (!model) {
        return std::nullopt;
    }
    return ModelRule{std::move(*target), clothing_from_text(clothing, *model), *model};
}

std::optional<TargetSpec> parse_target(std::string_view text) {
    text = trim_unicode(text);
    // The star must stand alone here; "*-" with models after it is handled further down.
    if (text == "*" || ascii_eq_ci(text, "all") || ascii_eq_ci(text, "everyone")) {
        return quarn::TargetPedsExcept{};
    }
    if (ascii_eq_ci(text, "vehicles") || ascii_eq_ci(text, "all_vehicles")) {
        return quarn::TargetVehiclesExcept{};
    }
    if (text.starts_with("*-")) {
        quarn::TargetPedsExcept target;
        std::string_view rest = text.substr(2);
        // Takes one model per round. "jason-lucia" gives Jason, then drops six characters and
        // gives Lucia, where no hyphen is left and the loop ends.
        while (true) {
            const std::size_t dash = rest.find('-');
            // With no hyphen left, `dash` is `npos` and `substr` takes the whole rest. A piece
            // that does not read is skipped, and the target stands without it.
            if (const std::optional<std::uint64_t> model = parse_model(rest.substr(0, dash))) {
                target.except.push_back(*model);
            }
            if (dash == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(dash + 1);
        }
        return target;
    }
    if (const std::optional<std::uint64_t> model = parse_model(text)) {
        return quarn::TargetModel{*model};
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_model(std::string_view text) {
    text = trim_unicode(text);
    for (const StoryCharacter& character : story_characters) {
        if (ascii_eq_ci(text, character.name)) {
            return character.model;
        }
    }
    // A second spelling, kept out of the table so that the table holds one name per character.
    if (ascii_eq_ci(text, "vicky")) {
        return k_vickie_model;
    }
    return parse_rule_number(text);
}

std::optional<std::vector<std::string>> parse_mesh_spec(std::string_view text) {
    text = trim_unicode(text);
    // Every prefix and both endings are four characters long, so a shorter text cannot name a
    // mesh.
    if (text.size() < k_mesh_prefix_length) {
        return std::nullopt;
    }
    bool prefixed = false;
    for (std::string_view prefix : k_mesh_prefixes) {
        prefixed = prefixed || text.starts_with(prefix);
    }
    if (prefixed) {
        // With a prefix the names need no particular ending; without one, only the end of the
        // whole text is tested, so "a|b.glb" passes and names both "a" and "b.glb".
        text = trim_unicode(text.substr(k_mesh_prefix_length));
    } else if (!ends_with_ci(text, ".glb") && !ends_with_ci(text, ".vrm")) {
        return std::nullopt;
    }
    std::vector<std::string> files;
    // Empty pieces are dropped: "a.glb| |b.vrm" gives two files.
    while (true) {
        const std::size_t bar = text.find('|');
        const std::string_view piece = trim_unicode(text.substr(0, bar));
        if (!piece.empty()) {
            files.emplace_back(piece);
        }
        if (bar == std::string_view::npos) {
            break;
        }
        text.remove_prefix(bar + 1);
    }
    // Keeps the promise that a `MeshRule` has at least one file, for texts such as "glb:" or
    // "glb:|".
    if (files.empty()) {
        return std::nullopt;
    }
    return files;
}

std::optional<OutfitItem> parse_item(std::string_view text) {
    text = trim_unicode(text);
    if (text.empty()) {
        return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    // Without a colon the whole text is the item. An unreadable item fails the parse, whereas an
    // unreadable collection below leaves the default in place.
    const std::optional<std::uint64_t> item = parse_rule_number(text.substr(0, colon));
    if (!item) {
        return std::nullopt;
    }
    std::uint32_t collection = DEFAULT_ITEM_COLLECTION;
    if (colon != std::string_view::npos) {
        if (const std::optional<std::uint64_t> value = parse_rule_number(text.substr(colon + 1))) {
            collection = static_cast<std::uint32_t>(*value);
        }
    }
    // The casts drop the upper half: 0x100000005 becomes item 5.
    return OutfitItem{static_cast<std::uint32_t>(*item), collection};
}

// The result may be empty but is never an error. "5,,0x7:1" gives item 5 with the default
// collection and item 7 with collection 1; the empty piece between them is skipped.
std::vector<OutfitItem> parse_item_list(std::string_view text) {
    std::vector<OutfitItem> items;
    while (true) {
        const std::size_t comma = text.find(',');
        if (const std::optional<OutfitItem> item = parse_item(text.substr(0, comma))) {
            items.push_back(*item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace sembla
