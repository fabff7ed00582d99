/*
 * Lets NPC parts that wear an install be drawn with a shader group of the player's own installed
 * parts. `borrow_installed_part` finds or chooses the lender, binds the model's textures to its
 * group, points the part's shader indices, slots and entries at it, and adds to the lists for the
 * draw tables. Lenders stay in `Soldiers` and are reused by later calls. `lender_check` undoes the
 * whole arrangement once a lent group is no longer among the player's groups, so it relies on each
 * changed game word having been recorded when it was written.
 */
#include "sembla/overlay/soldiers_lenders.hpp"

#include <algorithm>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/upkeep_writes.hpp"

namespace sembla {

namespace {

namespace oc = quarn::offsets::component;
namespace od = quarn::offsets::drawable;
namespace ord = quarn::offsets::render_data;
namespace ops = quarn::offsets::part_slots;

// Part entries of one render data the player's groups are read from at most.
constexpr std::uint64_t k_player_parts_max = 64;

// An unreadable address and a stored 0 look the same here, so this suits reads where both mean
// that nothing is there. Code about to write a word uses the checked read instead, to skip memory
// it can't read.
std::uint64_t word_or_zero(std::uint64_t address) {
    return quarn::read_u64_checked(address).value_or(0);
}

// The shader group beside level `level`'s drawable in a part entry.
std::uint64_t group_offset_of(std::uint64_t level) {
    return level == k_level_high ? oc::k_shader_group : oc::k_shader_group_mid;
}

bool is_installed_drawable(const Soldiers& s, std::uint64_t drawable) {
    return std::any_of(s.installed_parts.begin(), s.installed_parts.end(),
                       [&](const InstalledPart& p) { return p.drawable == drawable; });
}

// One patch per drawable: the same one comes up again in later cycles, and the first patch holds
// the indices to put back.
bool has_patch(const Soldiers& s, std::uint64_t drawable) {
    return std::any_of(s.shader_index_patches.begin(), s.shader_index_patches.end(),
                       [&](const ShaderIndexPatch& p) { return p.drawable == drawable; });
}

std::string candidates_text(std::span<const LenderCandidate> candidates) {
    std::string out = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const LenderCandidate& c = candidates[i];
        out += quarn::rt::format("{}(comp {}, group {:#x}, shader {}, layout {:#x}, score {})",
                                 i == 0 ? "" : ", ", c.player_part, c.shader_group,
                                 c.diffuse_shader, c.layout_mask, c.score);
    }
    return out + "]";
}

// The NPC part's own group at the highest level: its first entry's +56 word as the game had it
// (the value before the upkeep's own write), else its drawable's group.
std::uint64_t own_high_group(const Soldiers& s, const quarn::PedRef& ped, std::uint32_t part,
                             std::uint64_t drawable) {
    // The game word may already hold a lender's group. Taken at face value it would look like an
    // own diffuse shader, and the part would drop out of the borrowing at the next cycle. With a
    // saved word of 0 and a lender written over it, this starts from 0 and goes on to the
    // drawable's group.
    std::uint64_t group = 0;
    const std::vector<std::uint64_t> entries = quarn::geometry_records(ped, part);
    if (!entries.empty()) {
        const OffsetWordRestore* own =
            find_offset_word(s.offset_word_restores, entries.front(), oc::k_shader_group);
        group = own != nullptr ? own->saved : word_or_zero(entries.front() + oc::k_shader_group);
    }
    return group != 0 ? group : word_or_zero(drawable + od::k_shader_group);
}

struct Chosen {
    std::uint64_t group = 0;
    std::uint16_t shader = 0;
    std::uint64_t mask = 0;
};

// A new lender from the player's installed parts: the candidates of the used parts, else the
// player's textured slots.
std::optional<Chosen> choose_lender(Soldiers& s, const quarn::PedRef& player,
                                    std::uint64_t layout) {
    const quarn::MeshInstallRecord& install = *s.player_install;
    const std::vector<std::uint64_t> high = quarn::geometry_pointers(player, k_level_high);
    const std::vector<std::array<std::uint32_t, 3>> counts = quarn::geometry_counts(player);
    std::vector<LenderCandidate> candidates;
    for (const std::uint32_t c : install.used_parts) {
        const std::uint64_t pd = c < high.size() ? high[c] : 0;
        // The value read is not used; the read only proves that the drawable's memory can be read
        // before more of it is followed.
        if (pd == 0 || !quarn::read_u64_checked(pd + od::k_shader_group)) {
            continue;
        }
        const std::uint64_t pl = quarn::linked_buffer_of(pd);
        if (!layouts_compatible(pl, layout)) {
            continue;
        }
        const std::vector<std::uint64_t> entries = quarn::geometry_records(player, c);
        // The entry's own group word comes before the drawable's group; the latter serves when
        // there is no entry or its word is 0 or unreadable.
        std::uint64_t group =
            entries.empty() ? 0 : word_or_zero(entries.front() + oc::k_shader_group);
        if (group == 0) {
            group = word_or_zero(pd + od::k_shader_group);
        }
        if (const std::optional<std::uint32_t> shader = quarn::shader_with_param(group)) {
            // The score is the third of the part's counts, or 0 when the player has no counts for
            // it, which puts the part behind those with a higher one but keeps it in the running.
            candidates.push_back({group, pl, c, static_cast<std::uint16_t>(*shader),
                                  c < counts.size() ? counts[c][2] : 0});
        }
    }
    if (const std::optional<LenderCandidate> pick = pick_lender_candidate(candidates, layout)) {
        // Only a candidate sets `lender_part`; the texture slot route below leaves it alone, and
        // `point_slots_at_lender` does nothing while it is empty.
        s.lender_part = pick->player_part;
        if (quarn::rt::debug_enabled()) {
            quarn::rt::log("sembla: player host lender candidates={} -> picked comp {}",
                           candidates_text(candidates), pick->player_part);
        }
        return Chosen{pick->shader_group, pick->diffuse_shader, pick->layout_mask};
    }
    const std::vector<quarn::TextureSlots> slots =
        quarn::geometry_texture_slots(player, install.used_parts);
    // Reached when no used part was a candidate. Groups already lent are passed along so that this
    // route does not give out the same one twice.
    if (const std::optional<quarn::TextureSlots> slot =
            pick_texture_slot(slots, layout, s.lenders)) {
        return Chosen{slot->shader_group, static_cast<std::uint16_t>(slot->shader_index),
                      slot->layout_mask};
    }
    if (quarn::rt::debug_enabled() && s.tick_counter % 400 == 20) {
        quarn::rt::log("sembla: no player DiffuseTex part matches layout {:#x}", layout);
    }
    return std::nullopt;
}

// The NPC's per-part slots of `part` take the word of the lender part's slot.
void point_slots_at_lender(Soldiers& s, std::uint64_t player_draw_object,
                           std::uint64_t npc_draw_object, std::uint32_t part) {
    const std::vector<std::uint64_t> player_data = quarn::render_data_list(player_draw_object);
    if (!s.lender_part || player_data.empty()) {
        return;
    }
    const std::optional<std::uint64_t> table =
        quarn::read_ptr_checked(player_data.front() + ops::k_table);
    // For lender part 3 this is the word three slot sizes into the table. If it can't be read, no
    // NPC slot is touched.
    const std::optional<std::uint64_t> x =
        table ? quarn::read_u64_checked(*table + ops::k_slot_size * *s.lender_part) : std::nullopt;
    if (!x) {
        return;
    }
    for (const std::uint64_t r : quarn::render_data_list(npc_draw_object)) {
        const std::optional<std::uint64_t> slots = quarn::read_ptr_checked(r + ops::k_table);
        const std::uint64_t at = slots ? *slots + ops::k_slot_size * part : 0;
        const std::optional<std::uint64_t> now = slots ? quarn::read_u64_checked(at) : std::nullopt;
        // Equal words are passed over, so a repeated cycle neither writes nor records again.
        if (now && *now != *x) {
            write_word(s.word_restores, at, *x);
        }
    }
}

// The NPC part's entries draw level `level` with the lender's group; at the middle level the
// lowest level's group too, where that level holds nothing, this part or another dressed part.
void point_entries_at_lender(Soldiers& s, const quarn::PedRef& ped, std::uint32_t part,
                             std::uint64_t level, std::uint64_t drawable, std::uint64_t lender) {
    for (const std::uint64_t e : quarn::geometry_records(ped, part)) {
        const std::uint64_t o = group_offset_of(level);
        const std::optional<std::uint64_t> now = quarn::read_u64_checked(e + o);
        if (now && *now != lender) {
            write_offset_word(s.offset_word_restores, e, o, lender);
        }
        if (level != k_level_mid) {
            continue;
        }
        // The low level takes the lender's group only if its drawable is absent, this part or
        // another install; a different drawable there keeps the group it came with.
        const std::optional<std::uint64_t> low = quarn::read_u64_checked(e + oc::k_drawable_low);
        if (!low || !(*low == 0 || *low == drawable || is_installed_drawable(s, *low))) {
            continue;
        }
        const std::optional<std::uint64_t> low_group =
            quarn::read_u64_checked(e + oc::k_shader_group_low);
        if (low_group && *low_group != lender) {
            write_offset_word(s.offset_word_restores, e, oc::k_shader_group_low, lender);
        }
    }
}

} // namespace

