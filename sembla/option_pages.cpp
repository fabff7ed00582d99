/*
 * Builds the rows of five menu pages from the mod's state and carries a chosen row back into that
 * state. activate_option_row and toggle_option_row pick the handler by page id; the change is made
 * under a mutable borrow, which ends before the top page's rows are built again under a new one.
 * The row enums join the two halves: the builders push rows in enum order and the handlers switch
 * on the same numbers. Clothing and mesh options are passed on to the replacement rule, while face
 * and body values are stored in the state.
 */
#include "sembla/option_pages.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/main_page.hpp"
#include "sembla/menu_texts.hpp"
#include "sembla/mod_menu.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

using quarn::MenuRow;
using quarn::RowKind;

constexpr std::array<float, 10> k_scales = {0.5f, 0.75f, 0.85f, 1.0f, 1.25f,
                                            1.5f, 2.0f,  3.0f,  3.6f, 4.2f};
constexpr std::array<float, 6> k_z_offsets = {-1.2f, -1.0f, -0.95f, -0.5f, 0.0f, 0.5f};
// Must stay below half the smallest step of the two lists above, or a value could match two
// entries. That step is 0.05, from -1.0 to -0.95.
constexpr float k_mesh_tolerance = 0.01f;
constexpr float k_scale_fallback = 1.0f;
constexpr float k_z_offset_fallback = -1.0f;
constexpr float k_shadow_small = 0.62f;
constexpr float k_shadow_large = 1.35f;

constexpr std::array<float, 5> k_jaws = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
constexpr std::array<float, 5> k_signed_sliders = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
constexpr std::array<float, 4> k_intensities = {0.5f, 1.0f, 1.5f, 2.0f};
constexpr float k_slider_tolerance = 0.05f;
// The fallbacks are taken when the present value is near no entry of its list: a jaw of 0.4 goes
// to 0.25.
constexpr float k_jaw_fallback = 0.25f;
constexpr float k_signed_fallback = 0.5f;
constexpr float k_intensity_fallback = 1.0f;
constexpr float k_lid_closed_from = 0.5f;

// Both counts include level 0, so they serve directly as the modulus of the cycle: muscle 11 is
// followed by 0.
constexpr std::uint8_t k_muscle_levels = 12; // 0 unchanged, 11 styles
constexpr std::uint8_t k_weight_levels = 22; // 0 unchanged, 21 styles

// Rows of the pages.
enum GlbRow : std::size_t {
    // The enumerators are row positions. A row added to or moved in a page builder needs the same
    // change here, or a choice acts on its neighbour.
    k_glb_scale,
    k_glb_z_offset,
    k_glb_rig,
    k_glb_shadow,
    k_glb_hide_original,
    k_glb_skip_in_vehicle,
    k_glb_occlusion
};
enum FacialRow : std::size_t {
    k_facial_target,
    k_facial_preset,
    k_facial_jaw,
    k_facial_smile,
    k_facial_brow,
    k_facial_blink,
    k_facial_intensity,
    k_facial_additive,
    k_facial_reset
};
enum BodyRow : std::size_t { k_body_target, k_body_muscle, k_body_weight, k_body_reset };
enum ClothingRow : std::size_t {
    k_clothing_default,
    k_clothing_capture,
    k_clothing_jason,
    k_clothing_female,
    k_clothing_edit,
    k_clothing_clear,
    k_clothing_save
};
constexpr int k_hash_digits = 8;

// One label key yields two texts: "glb_opts.scale" is the label and "glb_opts.scale_desc" the
// help, so the catalogue needs both.
MenuRow row(const quarn::Catalog& catalog, std::string_view label, std::string detail,
            RowKind kind = RowKind::Action) {
    MenuRow out;
    out.label = quarn::tr(catalog, label);
    out.detail = std::move(detail);
    out.help = quarn::tr(catalog, std::string(label) + "_desc");
    out.kind = kind;
    return out;
}

