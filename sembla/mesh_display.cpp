/*
 * Turns the mod's replacement rules into rules for the replace engine, takes a built-in mesh back
 * out of the player, and reports when a mesh falls back to overlay drawing. Each mesh file is
 * registered for a slot, gets its placement and, unless the target is vehicles, a rig; the entries
 * that succeed form one rule. The functions share the `ModState`, which keeps the displayed file
 * name, the install record and the last file announced.
 */
#include "sembla/mesh_display.hpp"

#include <string>

#include "quarn-rt/log.hpp"
#include "quarn/game/game_text.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/overlay_registration.hpp"
#include "sembla/overlay/overlay_rig.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {

namespace {

bool is_vehicle_target(const TargetSpec& target) {
    return std::holds_alternative<quarn::TargetVehiclesExcept>(target);
}

// The separator goes in only once there is text before it, so a single file comes out unchanged
// and an empty list gives an empty string.
std::string joined_files(const std::vector<std::string>& files) {
    std::string out;
    for (const std::string& file : files) {
        if (!out.empty()) {
            out += '|';
        }
        out += file;
    }
    return out;
}

} // namespace

quarn::OverlayEntry overlay_entry_for(std::uint32_t slot, const GlbOptions& options,
                                      const TargetSpec& target) {
    const bool vehicles = is_vehicle_target(target);
    quarn::OverlayEntry entry;
    entry.shadow_on = options.shadow.on ? 1 : 0;
    entry.shadow_size = options.shadow.value;
    entry.mesh_slot = slot;
    entry.scale = options.scale;
    entry.local_offset = {0, 0, options.z_offset};
    entry.max_distance = options.max_distance.on ? options.max_distance.value
                         : vehicles              ? k_vehicle_overlay_distance
                                                 : k_overlay_distance;
    // No rig yet: for targets other than vehicles, `load_rule_overlays` replaces this entry with
    // the one `register_overlay_rig` returns.
    entry.rig_index = quarn::k_no_rig;
    // The conditional binds last: 1 needs the option on and a target that isn't vehicles.
    entry.skip_in_vehicle = options.skip_in_vehicle && !vehicles ? 1 : 0;
    entry.occlusion_test = options.occlusion_cull ? 1 : 0;
    entry.hide_original = options.hide_original ? 1 : 0;
    entry.animation_mode = static_cast<std::uint8_t>(options.rig);
    return entry;
}

std::vector<quarn::ReplaceRule> load_rule_overlays(ModState& state) {
    // A copy, because the registration calls below get the whole state by mutable reference while
    // this loop runs.
    const std::vector<ReplacementRule> rules = state.mod_rules;
    std::vector<quarn::ReplaceRule> out;
    for (const ReplacementRule& rule : rules) {
        if (const auto* model = std::get_if<ModelRule>(&rule)) {
            out.push_back(
                {model->target, quarn::GameModelReplacement{model->clothing, model->model}});
            continue;
        }
        const MeshRule& mesh = std::get<MeshRule>(rule);
        std::vector<quarn::OverlayEntry> entries;
        for (const std::string& file : mesh.files) {
            const quarn::Result<std::uint32_t> slot = register_overlay_mesh(state, file);
            if (!slot) {
                quarn::rt::log("sembla: failed to load '{}': {}", file,
                               quarn::error_display(slot.error()));
                continue;
            }
            quarn::OverlayEntry entry = overlay_entry_for(*slot, mesh.options, mesh.target);
            if (!is_vehicle_target(mesh.target)) {
                entry = register_overlay_rig(state, file, mesh.options, entry);
            }
            entries.push_back(entry);
        }
        // With no entry left, neither branch runs: no rule is added and `mesh_file_name` keeps its
        // earlier value. With several mesh rules, the last one that has an entry decides the name.
        if (entries.size() == 1) {
            state.mesh_file_name = mesh.files.front();
            out.push_back({mesh.target, quarn::MeshReplacement{entries.front()}});
        } else if (entries.size() > 1) {
            state.mesh_file_name = joined_files(mesh.files);
            out.push_back({mesh.target, quarn::MeshesReplacement{std::move(entries)}});
        }
    }
    return out;
}

void drop_player_mesh_install(ModState& state, const quarn::Ctx& ctx) {
    (void)ctx;
    // The exchange empties the record before the restore, so a second call can't undo the same
    // install twice. The resets below run even when there was no install.
    if (std::optional<quarn::MeshInstallRecord> install = std::exchange(state.player_install, {})) {
        quarn::restore_mesh_install(*install);
    }
    state.installed_file.reset();
    state.install_failed_for.reset();
}

// Reads `overlay_is_rig` for the log's wording, so the caller must have settled it first. The log
// line and the kept reason are renewed on every call; only the notice is held back.
void notify_overlay_fallback(ModState& state, std::string_view file, std::string_view why) {
    quarn::rt::log("sembla: '{}' can't be built into the character ({}); drawn by the overlay "
                   "renderer instead: over the game image, without the game's lighting or depth, "
                   "{}",
                   file, why,
                   state.overlay_is_rig ? "its pieces follow the character's bones"
                                        : "it stands in its bind pose");
    state.overlay_reason = {OverlayReason::Kind::Text, std::string(why)};
    // Only the last announced file is remembered: fallbacks of A, A, B, A show three notices.
    if (state.overlay_notice_file && *state.overlay_notice_file == file) {
        return;
    }
    state.overlay_notice_file = std::string(file);
    quarn::notify(quarn::tr_args(mod_catalog(), "notify.overlay", {{"file", file}, {"why", why}}));
}

} // namespace sembla