// Layout comes before score: an exact mask wins, then a near one, and the score only decides
// within a step or when neither matches. With scores 50 (near) and 30 (exact) the 30 is picked.
// The last resort does not test compatibility, so the list must hold compatible candidates only,
// as `choose_lender` ensures.
std::optional<LenderCandidate> pick_lender_candidate(std::vector<LenderCandidate>& candidates,
                                                     std::uint64_t layout) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    // This sorts the caller's own vector, so the log line in `choose_lender` lists the candidates
    // by falling score.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const LenderCandidate& a, const LenderCandidate& b) { return a.score > b.score; });
    for (const LenderCandidate& c : candidates) {
        if (c.layout_mask == layout) {
            return c;
        }
    }
    for (const LenderCandidate& c : candidates) {
        if (layout_near(c.layout_mask, layout)) {
            return c;
        }
    }
    return candidates.front();
}

std::optional<quarn::TextureSlots> pick_texture_slot(std::span<const quarn::TextureSlots> slots,
                                                     std::uint64_t layout,
                                                     std::span<const LenderGroup> lenders) {
    // Groups that some lender already uses are left out first, so that binding new textures does
    // not reach parts drawn with another model's set.
    std::vector<quarn::TextureSlots> free;
    for (const quarn::TextureSlots& slot : slots) {
        const bool taken = std::any_of(lenders.begin(), lenders.end(), [&](const LenderGroup& g) {
            return g.shader_group == slot.shader_group;
        });
        if (!taken) {
            free.push_back(slot);
        }
    }
    const auto first = [&](auto&& test) -> std::optional<quarn::TextureSlots> {
        const auto it = std::find_if(free.begin(), free.end(), test);
        return it == free.end() ? std::nullopt : std::optional(*it);
    };
    // Three passes over the same list, from strict to loose: a near match late in the list beats a
    // merely compatible one at its front. No compatible slot gives nothing.
    if (auto exact = first([&](const quarn::TextureSlots& t) { return t.layout_mask == layout; })) {
        return exact;
    }
    if (auto near = first(
            [&](const quarn::TextureSlots& t) { return layout_near(t.layout_mask, layout); })) {
        return near;
    }
    return first(
        [&](const quarn::TextureSlots& t) { return layouts_compatible(t.layout_mask, layout); });
}

