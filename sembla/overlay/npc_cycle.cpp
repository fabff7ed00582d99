/*
 * Gives nearby peds soldier models, at most one install attempt per pass. prepare_npc_cycle first
 * collects what the whole pass compares against: the peds, the player's drawables and textured
 * layouts, and the distance from the base. npc_install_pass then walks peds and levels,
 * level_target picks a part or turns the level down, and npc_install_attempt installs there. The
 * lists in Soldiers link one pass to the next: the installed parts and failed keys written by an
 * attempt are what level_target reads to avoid repeating it.
 */
#include "sembla/overlay/npc_cycle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/fnv1a.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/format_list.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "sembla/overlay/soldier_family.hpp"
#include "sembla/overlay/upkeep_install.hpp"

namespace sembla {
namespace {

namespace o = quarn::offsets;

// Both log lines are thinned by the tick counter: the player's layouts at ticks 20, 420 and 820,
// the middle-level line at 0, 200 and 400, so they never fall on the same tick.
constexpr std::uint32_t k_layout_log_period = 400;
constexpr std::uint32_t k_layout_log_phase = 20;
constexpr std::uint32_t k_mid_log_period = 200;
// In the order they are tried: high before middle. The low level gets no install.
constexpr std::array<std::uint64_t, 2> k_levels = {quarn::k_lod_high, quarn::k_lod_mid};

bool contains(std::span<const std::uint64_t> list, std::uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool installed_with(const Soldiers& s, std::uint64_t drawable, std::uint64_t model) {
    return contains_part(s.installed_parts, {drawable, model});
}

bool installed_drawable(const Soldiers& s, std::uint64_t drawable) {
    return std::any_of(s.installed_parts.begin(), s.installed_parts.end(),
                       [&](const InstalledPart& p) { return p.drawable == drawable; });
}

bool is_failed_key(const Soldiers& s, std::span<const std::uint64_t> key) {
    return std::any_of(s.failed_keys.begin(), s.failed_keys.end(),
                       [&](const std::vector<std::uint64_t>& k) {
                           return std::equal(k.begin(), k.end(), key.begin(), key.end());
                       });
}

std::vector<std::uint64_t> part_layouts(std::span<const std::uint32_t> mask,
                                        std::span<const std::uint64_t> parts) {
    std::vector<std::uint64_t> out;
    for (const std::uint32_t p : mask) {
        out.push_back(quarn::linked_buffer_of(parts[p]));
    }
    return out;
}

// Step 6 of a middle-level choice: the parts whose layout suits one of the player's textured
// layouts, else all of them.
std::vector<std::uint32_t> textured_parts(const Soldiers& s, const NpcCycle& cycle,
                                          std::vector<std::uint32_t> mask,
                                          std::span<const std::uint64_t> parts) {
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t p : mask) {
        const std::uint64_t layout = quarn::linked_buffer_of(parts[p]);
        if (std::any_of(cycle.player_layouts.begin(), cycle.player_layouts.end(),
                        [&](std::uint64_t l) { return layouts_compatible(l, layout); })) {
            kept.push_back(p);
        }
    }
    // player_layouts is empty when the player has no intact install; then nothing is kept and the
    // whole mask goes back.
    if (!kept.empty()) {
        return kept;
    }
    if (s.tick_counter % k_mid_log_period == 0) {
        const std::vector<std::uint64_t> layouts = part_layouts(mask, parts);
        quarn::rt::debug_log(
            "sembla: no textured layout for MID parts {} (player has {})",
            quarn::rt::format_list(std::span<const std::uint64_t>(layouts)),
            quarn::rt::format_list(std::span<const std::uint64_t>(cycle.player_layouts)));
    }
    return mask;
}

// Steps 1 to 9 of the install pass for one level of one ped: an attempt target, or none.
std::optional<NpcInstallTarget> level_target(const Soldiers& s, const NpcCycle& cycle,
                                             const quarn::PedRef& ped, std::size_t model,
                                             std::uint64_t lod) {
    std::vector<std::uint64_t> parts = quarn::geometry_pointers(ped, lod);
    // Part numbers index this list, so cutting it here also bounds the part an attempt can be
    // given.
    if (parts.size() > k_npc_parts_max) {
        parts.resize(k_npc_parts_max);
    }
    // Also true for an empty list, so a ped without geometry at this level ends here.
    if (std::all_of(parts.begin(), parts.end(), [](std::uint64_t d) { return d == 0; })) {
        return std::nullopt;
    }
    // One part carrying this model is enough to count the level as done; parts that carry another
    // model are only left out of the mask below.
    if (std::any_of(parts.begin(), parts.end(),
                    [&](std::uint64_t d) { return d != 0 && installed_with(s, d, model); })) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> mask;
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
        const std::uint64_t d = parts[p];
        if (d != 0 && !contains(cycle.player_drawables, d) && !installed_drawable(s, d)) {
            mask.push_back(p);
        }
    }
    if (mask.empty()) {
        return std::nullopt;
    }
    // The key holds the drawables in order, zeros included, then level and model: parts {A, 0, B}
    // give {A, 0, B, lod, model}. A failed level is therefore tried again only once one of these
    // changes.
    std::vector<std::uint64_t> key = parts;
    key.push_back(lod);
    key.push_back(model);
    if (is_failed_key(s, key)) {
        return std::nullopt;
    }
    const std::vector<std::array<std::uint32_t, 3>> counts = quarn::geometry_counts(ped);
    // The layout filter comes before the palette preference, so at the middle level a part with a
    // suitable layout and no usable palette is chosen over one with a palette but no such layout.
    if (lod == quarn::k_lod_mid) {
        mask = textured_parts(s, cycle, std::move(mask), parts);
    }
    std::vector<std::uint32_t> preferred;
    std::copy_if(mask.begin(), mask.end(), std::back_inserter(preferred),
                 [&](std::uint32_t p) { return palette_usable(parts[p]); });
    const std::vector<std::uint32_t>& chosen = preferred.empty() ? mask : preferred;
    NpcInstallTarget target;
    target.ped = ped;
    target.lod = lod;
    target.part = largest_part(chosen, counts, lod);
    target.model = model;
    // Moved only now: the layout and palette checks above still read parts.
    target.parts = std::move(parts);
    target.key = std::move(key);
    return target;
}

// An address alone is not enough, as another ped may live there by now; the generation tells them
// apart.
bool ped_alive(const quarn::PedRef& ped) {
    const quarn::EntityHandle h = quarn::entity_handle(quarn::EntityKind::Ped, ped.address);
    return h.alive && h.generation == ped.generation;
}

// The milliseconds are cut to 32 bits and wrap after about 49.7 days, but the counter still sets
// the names apart. At 1,000,000 microseconds with counter 7 the prefix is followed by "3e8_7".
std::string texture_name(std::string_view prefix, std::uint32_t counter) {
    const auto milliseconds = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
    return quarn::rt::format("{}{:x}_{}", prefix, milliseconds, counter);
}

} // namespace