RowKind checkbox(bool on) {
    return on ? RowKind::CheckboxOn : RowKind::CheckboxOff;
}

// The id set here is what the handlers later compare with the top of the stack before they replace
// its rows.
quarn::MenuPage page(const quarn::Catalog& catalog, std::string_view title, std::uint32_t id,
                     std::vector<MenuRow> rows) {
    quarn::MenuPage out;
    out.title = quarn::tr(catalog, title);
    out.page_id = id;
    out.set_rows(std::move(rows));
    return out;
}

std::string percent_text(float value) {
    return quarn::rt::format("{}%", intensity_percent(value));
}
// A negative number brings its own sign, so only the plus is added: 50 gives "+50%", -50 gives
// "-50%" and 0 gives "+0%".
std::string signed_percent_text(float value) {
    const std::int32_t percent = intensity_percent(value);
    return quarn::rt::format("{}{}%", percent >= 0 ? "+" : "", percent);
}

// Off leaves the switch for the shared return, so a value outside the enum also reads as off.
// Without a default label the compiler can warn when a new target has no case.
std::string facial_target_text(const quarn::Catalog& catalog, FacialTarget target) {
    switch (target) {
    case FacialTarget::Off:
        break;
    case FacialTarget::Player:
        return quarn::tr(catalog, "label.player");
    case FacialTarget::AllPeds:
        return quarn::tr(catalog, "label.all_peds");
    }
    return quarn::tr(catalog, "label.off");
}

std::string body_target_text(const quarn::Catalog& catalog, BodyTarget target) {
    switch (target) {
    case BodyTarget::Off:
        break;
    case BodyTarget::Player:
        return quarn::tr(catalog, "label.player");
    case BodyTarget::PickedCharacter:
        return quarn::tr(catalog, "label.picked_character");
    case BodyTarget::NearbyPeds:
        return quarn::tr(catalog, "label.peds_near_me");
    }
    return quarn::tr(catalog, "label.off");
}

// The limit itself counts as closed: 0.5 is closed, 0.49 is open.
bool lid_closed(float value) {
    return value >= k_lid_closed_from;
}

// For sliders changed by hand, whose pose no longer is that of the named preset. Only the preset
// number changes; the pose values stay.
void mark_custom(quarn::FacialState& facial) {
    facial.preset = static_cast<std::uint8_t>(quarn::FacialPreset::Custom);
}

} // namespace

// Finds the first entry within the tolerance and returns the one after it, the last being followed
// by the first: a scale of 4.2 goes to 0.5. A scale of 1.1 matches nothing and goes to the
// fallback, 1.0. An empty list and a NaN value end there too, since no comparison succeeds.
float next_in_cycle(float value, std::span<const float> list, float tolerance, float fallback) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::fabs(value - list[i]) <= tolerance) {
            return list[(i + 1) % list.size()];
        }
    }
    return fallback;
}

// The cycle is off, 0.62, 1.35, off.
FlaggedF32 next_shadow(FlaggedF32 shadow) {
    if (!shadow.on) {
        return {true, k_shadow_small};
    }
    // Exact comparison works because the cycle stores these very constants. A value from
    // elsewhere, such as 0.9, matches neither and goes to the small shadow.
    if (shadow.value == k_shadow_small) {
        return {true, k_shadow_large};
    }
    if (shadow.value == k_shadow_large) {
        // The value is kept while the shadow is off, but the next step does not use it: turning on
        // starts again at the small one.
        return {false, shadow.value};
    }
    return {true, k_shadow_small};
}

// The last kind leaves the switch for the final return, which also brings a value outside the enum
// back to Rigid.
RigKind next_rig(RigKind rig) {
    switch (rig) {
    case RigKind::Rigid:
        return RigKind::Humanoid;
    case RigKind::Humanoid:
        return RigKind::Quadruped;
    case RigKind::Quadruped:
        break;
    }
    return RigKind::Rigid;
}

