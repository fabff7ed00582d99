// The upkeep's tick, in this order: bind the install textures (every tick, until each binds);
// the debug dump of the last NPC install's shader groups; the counter, with the palette states
// emptied every 200 ticks; then every 20 ticks the housekeeping (every 60), the cooldown, the
// player's step and the NPC cycle (sembla/overlay/npc_cycle.hpp).
#include "sembla/overlay/soldiers.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/soldiers_dressed.hpp"
#include "sembla/overlay/soldiers_lenders.hpp"
#include "sembla/overlay/upkeep_install.hpp"
#include "sembla/overlay/upkeep_writes.hpp"

namespace sembla {
namespace {

namespace o = quarn::offsets;

constexpr std::uint32_t k_cycle_period = 20;
// Tested only on ticks that passed the 20-tick gate, so this has to stay a multiple of
// `k_cycle_period`: a value of 50 would match only at 100, 200 and so on.
constexpr std::uint32_t k_housekeeping_period = 60;
constexpr std::uint32_t k_palette_state_period = 200;
constexpr std::uint32_t k_host_dump_period = 400;
constexpr std::uint32_t k_host_dump_phase = 200;
constexpr std::size_t k_host_dump_groups = 3;
// Counted in player steps, not ticks. After a failure at tick T the cooldown takes T+20, the steps
// at T+40 to T+620 count 30 down to 0, and the next attempt comes at T+640, or later if NPC
// installs set the cooldown in between.
constexpr std::uint32_t k_player_retry_cycles = 30;
constexpr std::uint64_t k_part_entry_size = o::render_data::k_component_size;
constexpr std::uint32_t k_hide_found_nothing = 2; // the draw object had no render data

bool has_drawable(std::span<const InstalledPart> parts, std::uint64_t drawable) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const InstalledPart& p) { return p.drawable == drawable; });
}

// Copied with memcpy because `at` need not be aligned for T. Nothing here checks the range: the
// caller keeps `at + sizeof(T)` within `bytes`.
template <class T>
T word(std::span<const std::byte> bytes, std::uint64_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

} // namespace