TextureKey texture_key(const InstalledPartInfo& info, bool atlas) {
    // With the atlas every part gets the same key, so parts of different models can share one
    // lender as long as their layouts are compatible.
    return atlas ? TextureKey{k_atlas_model_key, k_atlas_level_key}
                 : TextureKey{info.model, info.level};
}

const InstalledPartInfo* part_info_of(std::span<const InstalledPartInfo> infos,
                                      std::uint64_t drawable) {
    // Searched from the back, so the newest record wins if a drawable address appears twice. The
    // pointer leads into the caller's storage and holds only until that changes.
    for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
        if (it->drawable == drawable) {
            return &*it;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> set_texture(const quarn::TextureDict& dictionary) {
    return quarn::dictionary_texture(dictionary.slot);
}

// The result tells whether the diffuse was bound. It is false, with the group left as it was, when
// the set is empty or its diffuse has no texture yet; the caller stores it and tries again at a
// later call.
bool bind_borrowed_group_textures(std::uint64_t model_key, std::uint64_t level_key,
                                  std::uint64_t group, std::uint16_t diffuse_shader,
                                  const TextureSet& set,
                                  std::vector<quarn::TextureOverride>& overrides) {
    if (set.empty()) {
        return false;
    }
    const std::optional<std::uint64_t> diffuse = set_texture(set.diffuse);
    if (!diffuse) {
        return false;
    }
    const auto optional_entry = [](const TextureSetEntry& e) {
        // Normal and specular are optional: one that is missing, or present without a texture to
        // find, is bound as absent and does not hold back the diffuse.
        const std::optional<std::uint64_t> t =
            e.state == TextureEntryState::Present ? set_texture(e.texture) : std::nullopt;
        return t ? quarn::TextureSetEntry{quarn::TextureState::Present, *t}
                 : quarn::TextureSetEntry{quarn::TextureState::Absent, 0};
    };
    const quarn::TextureSetEntry entries[3] = {{quarn::TextureState::Present, *diffuse},
                                               optional_entry(set.normal),
                                               optional_entry(set.specular)};
    quarn::bind_shader_group_textures(group, entries, overrides);
    if (quarn::rt::debug_enabled()) {
        quarn::rt::log("sembla: borrowed group {:#x} (shader {}) -> character {} level {}: {}",
                       group, diffuse_shader, model_key, level_key,
                       quarn::describe_shader_group(group));
    }
    return true;
}

// Gathers the entry's group word as well as the high drawable's group, as `choose_lender` can take
// either. A list short of one would make `lender_check` drop lenders still in use. Duplicates may
// occur and do no harm in a membership test.
std::vector<std::uint64_t> player_shader_groups(std::uint64_t draw_object) {
    std::vector<std::uint64_t> groups;
    for (const std::uint64_t r : quarn::render_data_list(draw_object)) {
        // An unreadable count becomes 0 and the render data is skipped; a count of 200 is cut to
        // 64, and only those 64 entries have to be readable.
        const std::uint64_t count = std::min<std::uint64_t>(
            quarn::read_u32_checked(r + ord::k_component_count).value_or(0), k_player_parts_max);
        const std::optional<std::uint64_t> table = quarn::read_ptr_checked(r + ord::k_components);
        if (count == 0 || !table || !quarn::is_readable(*table, count * ord::k_component_size)) {
            continue;
        }
        for (std::uint64_t p = 0; p < count; ++p) {
            const std::uint64_t e = *table + p * ord::k_component_size;
            if (const std::uint64_t g = word_or_zero(e + oc::k_shader_group); g != 0) {
                groups.push_back(g);
            }
            const std::uint64_t high = word_or_zero(e + oc::k_drawable_high);
            if (const std::optional<std::uint64_t> g =
                    high != 0 ? quarn::read_u64_checked(high + od::k_shader_group) : std::nullopt) {
                groups.push_back(*g);
            }
        }
    }
    return groups;
}

bool lender_groups_present(std::span<const LenderGroup> lenders,
                           std::span<const std::uint64_t> groups) {
    // True for an empty lender list, so `lender_check` leaves everything alone while nothing is
    // lent. One missing group is enough for false.
    return std::all_of(lenders.begin(), lenders.end(), [&](const LenderGroup& l) {
        return std::find(groups.begin(), groups.end(), l.shader_group) != groups.end();
    });
}

// A draw object of 0 gives no groups, so whatever is lent counts as gone. All lenders are dropped
// together, even if only one group is missing.
void lender_check(Soldiers& s, std::uint64_t player_draw_object) {
    const std::vector<std::uint64_t> groups = player_draw_object != 0
                                                  ? player_shader_groups(player_draw_object)
                                                  : std::vector<std::uint64_t>{};
    if (lender_groups_present(s.lenders, groups)) {
        return;
    }
    quarn::rt::write_log_line(
        "sembla: lender shader group gone (player parts streamed out): dropping borrowed groups");
    // The render path stops substituting before any group word goes back.
    fill_substitution_pairs({});
    set_lender(0, 0);
    fill_group_redirects({});
    undo_offset_words(s.offset_word_restores);
    undo_words(s.word_restores);
    // A patch is undone only while its drawable is still listed as installed; for others the
    // record is dropped without touching memory that may have gone.
    for (const ShaderIndexPatch& patch : s.shader_index_patches) {
        if (is_installed_drawable(s, patch.drawable)) {
            undo_shader_index_patch(patch);
        }
    }
    // Emptying the list matters as much as the undo: a patch left here would make `has_patch` skip
    // the drawable at the next borrowing, with its old indices in place.
    s.shader_index_patches.clear();
    s.lenders.clear();
    s.lender_overrides.clear();
    s.lender_part.reset();
}

// A model or level out of range gives an empty set, which `bind_borrowed_group_textures` turns
// down, so the lender stays unbound.
TextureSet texture_set_of(const Soldiers& s, const InstalledPartInfo& info) {
    if (info.model >= s.models.size() || info.level >= s.models[info.model].texture_sets.size()) {
        return {};
    }
    return s.models[info.model].texture_sets[info.level];
}

std::vector<SavedIndex> saved_indices(std::span<const quarn::ShaderIndexWrite> writes) {
    std::vector<SavedIndex> out;
    out.reserve(writes.size());
    for (const quarn::ShaderIndexWrite& w : writes) {
        out.push_back({w.address, w.old_value, w.written});
    }
    return out;
}

void lender_check(Soldiers& s) {
    // A missing address, an unreadable word and a missing ped all end as draw object 0, which
    // drops whatever is lent.
    const std::uint64_t global = quarn::game_address(quarn::offsets::player::k_ped);
    const std::uint64_t ped = global != 0 ? word_or_zero(global) : 0;
    lender_check(s, ped != 0 ? quarn::ped_drawable(ped) : 0);
}

void borrow_installed_part(Soldiers& s, quarn::ServicesCell& services, const UpkeepPlayer& player,
                           const quarn::PedRef& ped, std::uint64_t draw_object, std::uint32_t part,
                           std::uint64_t level, std::uint64_t drawable, BorrowLists& lists) {
    const std::uint64_t player_draw_object = player.draw_object;
    const bool debug = quarn::rt::debug_enabled();
    if (level == k_level_high) {
        // A high part whose own group has a diffuse shader needs no lender. The middle level has
        // no such way out and goes on to borrow.
        const std::uint64_t own = own_high_group(s, ped, part, drawable);
        if (own != 0 && quarn::shader_with_param(own)) {
            return;
        }
    }
    const InstalledPartInfo* info = part_info_of(s.part_infos, drawable);
    if (info == nullptr) {
        if (debug && s.tick_counter % 200 == 0) {
            quarn::rt::log("sembla: part {:#x}: no host info ({} entries)", drawable,
                           s.part_infos.size());
        }
        return;
    }
    const std::uint64_t layout = quarn::linked_buffer_of(drawable);
    if (layout == 0) {
        return;
    }
    const bool atlas = s.atlas_pixels.has_value();
    const TextureKey key = texture_key(*info, atlas);
    const TextureSet set = atlas ? s.atlas_texture(services) : texture_set_of(s, *info);
    LenderGroup* lender = nullptr;
    // One model and level can hold several lenders for layouts that don't go together; the first
    // compatible one is reused even if the player's install is no longer intact.
    for (LenderGroup& g : s.lenders) {
        if (g.model_key == key.model_key && g.level_key == key.level_key &&
            layouts_compatible(g.layout_mask, layout)) {
            lender = &g;
            break;
        }
    }
    // The lender was kept although its textures could not be bound, so each call tries again until
    // it works.
    if (lender != nullptr && !lender->bound) {
        lender->bound =
            bind_borrowed_group_textures(key.model_key, key.level_key, lender->shader_group,
                                         lender->diffuse_shader, set, s.lender_overrides);
    }
    // `player_install` has to be tested before the call, as `choose_lender` reads it unchecked.
    if (lender == nullptr && s.player_install && install_intact(*s.player_install)) {
        if (const std::optional<Chosen> chosen = choose_lender(s, player.ped, layout)) {
            const bool bound =
                bind_borrowed_group_textures(key.model_key, key.level_key, chosen->group,
                                             chosen->shader, set, s.lender_overrides);
            s.lenders.push_back(
                {key.model_key, key.level_key, chosen->group, chosen->shader, bound, chosen->mask});
            // Taken after the push, since growing the vector may move its elements; `lender` must
            // not be used after another push.
            lender = &s.lenders.back();
            if (debug) {
                quarn::rt::log("sembla: RGB lender = player DiffuseTex group {:#x} shader {} "
                               "(layout {:#x}, bound={})",
                               chosen->group, chosen->shader, chosen->mask, bound);
            }
        }
    }
    if (lender == nullptr) {
        if (debug && s.tick_counter % 200 == 0) {
            quarn::rt::log("sembla: part {:#x} (slot {:#x} mask {:#x}, character {} level {}): no "
                           "borrowed group yet ({} held)",
                           drawable, level, layout, key.model_key, key.level_key, s.lenders.size());
        }
        return;
    }
    const std::uint64_t group = lender->shader_group;
    const std::uint16_t shader = lender->diffuse_shader;
    // The indices count shaders within a group, so they change to the lender's shader before the
    // entries change group below. The patch is recorded even when no index was written, so the
    // drawable is not tried again until the list is cleared.
    if (!has_patch(s, drawable)) {
        const std::vector<quarn::ShaderIndexWrite> writes =
            quarn::patch_shader_indices(drawable, shader);
        s.shader_index_patches.push_back({drawable, 0, saved_indices(writes)});
        if (debug) {
            quarn::rt::log("sembla: {} part {:#x} (mask {:#x}, character {}) -> borrowed {:#x} "
                           "shader {} (lender {:#x}, {} geometries)",
                           level == k_level_high ? "hd" : "mid", drawable, layout, key.model_key,
                           group, shader, player_draw_object, writes.size());
        }
    }
    const GroupRedirect redirect{draw_object, part};
    if (std::none_of(lists.redirects.begin(), lists.redirects.end(), [&](const GroupRedirect& r) {
            return r.draw_object == redirect.draw_object && r.part == redirect.part;
        })) {
        lists.redirects.push_back(redirect);
    }
    // The pair is keyed by drawable alone, so if two NPCs wear the same one, the group added first
    // stays.
    if (std::none_of(lists.substitutions.begin(), lists.substitutions.end(),
                     [&](const SubstitutionPair& p) { return p.key == drawable; })) {
        lists.substitutions.push_back({drawable, group});
    }
    point_slots_at_lender(s, player_draw_object, draw_object, part);
    point_entries_at_lender(s, ped, part, level, drawable, group);
}

} // namespace sembla