FacialTarget next_facial_target(FacialTarget target) {
    switch (target) {
    case FacialTarget::Off:
        return FacialTarget::Player;
    case FacialTarget::Player:
        return FacialTarget::AllPeds;
    case FacialTarget::AllPeds:
        break;
    }
    return FacialTarget::Off;
}

// Off, player, picked character, nearby peds, then off again.
BodyTarget next_body_target(BodyTarget target) {
    switch (target) {
    case BodyTarget::Off:
        return BodyTarget::Player;
    case BodyTarget::Player:
        return BodyTarget::PickedCharacter;
    case BodyTarget::PickedCharacter:
        return BodyTarget::NearbyPeds;
    case BodyTarget::NearbyPeds:
        break;
    }
    return BodyTarget::Off;
}

void next_blink(quarn::FacialPose& pose) {
    // In cycle order: open, left wink, right wink, closed.
    const bool left = lid_closed(pose.blink_l);
    const bool right = lid_closed(pose.blink_r);
    // Both lids are tested first, since either single test would also hold for closed eyes. The
    // result is the index of the present state in k_pairs.
    const int at = left && right ? 3 : right ? 2 : left ? 1 : 0;
    constexpr std::array<std::pair<float, float>, 4> k_pairs = {
        {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}};
    // Adding one modulo 4 takes closed back to open. In-between values snap to 0 or 1: lids at 0.7
    // and 0.2 count as a left wink, so the next pair is (0, 1).
    const std::pair<float, float> next = k_pairs[static_cast<std::size_t>(at + 1) % 4];
    pose.blink_l = next.first;
    pose.blink_r = next.second;
}

quarn::MenuPage glb_options_page(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    const GlbOptions& o = state.glb_options;
    // The sign is printed apart from the size, so it is read from the sign bit and the number goes
    // through fabs. A z offset of -0.5 gives "-" and 0.5; taking the sign from the number as well
    // would print it twice.
    const char* sign = std::signbit(o.z_offset) ? "-" : "+";
    std::vector<MenuRow> rows;
    // From here the rows follow GlbRow, whose first four are plain actions and whose last three
    // are checkboxes.
    rows.push_back(row(catalog, "glb_opts.scale", quarn::rt::format("{:.2}x", o.scale)));
    rows.push_back(row(catalog, "glb_opts.z_offset",
                       quarn::rt::format("{}{:.2}m", sign, std::fabs(o.z_offset))));
    rows.push_back(row(catalog, "glb_opts.rig", rig_text(o.rig)));
    rows.push_back(row(catalog, "glb_opts.shadow",
                       o.shadow.on ? quarn::rt::format("{:.2}m", o.shadow.value)
                                   : quarn::tr(catalog, "label.off")));
    rows.push_back(row(catalog, "glb_opts.hide_original", {}, checkbox(o.hide_original)));
    rows.push_back(row(catalog, "glb_opts.skip_in_vehicle", {}, checkbox(o.skip_in_vehicle)));
    rows.push_back(row(catalog, "glb_opts.occlusion", {}, checkbox(o.occlusion_cull)));
    return page(catalog, "glb_opts.title", k_page_glb_options, std::move(rows));
}

quarn::MenuPage facial_page(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    const quarn::FacialPose& p = state.facial_state.pose;
    std::vector<MenuRow> rows;
    rows.push_back(
        row(catalog, "facial_page.target", facial_target_text(catalog, state.facial_target)));
    rows.push_back(
        row(catalog, "facial_page.preset", facial_preset_text(state.facial_state.preset)));
    rows.push_back(row(catalog, "facial_page.jaw", percent_text(p.jaw)));
    rows.push_back(row(catalog, "facial_page.smile", signed_percent_text(p.smile)));
    rows.push_back(row(catalog, "facial_page.brow", signed_percent_text(p.brow)));
    // One row stands for two values, so both lids are shown; next_blink steps them together.
    rows.push_back(row(catalog, "facial_page.blink",
                       quarn::rt::format("L:{}% R:{}%", intensity_percent(p.blink_l),
                                         intensity_percent(p.blink_r))));
    rows.push_back(row(catalog, "facial_page.intensity", percent_text(p.intensity)));
    rows.push_back(row(catalog, "facial_page.additive", {}, checkbox(p.additive != 0)));
    rows.push_back(row(catalog, "facial_page.reset", {}));
    return page(catalog, "facial_page.title", k_page_facial, std::move(rows));
}