bool contains_part(std::span<const InstalledPart> list, const InstalledPart& part) {
    return std::find(list.begin(), list.end(), part) != list.end();
}

std::uint64_t draw_object_hash(std::uint64_t draw_object) {
    std::array<std::uint8_t, 8> bytes{}; // the address's bytes, lowest first
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(draw_object >> (8 * i));
    }
    return quarn::rt::fnv1a_64(bytes);
}

// The same draw object keeps the same model as long as the number of models stays the same.
// model_count must be at least 1, since it is the divisor.
std::size_t model_index_of(std::uint64_t draw_object, std::size_t model_count) {
    return static_cast<std::size_t>(draw_object_hash(draw_object) % model_count);
}

bool layouts_compatible(std::uint64_t lender, std::uint64_t part) {
    // Every bit of lender must be in part or among the free bits; extra bits in part do no harm.
    // Lender 0b0110 suits part 0b1110, but suits 0b0010 only if bit 2 is a free one.
    return (lender & ~part & ~k_layout_free_bits) == 0;
}

bool palette_usable(std::uint64_t drawable) {
    const std::uint64_t model = quarn::drawable_model(drawable);
    if (model == 0) {
        return false;
    }
    const std::optional<std::uint64_t> palette =
        quarn::read_u64_checked(model + o::model::k_palette);
    const std::optional<std::uint16_t> count =
        quarn::read_value_checked<std::uint16_t>(model + o::model::k_palette_count);
    return palette && quarn::is_plausible_pointer(*palette, 4) && count &&
           *count >= k_palette_count_min && *count <= k_palette_count_max;
}