std::optional<std::size_t> position_by_name(std::span<const NpcModelLevels> models,
                                            std::string_view name) {
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

bool install_intact(const quarn::MeshInstallRecord& install) {
    // `all_of` is true for an empty range, so without this test a record with no patches would
    // pass as intact and stay in the install list.
    if (install.patches.empty()) {
        return false;
    }
    return std::all_of(install.patches.begin(), install.patches.end(),
                       [](const quarn::PatchRecord& p) { return quarn::patch_still_ours(p); });
}

void Soldiers::tick(const quarn::Ctx& ctx) {
    if (models.empty()) {
        return;
    }
    bind_textures();
    if (!lenders.empty()) {
        lender_check(*this);
    }
    dump_host_groups();
    ++tick_counter;
    if (tick_counter % k_palette_state_period == 0) {
        palette_states.clear();
    }
    if (tick_counter % k_cycle_period != 0) {
        return;
    }
    const std::size_t installs_before = npc_installs.size();
    if (tick_counter % k_housekeeping_period == 0) {
        // Runs ahead of the cooldown test, so installs the game took back are dropped even while
        // the cycle rests.
        housekeeping();
    }
    if (npc_installs.size() < installs_before) {
        quarn::rt::debug_log("sembla: {} npc outfit set(s) streamed out",
                             installs_before - npc_installs.size());
    }
    // The cycle that brings the cooldown to 0 still rests: set to 20 at one cycle, it becomes 0 at
    // the next and work resumes at the one after. The comparison keeps the unsigned value from
    // wrapping below 0.
    if (cooldown != 0) {
        cooldown = cooldown > k_cycle_period ? cooldown - k_cycle_period : 0;
        return;
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const quarn::Result<quarn::Vec3> position =
        quarn::ped_position(player->address, player->generation);
    if (!position) {
        return;
    }
    if (player_step(ctx, *player) == StepEnd::Tick) {
        return;
    }
    const NpcCycle cycle = prepare_npc_cycle(*this, *player, *position);
    // Emptied before `keep_dressed_npcs`, which collects the entries anew and keeps the first one
    // it meets for a key; leftovers would block the new textures.
    cycle_texture_entries.clear();
    keep_dressed_npcs(*this, *ctx.services, {*player, quarn::ped_drawable(*player)}, cycle.peds);
    npc_install_pass(*this, ctx, cycle);
}

void Soldiers::bind_textures() {
    for (NpcInstallRecord& npc : npc_installs) {
        quarn::bind_install_textures(npc.install);
    }
    if (player_install) {
        quarn::bind_install_textures(*player_install);
    }
}

void Soldiers::dump_host_groups() const {
    if (!quarn::rt::debug_enabled() || tick_counter % k_host_dump_period != k_host_dump_phase ||
        npc_installs.empty() || !install_intact(npc_installs.back().install)) {
        return;
    }
    const std::vector<std::uint64_t>& groups = npc_installs.back().install.shader_groups;
    for (std::size_t i = 0; i < std::min(groups.size(), k_host_dump_groups); ++i) {
        quarn::rt::log("sembla:   host sg {:#x}: {}", groups[i],
                       quarn::describe_shader_group(groups[i]));
    }
}

void Soldiers::housekeeping() {
    std::erase_if(npc_installs,
                  [](const NpcInstallRecord& n) { return !install_intact(n.install); });
    // Rebuilt from the surviving installs before the pruning starts: the three lists below, the
    // holds included, are judged against it.
    installed_parts.clear();
    for (const NpcInstallRecord& n : npc_installs) {
        if (n.key.empty()) {
            continue;
        }
        // The key lists drawables by part number and has the model as its last word: key {A, B, 7}
        // with used part 1 gives the pair {B, 7}.
        for (const std::uint32_t part : n.install.used_parts) {
            if (part < n.key.size()) {
                installed_parts.push_back({n.key[part], n.key.back()});
            }
        }
    }
    std::erase_if(part_infos, [&](const InstalledPartInfo& p) {
        return !contains_part(installed_parts, {p.drawable, p.model});
    });
    std::erase_if(shader_index_patches, [&](const ShaderIndexPatch& p) {
        return !has_drawable(installed_parts, p.drawable);
    });
    std::erase_if(hd_holds, [&](const HdHoldRecord& h) { return !keep_hd_hold(h); });
}

// Reads the entry in one copy and judges the hold by two of its words. While the high word still
// names the held drawable and that drawable is still installed, the record stays. Otherwise it
// goes, and its words are put back only if the middle word still names the held drawable. An
// unreadable entry is dropped without a write.
bool Soldiers::keep_hd_hold(const HdHoldRecord& hold) const {
    std::array<std::byte, k_part_entry_size> entry;
    if (!quarn::is_plausible_pointer(hold.entry, 4) ||
        !quarn::read_bytes_checked(hold.entry, entry)) {
        return false;
    }
    if (word<std::uint64_t>(entry, quarn::k_lod_high) == hold.drawable &&
        has_drawable(installed_parts, hold.drawable)) {
        return true;
    }
    if (word<std::uint64_t>(entry, quarn::k_lod_mid) == hold.drawable) {
        put_back_hd_hold(hold);
    }
    return false;
}

// Only while all four words still hold what the hold wrote: the game may have set some since.
void Soldiers::put_back_hd_hold(const HdHoldRecord& hold) {
    undo_hd_hold(hold);
}

Soldiers::StepEnd Soldiers::player_step(const quarn::Ctx& ctx, const quarn::PedRef& player) {
    if (!player_mesh_name) {
        return StepEnd::Cycle;
    }
    if (player_install) {
        keep_player_install(player);
        return StepEnd::Cycle;
    }
    if (player_retry > 0) {
        --player_retry;
        return StepEnd::Cycle;
    }
    const std::optional<std::size_t> idx = position_by_name(models, *player_mesh_name);
    // None of these exits touches the retry count or the cooldown, so a model list that is filled
    // later is picked up at the next cycle.
    if (!idx || models[*idx].levels.empty() || models[*idx].texture_sets.empty()) {
        return StepEnd::Cycle;
    }
    NpcModelLevels& model = models[*idx];
    // A reference into the model list: the set made below stays with the model and is reused by
    // later attempts.
    TextureSet& set = model.texture_sets[0];
    if (player_model_index == idx && set.empty()) {
        set = atlas_texture(*ctx.services);
    }
    if (set.empty()) {
        ++texture_name_counter;
        // The cast keeps the low 32 bits of the time. The counter keeps names apart when two are
        // made in the same millisecond: 31 ms and counter 3 give "quarn_pl_1f_3".
        const auto milliseconds = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
        const NpcModel& level = model.levels[0];
        set = make_texture_set(
            *ctx.services,
            quarn::rt::format("quarn_pl_{:x}_{}", milliseconds, texture_name_counter),
            level.texture ? &*level.texture : nullptr);
    }
    if (set.empty()) {
        return StepEnd::Cycle;
    }
    quarn::MeshInstallRecord record;
    {
        // The block ends the lifetime of the switches right after the install call, before the
        // outcome is logged and stored.
        const InstallSwitches switches(0, quarn::install_settings().lod_offset);
        quarn::install_multi_part(record, services_texture_context(*ctx.services), player.entity,
                                  model.levels[0].mesh, "", {}, install_set_of(set));
    }
    const bool installed = record.state != quarn::k_install_state_failed;
    quarn::rt::log("sembla: player -> {}: {}", *player_mesh_name,
                   installed ? "installed" : "FAILED");
    if (installed) {
        player_install = std::move(record);
    } else {
        player_retry = k_player_retry_cycles;
    }
    cooldown = k_install_cooldown;
    return StepEnd::Tick;
}

void Soldiers::keep_player_install(const quarn::PedRef& player) {
    const std::uint64_t draw_object = quarn::ped_drawable(player);
    const std::vector<std::uint32_t> used = player_install->used_parts;
    // The parts are hidden anew on every call, but only the first result for a draw object is
    // recorded; later ones are dropped.
    quarn::HiddenParts hidden = quarn::hide_components_except(draw_object, used);
    const bool known =
        std::any_of(hidden_parts.begin(), hidden_parts.end(),
                    [&](const HiddenPartsEntry& e) { return e.draw_object == draw_object; });
    if (hidden.state != k_hide_found_nothing && !known) {
        hidden_parts.push_back({draw_object, std::move(hidden)});
    }
    // Dropping the record leaves `player_retry` as it is, 0 after a successful install, so the
    // next player step installs anew.
    if (!install_intact(*player_install)) {
        player_install.reset();
    }
}

TextureSet Soldiers::atlas_texture(quarn::ServicesCell& textures) {
    if (!atlas_cache.empty()) {
        return atlas_cache;
    }
    if (!atlas_pixels) {
        return {};
    }
    ++texture_name_counter;
    const auto milliseconds = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
    const std::string name =
        quarn::rt::format("quarn_atlas_{:x}_{}", milliseconds, texture_name_counter);
    // When no set is made the cache stays empty, and the next call tries again under a new name.
    atlas_cache = make_texture_set(textures, name, &*atlas_pixels);
    return atlas_cache;
}

} // namespace sembla