quarn::MenuPage body_page(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    std::vector<MenuRow> rows;
    rows.push_back(row(catalog, "body_page.target", body_target_text(catalog, state.body_target)));
    // The flag goes with the value beside it: false for muscle, true for weight.
    rows.push_back(row(catalog, "body_page.muscle", body_style_text(false, state.body_muscle)));
    rows.push_back(row(catalog, "body_page.weight", body_style_text(true, state.body_weight)));
    rows.push_back(row(catalog, "body_page.reset", {}));
    return page(catalog, "body_page.title", k_page_body, std::move(rows));
}

// The borrow is a temporary that lives until the end of the return expression, so the state stays
// borrowed while the page is built and is free again once the caller has it.
quarn::MenuPage glb_options_page(const ModStateHandle& handle) {
    return glb_options_page(*handle.borrow());
}
quarn::MenuPage facial_page(const ModStateHandle& handle) {
    return facial_page(*handle.borrow());
}
quarn::MenuPage body_page(const ModStateHandle& handle) {
    return body_page(*handle.borrow());
}

// Handles the rows that step through values. Checkbox rows come in through toggle_glb_options_row;
// here they reach the default and return without touching the rule.
void activate_glb_options_row(ModState& state, std::size_t row) {
    GlbOptions& o = state.glb_options;
    switch (row) {
    case k_glb_scale:
        o.scale = next_in_cycle(o.scale, k_scales, k_mesh_tolerance, k_scale_fallback);
        break;
    case k_glb_z_offset:
        o.z_offset = next_in_cycle(o.z_offset, k_z_offsets, k_mesh_tolerance, k_z_offset_fallback);
        break;
    case k_glb_rig:
        o.rig = next_rig(o.rig);
        break;
    case k_glb_shadow:
        o.shadow = next_shadow(o.shadow);
        break;
    default:
        return;
    }
    // Reached only after an option was set, so the rule follows each change at once.
    apply_glb_options_to_rule(state);
}

// The counterpart for the checkbox rows: it stores the state it is given instead of flipping the
// old one, so a repeated call with the same `on` gives the same options.
void toggle_glb_options_row(ModState& state, std::size_t row, bool on) {
    GlbOptions& o = state.glb_options;
    switch (row) {
    case k_glb_hide_original:
        o.hide_original = on;
        break;
    case k_glb_skip_in_vehicle:
        o.skip_in_vehicle = on;
        break;
    case k_glb_occlusion:
        o.occlusion_cull = on;
        break;
    default:
        return;
    }
    apply_glb_options_to_rule(state);
}