std::uint32_t largest_part(std::span<const std::uint32_t> mask,
                           std::span<const std::array<std::uint32_t, 3>> counts,
                           std::uint64_t lod) {
    const std::size_t which = lod == quarn::k_lod_high ? 2 : 1;
    std::uint32_t best = mask.empty() ? 0 : mask.front();
    std::uint32_t best_count = 0;
    for (const std::uint32_t p : mask) {
        const std::uint32_t c = p < counts.size() ? counts[p][which] : 0;
        // The >= lets the later of two equal parts win, and when the counts are all zero or absent
        // it picks the last of the mask. Mask {1, 4, 6} with counts 300, 500, 500 gives 6.
        if (c >= best_count) {
            best = p;
            best_count = c;
        }
    }
    return best;
}

// 0 stands for a model that could not be read; npc_install_pass looks it up in its lists like any
// other hash.
std::uint64_t ped_model_hash(std::uint64_t ped) {
    const std::uint64_t info = quarn::read_u64_checked(ped + o::entity::k_model_info).value_or(0);
    if (info == 0) {
        return 0;
    }
    return quarn::read_u64_checked(info + o::upkeep::k_model_hash).value_or(0);
}

NpcCycle prepare_npc_cycle(Soldiers& s, const quarn::PedRef& player, quarn::Vec3 position) {
    NpcCycle cycle;
    cycle.player = player;
    cycle.player_position = position;
    if (auto near = quarn::peds_near(position, std::max(s.npc_radius, k_npc_radius_min))) {
        cycle.peds = std::move(*near);
    }
    // All three levels, though installs go only to two: a part is refused when its drawable serves
    // the player at any level.
    for (const std::uint64_t lod : {quarn::k_lod_high, quarn::k_lod_mid, quarn::k_lod_low}) {
        for (const std::uint64_t d : quarn::geometry_pointers(player, lod)) {
            if (d != 0) {
                cycle.player_drawables.push_back(d);
            }
        }
    }
    const float dx = position.x - o::upkeep::k_base_x;
    const float dy = position.y - o::upkeep::k_base_y;
    const float dz = position.z - o::upkeep::k_base_z;
    cycle.base_distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    cycle.family = soldier_family();
    if (s.player_install && install_intact(*s.player_install)) {
        for (const quarn::TextureSlots& t :
             quarn::geometry_texture_slots(player, s.player_install->used_parts)) {
            cycle.player_layouts.push_back(t.layout_mask);
        }
        if (s.tick_counter % k_layout_log_period == k_layout_log_phase) {
            quarn::rt::debug_log(
                "sembla: player textured layouts {}",
                quarn::rt::format_list(std::span<const std::uint64_t>(cycle.player_layouts)));
        }
    }
    return cycle;
}

