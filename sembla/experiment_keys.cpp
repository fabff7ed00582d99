/*
 * Carries the experiment keys of the settings into the mod's state, the install switches and the
 * rig switches, and runs the debug actions that some keys ask for. Both entry points copy the
 * install switches, change the copy and store it whole. Keys differ in what absence means: many
 * leave the old value, while those assigned straight from is_on() go back to false. Request flags
 * such as `spawn_lazer` are only raised here. The order of the calls matters where two keys touch
 * the same state.
 */
#include "sembla/experiment_keys.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_clock.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/rig/bone_rig.hpp"
#include "sembla/debug_actions.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {
namespace {

using quarn::InstallSettings;

// Bits 0 to 63 are the ones a mask can hold.
constexpr std::uint64_t k_mask_bits = 64;
constexpr std::string_view k_glb_prefix = "glb:";

// The text form of a key: the value trimmed, then every leading and trailing double quote
// removed.
std::optional<std::string_view> key_text(const ModSettings& settings, std::string_view key) {
    // The result is a view cut from the stored value, not a copy, so it should not be kept beyond
    // the settings. A value of quotes alone gives an empty text, which still counts as present.
    std::optional<std::string_view> value = settings.get(key);
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = quarn::rt::trim_unicode(*value);
    // Trimming comes first and is not repeated, so blanks inside the quotes stay: `" off "` in
    // quotes becomes the word with a blank on each side and does not equal "off".
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return text;
}

// "set": a true or false value is stored; absent or unusable leaves the old one.
void set_flag(bool& flag, const ModSettings& settings, std::string_view key) {
    if (const std::optional<bool> value = settings.get_bool(key)) {
        flag = *value;
    }
}

// "on true": acts only when the value is true.
bool is_on(const ModSettings& settings, std::string_view key) {
    // An empty optional is not equal to true, so an absent or unusable value reads as false.
    // Assigning this result therefore switches a flag off when its key is gone.
    return settings.get_bool(key) == true;
}

// Leaves the old value only when the key is absent. The value is handed over as it stands, without
// the quote removal of key_text(), and the word that means "off" differs by key: "auto" for
// `native_host`.
void set_switch(std::uint32_t& value, const ModSettings& settings, std::string_view key,
                std::string_view off_word) {
    if (const std::optional<std::string_view> text = settings.get(key)) {
        value = parse_u32_or_off(*text, off_word);
    }
}

// Items 0 and 3 give 1 + 8 = 9, and a repeated item changes nothing. A text without usable items
// gives 0, so a key that is present but empty clears its mask.
std::uint64_t bit_mask(std::string_view text) {
    std::uint64_t mask = 0;
    for (const std::uint32_t bit : decimal_u32_items(text)) {
        // A shift by 64 or more is undefined for a 64-bit value, so larger items are passed over.
        if (bit < k_mask_bits) {
            mask |= std::uint64_t{1} << bit;
        }
    }
    return mask;
}

// Repeated prefixes go too: "glb:glb:car" becomes "car", and "glb:" alone becomes empty. The
// prefix must be in lower case.
std::string_view drop_glb_prefixes(std::string_view text) {
    while (text.starts_with(k_glb_prefix)) {
        text.remove_prefix(k_glb_prefix.size());
    }
    return text;
}

// Absent and unreadable values both give nothing, so callers leave things as they are in either
// case. The limit passed to the parser is the largest 32-bit value, which lets the cast keep every
// bit.
std::optional<std::uint32_t> decimal_u32(const ModSettings& settings, std::string_view key) {
    const std::optional<std::string_view> text = key_text(settings, key);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = parse_decimal_max(*text, 0xFFFFFFFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

// A key that is present is passed on even when its text is empty; an absent one causes no call.
void address_pokes(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    if (const auto text = key_text(settings, "silence_abs")) {
        debug_actions::silence_abs(state, ctx, hex_u64_items(*text));
    }
    if (const auto text = key_text(settings, "hide_abs")) {
        debug_actions::hide_abs(state, ctx, hex_u64_items(*text));
    }
    if (const auto text = key_text(settings, "md_zero")) {
        debug_actions::md_zero(state, ctx, hex_u64_items(*text));
    }
}

// The model of the NPC list that the player's mesh name names, if any.
std::optional<std::size_t> player_model_index(const Soldiers& soldiers) {
    if (!soldiers.player_mesh_name) {
        return std::nullopt;
    }
    // The names must match exactly, including case, and the first of two equal names wins.
    for (std::size_t i = 0; i < soldiers.models.size(); ++i) {
        if (soldiers.models[i].name == *soldiers.player_mesh_name) {
            return i;
        }
    }
    return std::nullopt;
}

// `player_glb`, `npc_glbs`, `npc_radius`.
void npc_keys(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    Soldiers& soldiers = state.soldiers_state;
    if (const auto text = key_text(settings, "player_glb")) {
        // The prefix goes before the test for "off", so "glb:off" clears the name just as "off"
        // and an empty value do.
        const std::string_view name = drop_glb_prefixes(*text);
        soldiers.player_mesh_name =
            name.empty() || name == "off" ? std::nullopt : std::optional<std::string>(name);
    }
    if (const auto text = key_text(settings, "npc_glbs")) {
        debug_actions::npc_glbs(state, ctx, glb_name_items(*text));
    }
    // Looked up on every call and after both keys, because either the name or the list may just
    // have changed. An index kept from an older list could mean another model or lie past the end.
    soldiers.player_model_index = player_model_index(soldiers);
    if (const auto text = key_text(settings, "npc_radius")) {
        // An unusable number brings back the default radius, while an absent key keeps the current
        // one.
        soldiers.npc_radius = parse_finite_f32(*text).value_or(k_default_npc_radius);
    }
}

void set_clock_key(const ModSettings& settings) {
    if (const std::optional<std::uint32_t> hour = decimal_u32(settings, "clock")) {
        (void)quarn::set_clock_hour(*hour);
    }
}

// Needs both a readable hash and a player. If either is missing the key has no effect, and nothing
// is stored for a later try.
void strip_hash_key(const ModSettings& settings) {
    const std::optional<std::string_view> text = key_text(settings, "strip_hash");
    if (!text) {
        return;
    }
    const std::optional<std::uint32_t> hash = parse_plain_hex_u32(*text);
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!hash || !player) {
        return;
    }
    (void)quarn::take_off_item(player->entity, *hash);
    if (quarn::rt::debug_enabled()) {
        quarn::rt::log("sembla: took off hash {}", upper_hex(*hash, 8));
    }
}

void go_to_key(VehicleState& v, const ModSettings& settings) {
    const std::optional<std::string_view> text = key_text(settings, "go_to");
    if (!text) {
        return;
    }
    const std::vector<float> xyz = f32_items(*text);
    // Exactly three numbers are needed. With any other count the earlier target and flag stay, so
    // a half-written position never sends the player anywhere.
    if (xyz.size() == 3) {
        v.go_to_target = quarn::Vec3{xyz[0], xyz[1], xyz[2]};
        v.go_to = true;
    }
}

// The result is the word's place in the list plus one, from "side" = 1 to "farside" = 5, and 0 for
// any other text. Reordering the words would change the stored modes.
std::uint32_t lazer_cam_mode(std::string_view word) {
    constexpr std::string_view k_words[] = {"side", "front", "top", "far", "farside"};
    for (std::size_t i = 0; i < std::size(k_words); ++i) {
        if (word == k_words[i]) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

std::uint32_t lazer_tint(std::string_view text) {
    const std::vector<std::uint8_t> rgb = u8_items(text);
    if (rgb.size() != 3) {
        return 0;
    }
    // The lowest byte is 1 as a sign that a tint is set, so black gives 1 and not the 0 that means
    // no tint. 255, 128, 0 gives 1 + 0xFF00 + 0x800000 = 0x0080FF01. The largest sum, 0xFFFFFF01,
    // still fits 32 bits.
    return 1 + rgb[0] * 0x100u + rgb[1] * 0x10000u + rgb[2] * 0x1000000u;
}

// The new list replaces the old one, so a text without pairs leaves it empty.
void replace_pairs(std::vector<DrawablePath>& out, std::string_view text) {
    out.clear();
    for (const auto& [first, second] : hex_arrow_pairs(text)) {
        out.push_back({first, second});
    }
}

// From `go_to` to `lazer_tint`.
void early_tool_keys(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    VehicleState& v = state.vehicle_state;
    go_to_key(v, settings);
    // Raises the go-to flag without touching the target that `go_to` may have set just above.
    if (is_on(settings, "go_base")) {
        v.go_to = true;
        v.keep_player_invincible = true;
    }
    // Read after `go_base`, so an explicit false here wins over the invincibility that key
    // switched on.
    set_flag(v.keep_player_invincible, settings, "invincible");
    if (const auto text = key_text(settings, "vehicle_drawables")) {
        replace_pairs(v.vehicle_drawable_paths, *text);
        // Runs whenever the key is present, even if the paths are the same as before; the target
        // is then marked as not set.
        restore_vehicle_changes(v);
        v.vehicle_target_set = false;
    }
    address_pokes(state, ctx, settings);
    if (const auto text = key_text(settings, "hide_test")) {
        replace_pairs(v.hide_test_pairs, *text);
        // New pairs start the test from its first stage instead of going on in the middle of the
        // old run.
        v.hide_test_stage = 0;
    }
    if (const auto text = key_text(settings, "lazer_cam")) {
        v.lazer_cam_mode = lazer_cam_mode(*text);
        (void)quarn::render_gameplay_camera();
        release_vehicle_camera(v);
    }
    set_clock_key(settings);
    // This flag and the next are only raised: a reload without the key does not take back a
    // request that is still waiting. `vehicle_scan` below is a lasting switch and follows the key
    // each time.
    if (is_on(settings, "spawn_lazer")) {
        v.spawn_lazer = true;
    }
    if (is_on(settings, "vehicle_probe")) {
        v.vehicle_probe = true;
    }
    v.vehicle_scan = is_on(settings, "vehicle_scan");
    if (const auto text = key_text(settings, "vehicle_ft_path")) {
        v.vehicle_ft_path = hex_u64_items(*text);
    }
    if (const auto text = key_text(settings, "lazer_tint")) {
        v.lazer_tint = lazer_tint(*text);
    }
}

// From `wanted` to `vehicle_glb`, with the player's cheats and the NPC list first.
void late_tool_keys(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    VehicleState& v = state.vehicle_state;
    if (const std::optional<std::uint32_t> level = decimal_u32(settings, "wanted")) {
        debug_actions::wanted(state, ctx, *level);
    }
    if (is_on(settings, "unstick")) {
        debug_actions::unstick(state, ctx);
    }
    npc_keys(state, ctx, settings);
    if (const auto text = key_text(settings, "play_as")) {
        // Case is ignored, and any other word turns this off; only an absent key keeps the choice.
        state.play_as_jason = quarn::rt::ascii_eq_ci(*text, "jason");
    }
    set_flag(state.lift_weapon_limit, settings, "no_ragdoll");
    if (const auto text = key_text(settings, "lazer_cam_fwd")) {
        v.lazer_cam_fwd = parse_finite_f32(*text).value_or(0.0f);
    }
    v.veh_tex_flip_v = is_on(settings, "veh_tex_flip_v");
    // Called on every reload with two distinct cases: no key passes nothing, while a key without
    // usable items passes what was parsed from it. Folding them together would lose that
    // difference.
    const auto keep = key_text(settings, "veh_tex_keep");
    set_veh_tex_keep(v, keep ? std::optional(hex_u32_items(*keep)) : std::nullopt);
    v.veh_tex_swap_rb = is_on(settings, "veh_tex_swap_rb");
    v.veh_hide_alt = is_on(settings, "veh_hide_alt");
    if (const auto text = key_text(settings, "veh_shader")) {
        const std::optional<std::uint64_t> shader = parse_decimal_max(*text, 0xFFFF);
        // The limit of 0xFFFF makes the cast to 16 bits exact. 65536 or text that is no number
        // clears the choice, while an absent key keeps it.
        v.veh_shader = shader ? std::optional(static_cast<std::uint16_t>(*shader)) : std::nullopt;
    }
    if (const auto text = key_text(settings, "veh_tex_alpha")) {
        v.veh_tex_alpha = parse_decimal_u8(*text);
    }
    if (const auto text = key_text(settings, "vehicle_abs")) {
        set_vehicle_abs(v, hex_u64_items(*text));
    }
    v.vehicle_touch = is_on(settings, "vehicle_touch");
    if (is_on(settings, "vehicle_alias")) {
        debug_actions::vehicle_alias(state, ctx);
    }
    if (const auto text = key_text(settings, "vehicle_glb")) {
        set_vehicle_glb(v, *text == "off" ? *text : drop_glb_prefixes(*text));
    }
}

// Restoring comes last, so with `strip_item` and `restore_outfit` in the same settings the restore
// is asked for after the strip.
void outfit_keys(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    if (is_on(settings, "list_items")) {
        debug_actions::list_items(state, ctx);
    }
    if (const auto text = key_text(settings, "strip_item")) {
        debug_actions::strip_item(state, ctx, *text);
    }
    strip_hash_key(settings);
    if (is_on(settings, "restore_outfit")) {
        debug_actions::restore_outfit(state, ctx);
    }
}

void hide_drawables_key(InstallSettings& s, const ModSettings& settings) {
    const auto text = key_text(settings, "native_hide_drawables");
    if (!text) {
        return;
    }
    const auto pairs = hex_plus_pairs(*text);
    // Cleared first so that a shorter list leaves no old pairs behind the new count.
    s.hide_drawables.fill({});
    // Pairs beyond the array's size are dropped and the first ones kept. No usable pairs gives a
    // count of 0, which empties the list.
    s.hide_drawable_count = std::min(pairs.size(), quarn::k_hide_drawables_max);
    for (std::size_t i = 0; i < s.hide_drawable_count; ++i) {
        s.hide_drawables[i] = {pairs[i].first, pairs[i].second};
    }
}

// Changes only the caller's copy; nothing takes effect until that copy is stored.
void late_install_switches(InstallSettings& s, const ModSettings& settings) {
    hide_drawables_key(s, settings);
    if (const auto text = key_text(settings, "native_kill_comps")) {
        s.kill_comps = bit_mask(*text);
    }
    if (const auto text = key_text(settings, "native_hosts")) {
        s.hosts = bit_mask(*text);
    }
    set_flag(s.minimal, settings, "native_minimal");
    set_flag(s.hide_others, settings, "native_hide_others");
    set_flag(s.in_place, settings, "native_in_place");
    set_flag(s.own_palette, settings, "native_own_palette");
    set_flag(s.flip_winding, settings, "native_flip_winding");
}

void geometry_experiments(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings) {
    if (const std::optional<std::uint32_t> stage = decimal_u32(settings, "native_vb_test")) {
        debug_actions::native_vb_test(state, ctx, *stage);
    }
    // Read directly and not through is_on(), because false is passed on as well; only an absent or
    // unusable value skips the call.
    if (const std::optional<bool> on = settings.get_bool("native_meshlet_test")) {
        debug_actions::native_meshlet_test(state, ctx, *on);
    }
    if (is_on(settings, "native_dump")) {
        // Only a request: run_drawable_probe() does the work and clears it.
        state.probe_requested = true;
    }
}

std::uint8_t debug_camera_mode(const ModSettings& settings) {
    const std::optional<std::string_view> text = settings.get("debug_camera");
    // With debugging off the mode is 0 whatever the key says, so a leftover key cannot move the
    // camera.
    if (!text || !quarn::rt::debug_enabled()) {
        return 0;
    }
    const std::string word = quarn::rt::ascii_lower(quarn::rt::trim_unicode(*text));
    constexpr std::string_view k_words[] = {"front", "side", "back", "npc"};
    for (std::size_t i = 0; i < std::size(k_words); ++i) {
        if (word == k_words[i]) {
            // "front" is 1, "side" 2, "back" 3 and "npc" 4, in any case. Other words give 0, the
            // same as no key.
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return 0;
}

} // namespace

void apply_install_experiment_keys(ModState& state, const quarn::Ctx& ctx,
                                   const ModSettings& settings) {
    // The switches are written once, at the end: nothing between reads them.
    InstallSettings s = quarn::install_settings();
    set_flag(s.hide_direct, settings, "native_hide_direct");
    set_flag(s.skip_md, settings, "native_skip_md");
    set_switch(s.host, settings, "native_host", "auto");
    set_switch(s.force_index, settings, "native_force_index", "off");
    set_switch(s.region, settings, "native_region", "off");
    early_tool_keys(state, ctx, settings);
    late_tool_keys(state, ctx, settings);
    set_flag(s.multi, settings, "native_multi");
    outfit_keys(state, ctx, settings);
    late_install_switches(s, settings);
    // Stores the whole record, so a change made to the stored switches by one of the calls above
    // would be lost. It comes before geometry_experiments() so that those actions run with the new
    // switches in place.
    quarn::set_install_settings(s);
    geometry_experiments(state, ctx, settings);
}

void apply_rig_experiment_keys(ModState& state, const quarn::Ctx&, const ModSettings& settings) {
    // A reference to the live switches, so each assignment counts at once and nothing has to be
    // stored back, unlike the install settings below.
    quarn::RigPoseSwitches& rig = quarn::rig_pose_switches();
    rig.debug_axes = is_on(settings, "debug_axes") && quarn::rt::debug_enabled();
    rig.rig_skel_parent = is_on(settings, "rig_skel_parent");
    const std::optional<std::string_view> source = settings.get("rig_source");
    rig.rig_source = source && quarn::rig_source_is_locals(quarn::rt::trim_unicode(*source));
    state.debug_camera_mode = debug_camera_mode(settings);
    const std::optional<std::string_view> npc = key_text(settings, "cam_npc");
    // Takes the full 64-bit range; an absent or unreadable number gives 0.
    state.debug_camera_state.value =
        npc ? parse_decimal_max(*npc, ~std::uint64_t{0}).value_or(0) : 0;
    Soldiers& soldiers = state.soldiers_state;
    // On by default: an absent or unusable value is not equal to false, so only an explicit false
    // turns it off.
    soldiers.npc_borrow_mid = settings.get_bool("npc_borrow_mid") != false;
    soldiers.npc_debug_red = is_on(settings, "npc_debug_red") && quarn::rt::debug_enabled();
    soldiers.npc_hold_hd = is_on(settings, "npc_hold_hd");
    // A fresh copy, so the switches stored by apply_install_experiment_keys() are kept and only
    // this one field changes.
    InstallSettings s = quarn::install_settings();
    s.npc_mid_ch25 = is_on(settings, "npc_mid_ch25");
    quarn::set_install_settings(s);
}

} // namespace sembla