void activate_facial_row(ModState& state, std::size_t row) {
    quarn::FacialState& facial = state.facial_state;
    quarn::FacialPose& p = facial.pose;
    switch (row) {
    case k_facial_target:
        state.facial_target = next_facial_target(state.facial_target);
        // The enabled flag is derived from the target. Code that sets the target elsewhere has to
        // keep the two together.
        facial.enabled = state.facial_target != FacialTarget::Off ? 1 : 0;
        break;
    case k_facial_preset: {
        // The last preset is followed by 0, and a stored number beyond the count also comes back
        // to 0.
        const std::size_t after = std::size_t{facial.preset} + 1;
        const auto next =
            static_cast<std::uint8_t>(after < quarn::k_facial_preset_count ? after : 0);
        // The preset is applied through the library call rather than by writing the number alone,
        // so mark_custom is not used on this path.
        quarn::apply_facial_preset(facial, next);
        break;
    }
    case k_facial_jaw:
        p.jaw = next_in_cycle(p.jaw, k_jaws, k_slider_tolerance, k_jaw_fallback);
        // Set after the slider moves. The smile, brow and blink rows do the same.
        mark_custom(facial);
        break;
    case k_facial_smile:
        p.smile = next_in_cycle(p.smile, k_signed_sliders, k_slider_tolerance, k_signed_fallback);
        mark_custom(facial);
        break;
    case k_facial_brow:
        p.brow = next_in_cycle(p.brow, k_signed_sliders, k_slider_tolerance, k_signed_fallback);
        mark_custom(facial);
        break;
    case k_facial_blink:
        next_blink(p);
        mark_custom(facial);
        break;
    case k_facial_intensity:
        // Intensity leaves the preset number alone: the chosen preset keeps its name at another
        // strength.
        p.intensity =
            next_in_cycle(p.intensity, k_intensities, k_slider_tolerance, k_intensity_fallback);
        break;
    case k_facial_reset:
        // Goes back to the neutral preset. The target lies outside the facial state passed here,
        // so it stays as chosen.
        quarn::apply_facial_preset(facial, static_cast<std::uint8_t>(quarn::FacialPreset::Neutral));
        break;
    default:
        break;
    }
}

// The one checkbox of the page. Like intensity it keeps the preset number, and a call for another
// row is ignored.
void toggle_facial_row(ModState& state, std::size_t row, bool on) {
    if (row == k_facial_additive) {
        state.facial_state.pose.additive = on ? 1 : 0;
    }
}

// The strip flag is true only after a reset; each of the other rows clears it again, so a new
// choice cancels a reset still marked in the state.
void activate_body_row(ModState& state, std::size_t row) {
    switch (row) {
    case k_body_target:
        state.body_target = next_body_target(state.body_target);
        state.body_shape_strip = false;
        break;
    case k_body_muscle:
        // The sum is an int, so it cannot wrap before the modulus, and the result fits back into 8
        // bits: 11 + 1 gives 0.
        state.body_muscle = static_cast<std::uint8_t>((state.body_muscle + 1) % k_muscle_levels);
        state.body_shape_strip = false;
        break;
    case k_body_weight:
        state.body_weight = static_cast<std::uint8_t>((state.body_weight + 1) % k_weight_levels);
        state.body_shape_strip = false;
        break;
    case k_body_reset:
        state.body_muscle = 0;
        state.body_weight = 0;
        state.body_shape_strip = true;
        // A reset from Off moves the target to the player; another target is kept.
        if (state.body_target == BodyTarget::Off) {
            state.body_target = BodyTarget::Player;
        }
        break;
    default:
        // Returns, where the other cases break, so an unknown row leaves the timer as it was.
        return;
    }
    // Shared end of the accepted rows: the timer starts from zero after each change, the reset
    // included.
    state.body_shape_timer = 0;
}

quarn::MenuPage clothing_page(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    std::vector<MenuRow> rows;
    // The clothing is read from the current rule each time the page is built, so this detail is
    // right only until the next change; activate_clothing_row therefore replaces the rows.
    rows.push_back(
        row(catalog, "clothing_page.default", clothing_text(current_rule_clothing(state))));
    rows.push_back(row(catalog, "clothing_page.capture", {}));
    rows.push_back(row(catalog, "clothing_page.jason", {}));
    rows.push_back(row(catalog, "clothing_page.female", {}));
    rows.push_back(row(catalog, "clothing_page.edit", {}, RowKind::Submenu));
    rows.push_back(row(catalog, "clothing_page.clear", {}));
    MenuRow save = row(catalog, "main.save", {});
    // The label is shared with the main page, and row() has derived the help from it as
    // "main.save_desc". It is replaced here by this page's own text.
    save.help = quarn::tr(catalog, "clothing_page.save_desc");
    rows.push_back(std::move(save));
    return page(catalog, "clothing_page.title", k_page_clothing, std::move(rows));
}