bool npc_install_pass(Soldiers& s, const quarn::Ctx& ctx, const NpcCycle& cycle) {
    for (const quarn::PedRef& ped : cycle.peds) {
        if (ped.absent()) {
            break;
        }
        if (!ped_alive(ped)) {
            continue;
        }
        const std::uint64_t hash = ped_model_hash(ped.address);
        if (contains(s.excluded_models, hash)) {
            continue;
        }
        // The distance is the player's, not the ped's: with the player inside the radius any model
        // not excluded passes, from the edge outwards only the family.
        if (cycle.base_distance >= o::upkeep::k_base_radius && !contains(cycle.family, hash)) {
            continue;
        }
        const std::size_t model = model_index_of(quarn::ped_drawable(ped), s.models.size());
        for (const std::uint64_t lod : k_levels) {
            if (std::optional<NpcInstallTarget> target = level_target(s, cycle, ped, model, lod)) {
                target->model_hash = hash;
                npc_install_attempt(s, ctx, *target);
                // True means an attempt was made, not that it worked; either way the pass ends
                // here.
                return true;
            }
        }
    }
    return false;
}

void npc_install_attempt(Soldiers& s, const quarn::Ctx& ctx, const NpcInstallTarget& t) {
    NpcModelLevels& model = s.models[t.model];
    const std::optional<TextureSet> atlas =
        s.atlas_pixels ? std::optional(s.atlas_texture(*ctx.services)) : std::nullopt;
    const quarn::InstallTextureContext textures = services_texture_context(*ctx.services);
    // High starts with level 0, and so does a model with a single level. Middle starts at 1: of
    // three levels it may use 1 and 2 and never falls back to 0.
    const std::size_t first = t.lod == quarn::k_lod_high || model.levels.size() == 1 ? 0 : 1;
    for (std::size_t i = first; i < model.levels.size() && i < model.texture_sets.size(); ++i) {
        // A reference into the model, so a set made here is kept and used again by later installs.
        TextureSet& set = model.texture_sets[i];
        if (atlas) {
            set = *atlas;
        }
        if (set.empty()) {
            ++s.texture_name_counter;
            const NpcModel& level = model.levels[i];
            set =
                make_texture_set(*ctx.services, texture_name("quarn_npc_", s.texture_name_counter),
                                 level.texture ? &*level.texture : nullptr);
        }
        if (set.empty()) {
            continue;
        }
        quarn::MeshInstallRecord record;
        {
            // The braces keep the switches to this one call. Part 3 gives the mask 8; the shift
            // needs part numbers below 64, so k_npc_parts_max must not exceed 64.
            const InstallSwitches switches(1ull << t.part, t.lod);
            quarn::install_multi_part(record, textures, t.ped.entity, model.levels[i].mesh, "", {},
                                      install_set_of(set));
        }
        if (record.state == quarn::k_install_state_failed) {
            continue;
        }
        quarn::rt::debug_log(
            "sembla: npc {:#x} (model {:#x}, slot {:#x}) -> {} in comps {}", record.ped.address,
            t.model_hash, t.lod, model.name,
            quarn::rt::format_list(std::span<const std::uint32_t>(record.used_parts)));
        for (const std::uint32_t c : record.used_parts) {
            if (c >= t.parts.size()) {
                continue;
            }
            const std::uint64_t d = t.parts[c];
            s.installed_parts.push_back({d, t.model});
            s.part_infos.push_back({d, t.model, i});
            const bool recorded =
                std::any_of(s.palette_records.begin(), s.palette_records.end(),
                            [&](const PaletteRecord& p) { return p.drawable == d; });
            const auto& own = record.own_bone_indices;
            if (!recorded && !(own[0].empty() && own[1].empty())) {
                s.palette_records.push_back({own[0], d, own[1]});
            }
        }
        // Last, because the move gives away the record that the loop above reads.
        s.npc_installs.push_back({t.key, std::move(record)});
        s.cooldown = k_install_cooldown;
        return;
    }
    // Reached when no level could be both textured and installed. The stored key keeps
    // level_target from offering this same target on later passes.
    quarn::rt::log("sembla: npc model {:#x} slot {:#x}: install failed", t.model_hash, t.lod);
    s.failed_keys.push_back(t.key);
    s.cooldown = k_install_cooldown;
}

} // namespace sembla