quarn::MenuPage items_page(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    const ClothingSpec clothing = current_rule_clothing(state);
    std::vector<quarn::OutfitItem> items;
    // Two kinds of clothing name items: a single hash gives one row and a list gives one row per
    // item. Other kinds leave the list empty.
    if (const auto* one = std::get_if<quarn::ClothingOutfitHash>(&clothing)) {
        items.push_back(one->item);
    } else if (const auto* list = std::get_if<quarn::ClothingItems>(&clothing)) {
        items = list->items;
    }
    std::vector<MenuRow> rows;
    // The rows keep the order of the items, because activate_items_row uses the row number as the
    // index into the rule's list.
    for (const quarn::OutfitItem& item : items) {
        MenuRow r;
        r.label =
            quarn::tr_args(catalog, "items.item", {{"item", upper_hex(item.hash, k_hash_digits)}});
        r.detail = "var " + upper_hex(item.collection, k_hash_digits);
        r.help = quarn::tr(catalog, "items.item_desc");
        rows.push_back(std::move(r));
    }
    // A placeholder keeps the page from being empty. Choosing it does nothing, since
    // remove_forced_item finds no item at index 0.
    if (rows.empty()) {
        rows.push_back(row(catalog, "items.none", {}));
    }
    return page(catalog, "items.title", k_page_items, std::move(rows));
}

quarn::MenuPage clothing_page(const ModStateHandle& handle) {
    return clothing_page(*handle.borrow());
}
quarn::MenuPage items_page(const ModStateHandle& handle) {
    return items_page(*handle.borrow());
}

void set_rule_clothing_borrowed(const ModStateHandle& handle, const quarn::Ctx& ctx,
                                ClothingSpec clothing) {
    // The mutable borrow lasts for this one statement. Callers must have let go of their own
    // borrow of the state first.
    set_rule_clothing(*handle.borrow_mut(), ctx, std::move(clothing));
}

quarn::Result<std::vector<quarn::OutfitItem>> player_outfit_items() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        // Without a player ped there is nothing to read, which is reported as an error. An outfit
        // without items is no error: it comes back as an empty list.
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    const quarn::Result<std::uint32_t> outfit = quarn::capture_outfit(*player);
    if (!outfit) {
        return std::unexpected(outfit.error());
    }
    // The items are read while the captured outfit is still held, and the release follows at once.
    // A return placed between the two would leave the outfit unreleased.
    std::vector<quarn::OutfitItem> items = quarn::outfit_items(*outfit);
    quarn::release_outfit(*outfit);
    return items;
}

// Removes from the first rule only. Without a rule, with a replacement that is not a game model,
// with clothing that is not an item list, or with an index past the end, it changes nothing and
// returns no value.
std::optional<quarn::OutfitItem> remove_forced_item(ModState& state, std::size_t index) {
    if (state.replace_engine.rules.empty()) {
        return std::nullopt;
    }
    auto* model =
        std::get_if<quarn::GameModelReplacement>(&state.replace_engine.rules.front().replacement);
    if (model == nullptr) {
        return std::nullopt;
    }
    auto* list = std::get_if<quarn::ClothingItems>(&model->clothing);
    if (list == nullptr || list->items.size() <= index) {
        return std::nullopt;
    }
    // Copied before the erase, which would leave a reference to the element invalid; the caller
    // needs the hash for its message.
    const quarn::OutfitItem removed = list->items[index];
    // Taking out the last item leaves an empty item list, not ClothingNone.
    list->items.erase(list->items.begin() + static_cast<std::ptrdiff_t>(index));
    // The list was edited in place and not through set_rule_clothing, so the change of generation
    // has to be made here.
    state.replace_engine.caches.bump_generation();
    return removed;
}

namespace {

// The result is dropped on purpose, so a message that cannot be shown does not make the menu row
// fail.
void tell(std::string_view text) {
    (void)quarn::notify(text);
}

// Row 0: the default outfit of the first rule's model when it replaces by a game model, else
// Mandy's.
void force_default_outfit(const ModStateHandle& handle, const quarn::Ctx& ctx) {
    std::uint64_t model = k_mandy_model;
    {
        // The read borrow ends with this block, before set_rule_clothing_borrowed asks for a
        // mutable one. Only the model number is carried out.
        const auto held = handle.borrow();
        if (!held->replace_engine.rules.empty()) {
            if (const quarn::GameModelReplacement* game =
                    held->replace_engine.rules.front().game_model()) {
                model = game->model;
            }
        }
    }
    set_rule_clothing_borrowed(handle, ctx, quarn::ClothingModelDefault{model});
    tell(quarn::tr_args(mod_catalog(), "notify.forcing_default",
                        {{"model", model_display_name(model)}}));
}

// An outfit that cannot be read is returned as an error; one without items is told to the user and
// counts as success. In both cases the rule keeps its clothing.
quarn::Result<> capture_and_force(const ModStateHandle& handle, const quarn::Ctx& ctx) {
    const quarn::Catalog catalog = mod_catalog();
    const quarn::Result<std::vector<quarn::OutfitItem>> items = player_outfit_items();
    if (!items) {
        return std::unexpected(items.error());
    }
    if (items->empty()) {
        tell(quarn::tr(catalog, "notify.no_outfit_items"));
        return {};
    }
    const std::size_t count = items->size();
    set_rule_clothing_borrowed(handle, ctx, quarn::ClothingItems{*items});
    tell(quarn::tr_plural(catalog, "notify.forcing_items", count));
    return {};
}

// Row 4: without forced items, the player's clothes become them first (quietly), then the
// items page.
void edit_forced_items(const ModStateHandle& handle, const quarn::Ctx& ctx,
                       quarn::PageStack& pages) {
    // The borrow ends with this statement, and only the answer is kept, so the state is free for
    // the change below.
    const bool has_items =
        std::holds_alternative<quarn::ClothingItems>(current_rule_clothing(*handle.borrow()));
    if (!has_items) {
        const quarn::Result<std::vector<quarn::OutfitItem>> items = player_outfit_items();
        // A failed or empty capture is passed over without a message, and the page still opens on
        // the clothing as it was.
        if (items && !items->empty()) {
            set_rule_clothing_borrowed(handle, ctx, quarn::ClothingItems{*items});
        }
    }
    // Built after the change, so the new page already lists the captured items.
    pages.push_back(items_page(handle));
}

// Cases that change the clothing break and reach the refresh at the end. Those that open another
// page, save, or match no row return directly.
quarn::Result<> activate_clothing_row(const ModStateHandle& handle, const quarn::Ctx& ctx,
                                      quarn::PageStack& pages, std::size_t row) {
    const quarn::Catalog catalog = mod_catalog();
    switch (row) {
    case k_clothing_default:
        force_default_outfit(handle, ctx);
        break;
    case k_clothing_capture:
        // On an error the refresh is skipped, since nothing was changed.
        if (quarn::Result<> captured = capture_and_force(handle, ctx); !captured) {
            return captured;
        }
        break;
    case k_clothing_jason:
        set_rule_clothing_borrowed(handle, ctx, quarn::ClothingItems{preset_jason_items()});
        tell(quarn::tr(catalog, "notify.forcing_jason"));
        break;
    case k_clothing_female:
        set_rule_clothing_borrowed(handle, ctx, quarn::ClothingItems{preset_female_items()});
        tell(quarn::tr(catalog, "notify.forcing_female"));
        break;
    case k_clothing_edit:
        edit_forced_items(handle, ctx, pages);
        // The items page is now on top of the stack, so the clothing rows below it are left as
        // they are.
        return {};
    case k_clothing_clear:
        set_rule_clothing_borrowed(handle, ctx, quarn::ClothingNone{});
        tell(quarn::tr(catalog, "notify.clothing_cleared"));
        break;
    case k_clothing_save:
        save_settings_row(handle, ctx);
        return {};
    default:
        return {};
    }
    // Only a clothing page on top gets new rows, so another page is never overwritten. Only the
    // rows are taken from the new page, which lets the stack entry itself stay.
    if (!pages.empty() && pages.back().page_id == k_page_clothing) {
        pages.back().set_rows(clothing_page(handle).rows);
    }
    return {};
}

quarn::Result<> activate_items_row(const ModStateHandle& handle, quarn::PageStack& pages,
                                   std::size_t row) {
    // The mutable borrow ends with this statement; items_page below takes its own. The row number
    // is the item's index.
    const std::optional<quarn::OutfitItem> removed = remove_forced_item(*handle.borrow_mut(), row);
    // No item was removed, for instance on the placeholder row, so there is neither a new list nor
    // a message.
    if (!removed) {
        return {};
    }
    if (!pages.empty() && pages.back().page_id == k_page_items) {
        pages.back().set_rows(items_page(handle).rows);
    }
    tell(quarn::tr_args(mod_catalog(), "notify.item_removed",
                        {{"item", upper_hex(removed->hash, k_hash_digits)}}));
    return {};
}

} // namespace

// The same five ids that activate_option_row handles. A new option page has to be added in both
// places.
bool is_option_page(std::uint32_t page_id) {
    return page_id == k_page_clothing || page_id == k_page_items || page_id == k_page_glb_options ||
           page_id == k_page_facial || page_id == k_page_body;
}

namespace {

// The last return stands for the body page without a test. That holds because both callers of
// rebuild_top have already returned for ids other than these three.
quarn::MenuPage rebuilt(const ModState& state, std::uint32_t page_id) {
    if (page_id == k_page_glb_options) {
        return glb_options_page(state);
    }
    if (page_id == k_page_facial) {
        return facial_page(state);
    }
    return body_page(state);
}

// The top page gets the rows of the state as it is now; selection and window stay (clamped).
void rebuild_top(const ModStateHandle& handle, quarn::PageStack& pages, std::uint32_t page_id) {
    // The id is compared again after the change, so rows of one page cannot end up under the title
    // of another.
    if (pages.empty() || pages.back().page_id != page_id) {
        return;
    }
    pages.back().set_rows(rebuilt(*handle.borrow(), page_id).rows);
}

} // namespace

quarn::Result<> activate_option_row(const ModStateHandle& handle, const quarn::Ctx& ctx,
                                    quarn::PageStack& pages, std::uint32_t page_id,
                                    std::size_t row) {
    // These two pages go first because their handlers take the handle and borrow the state
    // themselves, which the mutable borrow below would overlap.
    if (page_id == k_page_clothing) {
        return activate_clothing_row(handle, ctx, pages, row);
    }
    if (page_id == k_page_items) {
        return activate_items_row(handle, pages, row);
    }
    {
        // Held only inside this block: rebuild_top borrows the state again to read it.
        auto held = handle.borrow_mut();
        if (page_id == k_page_glb_options) {
            activate_glb_options_row(*held, row);
        } else if (page_id == k_page_facial) {
            activate_facial_row(*held, row);
        } else if (page_id == k_page_body) {
            activate_body_row(*held, row);
        } else {
            // An id of another page returns before the rebuild, with the state unchanged.
            return {};
        }
    }
    // Runs even when the row was not known to its handler; the rows then come out with the same
    // values.
    rebuild_top(handle, pages, page_id);
    return {};
}

// Only the mesh and facial pages have checkboxes, so other ids change nothing and return success.
// The rebuild afterwards draws the box from the stored value, not from `on`.
quarn::Result<> toggle_option_row(const ModStateHandle& handle, quarn::PageStack& pages,
                                  std::uint32_t page_id, std::size_t row, bool on) {
    {
        auto held = handle.borrow_mut();
        if (page_id == k_page_glb_options) {
            toggle_glb_options_row(*held, row, on);
        } else if (page_id == k_page_facial) {
            toggle_facial_row(*held, row, on);
        } else {
            return {};
        }
    }
    rebuild_top(handle, pages, page_id);
    return {};
}

} // namespace sembla
