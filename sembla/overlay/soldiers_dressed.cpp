/*
 * Keeps NPCs that already wear installed parts dressed from one cycle to the next: their other
 * parts hidden, their palettes, textures and high-detail level refreshed. `keep_dressed_npcs`
 * builds one `Dressed` per ped and `keep_one` runs the steps on it, starting with the search for
 * the dressed level, since the later steps index the parts found there. The steps share the
 * `Soldiers` record, whose lists both remember old values for the restore and let later cycles
 * skip work already done. Texture entries and borrow lists gather over all peds, and `publish`
 * hands them to the per-draw tables once at the end. The caller has to empty
 * `cycle_texture_entries` before each run.
 */
#include "sembla/overlay/soldiers_dressed.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/vehicle_text.hpp"
#include "quarn/ui/textures.hpp"
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/upkeep_writes.hpp"

namespace sembla {

namespace {

namespace oc = quarn::offsets::component;
namespace od = quarn::offsets::drawable;
namespace ol = quarn::offsets::lod;
namespace om = quarn::offsets::model;
namespace ord = quarn::offsets::render_data;
namespace odl = quarn::offsets::part_draw_list;
namespace oa = quarn::offsets::part_assets;
namespace os = quarn::offsets::asset_store;

using AssetFn = void(QUARN_WINAPI*)(std::uint32_t store, std::uint32_t id, std::uint32_t mode);

// Debug lines and dumps at most: texture entries, part dumps, draw-list dumps.
constexpr std::uint32_t k_texture_entry_lines_max = 8;
constexpr std::uint32_t k_part_dumps_max = 3;
constexpr std::uint32_t k_draw_list_dumps_max = 6;
// Parts of a render data read, held assets kept, and draw-list parts searched for a drawable.
constexpr std::uint64_t k_parts_max = 64;
constexpr std::size_t k_held_assets_max = 64;
// Caps the diagnostic scan, which reads memory word by word: a count of 60 is searched as 48
// parts.
constexpr std::uint64_t k_draw_list_scan_parts = 48;
constexpr std::uint64_t k_block_words = odl::k_block_size / 8;
constexpr std::uint64_t k_entry_words = 12;
// The debug red texture: 4 x 4 pixels of opaque red (RGBA bytes).
constexpr std::uint32_t k_red_size = 4;
constexpr std::uint32_t k_red_colour = 0xFF0000FF;
constexpr const char* k_red_name = "quarn_dbg_red";

// A failed read and a stored zero look alike here. Code that has to tell them apart calls
// `read_u64_checked` itself, as `hold_hd_assets` does before it fills an empty word.
std::uint64_t word_or_zero(std::uint64_t address) {
    return quarn::read_u64_checked(address).value_or(0);
}

// Both halves have to match: a drawable installed for another model does not count as dressed for
// this NPC.
bool is_installed_pair(const Soldiers& s, std::uint64_t drawable, std::uint64_t model) {
    return std::any_of(
        s.installed_parts.begin(), s.installed_parts.end(),
        [&](const InstalledPart& p) { return p.drawable == drawable && p.model == model; });
}

bool has_patch(const Soldiers& s, std::uint64_t drawable) {
    return std::any_of(s.shader_index_patches.begin(), s.shader_index_patches.end(),
                       [&](const ShaderIndexPatch& p) { return p.drawable == drawable; });
}

// One dressed NPC as the pass works on it.
struct Dressed {
    // Borrowed from the caller's span, so a `Dressed` must not outlive the peds it was built from.
    const quarn::PedRef* ped = nullptr;
    std::uint64_t draw_object = 0;
    // Index into the replacement models, compared with the model stored in the installed pairs.
    std::uint64_t model = 0;
    // Also the byte offset of the level's drawable pointer within a part entry, which is how
    // `dump_part` uses it.
    std::uint64_t level = 0;
    std::vector<std::uint64_t> parts; // the drawables at `level`
    // Indices into `parts`, ascending; holds at least one once `find_dressed_level` has returned
    // true.
    std::vector<std::uint32_t> matched;
};

// The level the NPC is kept at: the first of 48 and 24 with dressed parts.
bool find_dressed_level(const Soldiers& s, Dressed& n) {
    for (const std::uint64_t level : {k_level_high, k_level_mid}) {
        n.parts = quarn::geometry_pointers(*n.ped, level);
        n.matched.clear();
        // The position in the list is the part number, so null entries are passed over and not
        // removed: parts {A, 0, C} with only C installed for this model give `matched` {2}.
        for (std::uint32_t p = 0; p < n.parts.size(); ++p) {
            if (n.parts[p] != 0 && is_installed_pair(s, n.parts[p], n.model)) {
                n.matched.push_back(p);
            }
        }
        if (!n.matched.empty()) {
            n.level = level;
            return true;
        }
    }
    return false;
}

void hide_again(Soldiers& s, const Dressed& n) {
    quarn::HiddenParts hidden = quarn::hide_components_except(n.draw_object, n.matched);
    // State 2 means the draw object had no render data, so there is nothing to record for the
    // restore.
    if (hidden.state == 2) {
        return;
    }
    const bool known =
        std::any_of(s.hidden_parts.begin(), s.hidden_parts.end(),
                    [&](const HiddenPartsEntry& e) { return e.draw_object == n.draw_object; });
    // One record per draw object, the first. The parts are hidden anew each cycle, but later
    // results are not stored over the state first saved.
    if (!known) {
        s.hidden_parts.push_back({n.draw_object, std::move(hidden)});
    }
}

// Diagnostic dump of the first dressed part's entries; changes nothing.
void dump_part(const Dressed& n) {
    // Needs a non-empty `matched`, which `keep_one` ensures by returning early when no dressed
    // level is found.
    const std::uint32_t p = n.matched.front();
    const std::vector<std::uint64_t> entries = quarn::geometry_records(*n.ped, p);
    if (entries.empty()) {
        return;
    }
    const std::uint64_t e = entries.front();
    std::vector<std::uint64_t> words;
    for (std::uint64_t w = 0; w < k_entry_words; ++w) {
        words.push_back(word_or_zero(e + 8 * w));
    }
    quarn::rt::log("sembla: slot {:#x} comp {} entry {:#x} qwords {}", n.level, p, e,
                   quarn::number_list(words, true));
    const std::uint64_t drawable = word_or_zero(e + n.level);
    const std::uint64_t lod = word_or_zero(drawable + od::k_lod0);
    const std::uint64_t models = word_or_zero(lod + ol::k_models);
    const auto model_count = quarn::read_value_checked<std::uint16_t>(lod + ol::k_model_count);
    quarn::rt::log("sembla:   +0x50 {:#x} -> {}", lod, model_count.value_or(0));
    // At most two models and two geometries of each are printed. An unreadable count is taken as
    // 0, which skips the loop.
    for (std::uint64_t m = 0; m < std::min<std::uint64_t>(model_count.value_or(0), 2); ++m) {
        const std::uint64_t model = word_or_zero(models + 8 * m);
        const std::uint64_t geometries = word_or_zero(model + om::k_geometries);
        const auto count = quarn::read_value_checked<std::uint16_t>(model + om::k_geometry_count);
        quarn::rt::log("sembla:     [{}] {:#x} -> {}", m, model, count.value_or(0));
        for (std::uint64_t g = 0; g < std::min<std::uint64_t>(count.value_or(0), 2); ++g) {
            quarn::rt::log("sembla:       [{}][{}] {:#x} -> {}", m, g,
                           word_or_zero(geometries + 8 * g), quarn::linked_buffer_of(drawable));
        }
    }
}

bool holds_copy(const Soldiers& s, std::uint64_t address) {
    return std::any_of(s.palette_copies.begin(), s.palette_copies.end(),
                       [&](const PaletteCopyRestore& c) { return c.address == address; });
}

// Writes the installed palette over the copies found for this draw object. The search is skipped
// while the drawable and the render data's palette words are unchanged since the last one; a
// changed word, or the periodic emptying of `palette_states`, brings it back.
void refresh_palette_copies(Soldiers& s, const Dressed& n) {
    std::vector<std::uint64_t> words;
    for (const std::uint64_t r : quarn::render_data_list(n.draw_object)) {
        if (const std::optional<std::uint64_t> w =
                quarn::read_u64_checked(r + ord::k_palette_maps)) {
            words.push_back(*w);
        }
    }
    const std::uint64_t state = palette_state_key(words);
    for (const std::uint32_t p : n.matched) {
        // Mixing the drawable into the state gives each part its own key, so a part that is newly
        // dressed is searched even if the palette words stayed the same.
        const std::uint64_t key = n.parts[p] ^ state;
        const PaletteState entry{n.draw_object, key};
        const auto record =
            std::find_if(s.palette_records.begin(), s.palette_records.end(),
                         [&](const PaletteRecord& r) { return r.drawable == n.parts[p]; });
        if (record == s.palette_records.end() ||
            std::find(s.palette_states.begin(), s.palette_states.end(), entry) !=
                s.palette_states.end()) {
            continue;
        }
        // Noted before the search, so an address that could not be read or written is not tried
        // again on every cycle, only after the state changes or the list is emptied.
        s.palette_states.push_back(entry);
        std::vector<std::int16_t> bones(record->old_palette.begin(), record->old_palette.end());
        const std::vector<std::uint16_t> written = record->new_palette;
        for (const std::uint64_t address : quarn::find_palette_maps(n.draw_object, bones)) {
            // An address already recorded is skipped: reading it again could save our own values
            // as the ones to restore. An empty palette leaves nothing to write.
            if (holds_copy(s, address) || written.empty()) {
                continue;
            }
            std::vector<std::uint16_t> saved(written.size());
            // The old values are read first and the write runs only if that read succeeded. The
            // record is added after both, so the restore list holds no copy that was left
            // unwritten.
            if (!quarn::read_bytes_checked(address, std::as_writable_bytes(std::span(saved))) ||
                !upkeep_write(address, std::as_bytes(std::span(written)))) {
                continue;
            }
            s.palette_copies.push_back({address, written.size(), std::move(saved), written});
        }
    }
}

// Keys of the drawn objects of drawable `d` (part `p`): draw-list items naming it, then its
// own group.
std::vector<std::uint64_t> drawn_keys(Soldiers& s, const Dressed& n, std::uint32_t p,
                                      std::uint64_t d, std::uint64_t own_group) {
    std::vector<std::uint64_t> keys;
    const auto add = [&](std::uint64_t k) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            keys.push_back(k);
        }
    };
    for (const std::uint64_t r : quarn::render_data_list(n.draw_object)) {
        const std::uint64_t w = word_or_zero(r + odl::k_list);
        if (w == 0) {
            continue;
        }
        if (s.draw_list_dumps < k_draw_list_dumps_max) {
            ++s.draw_list_dumps;
            if (quarn::rt::debug_enabled()) {
                const std::uint64_t count =
                    quarn::read_u32_checked(r + ord::k_component_count).value_or(0);
                std::vector<std::uint64_t> block;
                for (std::uint64_t i = 0; i < k_block_words; ++i) {
                    block.push_back(word_or_zero(w + odl::k_block_size * p + 8 * i));
                }
                std::vector<std::uint64_t> found;
                // The scan covers whole blocks from the start of the list, not just part `p`, so
                // the log can show the drawable under another part. A logged offset divided by the
                // block size gives the part number.
                const std::uint64_t scanned =
                    std::min(count, k_draw_list_scan_parts) * k_block_words;
                for (std::uint64_t i = 0; i < scanned; ++i) {
                    if (word_or_zero(w + 8 * i) == d) {
                        found.push_back(8 * i);
                    }
                }
                quarn::rt::log("sembla: draw list r={:#x} arr={:#x} cnt={} comp {} drawable {:#x}: "
                               "{} found at byte offsets {}",
                               r, w, count, p, d, quarn::number_list(block, true),
                               quarn::number_list(found, false));
            }
        }
        // Part `p` owns the block at `k_block_size * p`, and its items follow at steps of
        // `k_item_size`. The first word of an item has to name `d`, which leaves out items that
        // still refer to another drawable, and an item without a drawn object gives no key.
        for (std::uint32_t k = 0; k < odl::k_items; ++k) {
            const std::uint64_t item = w + odl::k_block_size * p + odl::k_item_size * k;
            const std::uint64_t drawn = word_or_zero(item + odl::k_item_drawn);
            if (word_or_zero(item) == d && drawn != 0) {
                add(drawn);
            }
        }
    }
    // Added last and without a condition, so the result holds at least one key even when no draw
    // list names the drawable.
    add(own_group);
    return keys;
}

void collect_texture_entries(Soldiers& s, quarn::ServicesCell& services, const Dressed& n) {
    for (const std::uint32_t p : n.matched) {
        const std::uint64_t d = n.parts[p];
        // A part without a record gets an empty set and is skipped, which is why `info` can be
        // used without a test in the log line below.
        const InstalledPartInfo* info = part_info_of(s.part_infos, d);
        const TextureSet set = info != nullptr ? texture_set_of(s, *info) : TextureSet{};
        if (set.empty()) {
            continue;
        }
        std::uint64_t diffuse = set_texture(set.diffuse).value_or(0);
        if (s.npc_debug_red) {
            // Red takes the place of the diffuse only when its texture exists; otherwise the part
            // keeps its own. A part whose set is empty was already skipped above, so it does not
            // turn red.
            if (const std::uint64_t red = debug_red_diffuse(s, services); red != 0) {
                diffuse = red;
            }
        }
        const std::optional<std::uint64_t> own_group =
            quarn::read_u64_checked(d + od::k_shader_group);
        // The diffuse is required, while normal and specular are optional and go in as 0 when
        // absent.
        if (diffuse == 0 || !own_group) {
            continue;
        }
        const auto optional_texture = [](const TextureSetEntry& e) {
            return e.state == TextureEntryState::Present ? set_texture(e.texture).value_or(0) : 0;
        };
        for (const std::uint64_t key : drawn_keys(s, n, p, d, *own_group)) {
            // The first entry for a key wins for the whole cycle: if two NPCs share a shader
            // group, the textures of the one that comes first in the ped list are used for both.
            if (std::any_of(s.cycle_texture_entries.begin(), s.cycle_texture_entries.end(),
                            [&](const TextureMapEntry& e) { return e.key == key; })) {
                continue;
            }
            const TextureMapEntry entry{key, 0, diffuse, optional_texture(set.normal),
                                        optional_texture(set.specular)};
            s.cycle_texture_entries.push_back(entry);
            // Applied at once, apart from the texture map, which `publish` fills from the whole
            // list after the last ped.
            apply_texture_entry(entry);
            if (s.texture_entry_lines < k_texture_entry_lines_max) {
                ++s.texture_entry_lines;
                if (quarn::rt::debug_enabled()) {
                    quarn::rt::log("sembla: group {:#x} (drawable {:#x}) -> character {} level {} "
                                   "textures",
                                   key, d, info->model, info->level);
                }
            }
        }
    }
}

// The drawable the asset store has loaded for `id`; 0 when it has none.
std::uint64_t loaded_drawable(std::uint32_t id) {
    const std::uint64_t base = quarn::game_image_base();
    if (base == 0) {
        return 0;
    }
    const std::uint32_t count = quarn::read_u32_checked(base + os::k_count).value_or(0);
    const std::uint32_t size = quarn::read_u32_checked(base + os::k_entry_size).value_or(0);
    const std::uint64_t bits = word_or_zero(base + os::k_loaded);
    const std::uint64_t entries = word_or_zero(base + os::k_entries);
    // The values come from game memory, so they are checked before any address is built from them:
    // the id against the count, the entry size against its allowed range, both pointers against 0.
    if (id >= count || size < os::k_entry_size_min || size > os::k_entry_size_max || bits == 0 ||
        entries == 0) {
        return 0;
    }
    // One bit per id, lowest bit first: id 19 is bit 3 of byte 2.
    const std::optional<std::uint8_t> byte = quarn::read_value_checked<std::uint8_t>(bits + id / 8);
    if (!byte || (*byte >> (id % 8) & 1) == 0) {
        return 0;
    }
    // The id is widened before the multiplication, so the offset does not wrap at 32 bits.
    const std::uint64_t object = word_or_zero(entries + std::uint64_t{id} * size);
    return object == 0 ? 0 : word_or_zero(object + os::k_loaded_drawable);
}

// Asks the game to keep the high-detail asset of each dressed part and, once it is loaded, fills
// the empty high-level words of the part's entries with its drawable and shader group. Only the
// first render data is consulted for the ids.
void hold_hd_assets(Soldiers& s, const Dressed& n) {
    const std::vector<std::uint64_t> data = quarn::render_data_list(n.draw_object);
    const std::uint64_t base = quarn::game_image_base();
    if (data.empty() || base == 0) {
        return;
    }
    const std::uint64_t r = data.front();
    const std::uint64_t count = std::min<std::uint64_t>(
        quarn::read_u32_checked(r + ord::k_component_count).value_or(0), k_parts_max);
    const std::optional<std::uint64_t> records = quarn::read_ptr_checked(r + oa::k_records);
    if (!records || !quarn::read_ptr_checked(r + ord::k_components)) {
        return;
    }
    const std::uint32_t store = quarn::read_u32_checked(base + os::k_store_id).value_or(0);
    for (const std::uint32_t p : n.matched) {
        if (p >= count) {
            continue;
        }
        const std::optional<std::uint32_t> word =
            quarn::read_u32_checked(*records + oa::k_record_size * p + oa::k_high_id);
        // An unreadable word becomes the full mask, the same value that marks a part without a
        // high-detail asset, so both cases are skipped by one test.
        const std::uint32_t id = word.value_or(oa::k_id_mask) & oa::k_id_mask;
        if (id == oa::k_id_mask) {
            continue;
        }
        // Each id is asked for once, and at the limit no more are added. Either way the code below
        // still runs, so an asset that is already loaded can be used.
        if (std::find(s.held_assets.begin(), s.held_assets.end(), id) == s.held_assets.end() &&
            s.held_assets.size() < k_held_assets_max) {
            quarn::game_function<AssetFn>(os::k_fn_keep)(store, id, os::k_mode);
            s.held_assets.push_back(id);
            if (quarn::rt::debug_enabled()) {
                quarn::rt::log("sembla: holding HD slot {:#x} (comp {}, loaded drawable {:#x})", id,
                               p, loaded_drawable(id));
            }
        }
        // The asset may not be loaded yet when it has just been asked for. The part is then
        // skipped, and a later cycle reaches this point again without a second request.
        const std::uint64_t h = loaded_drawable(id);
        const std::optional<std::uint64_t> group =
            h != 0 ? quarn::read_u64_checked(h + od::k_shader_group) : std::nullopt;
        if (!group) {
            continue;
        }
        for (const std::uint64_t e : quarn::geometry_records(*n.ped, p)) {
            // Recorded, so that the restore takes them back before the asset is let go.
            if (quarn::read_u64_checked(e + oc::k_drawable_high) ==
                    std::optional<std::uint64_t>(0) &&
                quarn::is_writable(e + oc::k_drawable_high, 16) &&
                write_offset_word(s.offset_word_restores, e, oc::k_drawable_high, h)) {
                write_offset_word(s.offset_word_restores, e, oc::k_shader_group, *group);
            }
        }
    }
}

void patch_high_level(Soldiers& s, const Dressed& n) {
    for (const std::uint32_t p : n.matched) {
        const std::uint64_t d = n.parts[p];
        const std::vector<std::uint64_t> entries = quarn::geometry_records(*n.ped, p);
        // One patch per drawable, even when several NPCs wear it; a second pass would record the
        // patched indices as the old ones. Housekeeping drops the record once the drawable is no
        // longer installed.
        if (has_patch(s, d) || entries.empty()) {
            continue;
        }
        // The shader is looked up in the group named by the part's entry, not in the drawable's
        // own group that `collect_texture_entries` reads.
        const std::uint64_t g = word_or_zero(entries.front() + oc::k_shader_group);
        const std::optional<std::uint32_t> shader = quarn::shader_with_param(g);
        if (!shader) {
            continue;
        }
        const std::vector<quarn::ShaderIndexWrite> writes =
            quarn::patch_shader_indices(d, static_cast<std::uint16_t>(*shader));
        // Recorded even when no index was written, so such a drawable is not examined again. A
        // group without a matching shader leaves no record and is looked at again next cycle.
        s.shader_index_patches.push_back({d, 0, saved_indices(writes)});
        if (quarn::rt::debug_enabled()) {
            std::vector<std::uint64_t> old;
            for (const quarn::ShaderIndexWrite& w : writes) {
                old.push_back(w.old_value);
            }
            quarn::rt::log("sembla: hd part {:#x} -> diffuse shader {} of {:#x} ({} geometries, "
                           "old {})",
                           d, *shader, g, writes.size(), quarn::number_list(old, false));
        }
    }
}

// Points the low and middle levels of each dressed part at its high-level drawable and group, so
// those levels name the installed mesh too. `keep_hd_hold` later judges the record by the high and
// middle words.
void hold_high_level(Soldiers& s, const Dressed& n) {
    for (const std::uint32_t p : n.matched) {
        for (const std::uint64_t e : quarn::geometry_records(*n.ped, p)) {
            // An entry already held is left alone; a second record would save the held words as
            // the ones to restore.
            if (std::any_of(s.hd_holds.begin(), s.hd_holds.end(),
                            [&](const HdHoldRecord& h) { return h.entry == e; })) {
                continue;
            }
            const std::uint64_t h = word_or_zero(e + oc::k_drawable_high);
            const std::uint64_t group = word_or_zero(e + oc::k_shader_group);
            // The four words are written together or not at all.
            if (h == 0 || group == 0 || !quarn::is_writable(e, oc::k_shader_group_mid + 8)) {
                continue;
            }
            // Built before the four writes, because it reads the words they replace.
            const HdHoldRecord hold{e,
                                    h,
                                    word_or_zero(e + oc::k_drawable_low),
                                    word_or_zero(e + oc::k_shader_group_low),
                                    word_or_zero(e + oc::k_drawable_mid),
                                    word_or_zero(e + oc::k_shader_group_mid),
                                    group};
            upkeep_write_u64(e + oc::k_drawable_low, h);
            upkeep_write_u64(e + oc::k_shader_group_low, group);
            upkeep_write_u64(e + oc::k_drawable_mid, h);
            upkeep_write_u64(e + oc::k_shader_group_mid, group);
            s.hd_holds.push_back(hold);
        }
    }
}

// Runs the steps for one NPC. Without a dressed level it changes nothing, so peds that wear no
// installed part pass through here at the cost of the search.
void keep_one(Soldiers& s, quarn::ServicesCell& services, const UpkeepPlayer& player, Dressed& n,
              BorrowLists& lists) {
    if (!find_dressed_level(s, n)) {
        return;
    }
    hide_again(s, n);
    if (quarn::rt::debug_enabled() && s.part_dumps < k_part_dumps_max) {
        ++s.part_dumps;
        dump_part(n);
    }
    if (s.npc_borrow_mid) {
        for (const std::uint32_t p : n.matched) {
            borrow_installed_part(s, services, player, *n.ped, n.draw_object, p, n.level,
                                  n.parts[p], lists);
        }
    }
    refresh_palette_copies(s, n);
    collect_texture_entries(s, services, n);
    if (s.npc_hold_hd) {
        hold_hd_assets(s, n);
    }
    // `parts` holds the drawables of the level that was found, so these two steps run only when
    // they are the high-level ones.
    if (n.level == k_level_high) {
        patch_high_level(s, n);
        if (s.npc_hold_hd) {
            hold_high_level(s, n);
        }
    }
}

std::string ring_text() {
    const PerDrawCounters& c = per_draw_tables().counters;
    std::string out = "[";
    // Relaxed loads are enough for a diagnostic line, but the object and value of one slot are
    // read separately and may come from different draws.
    for (std::size_t i = 0; i < k_draw_ring_size; ++i) {
        out += quarn::rt::format("{}({:#x}, {:#x})", i == 0 ? "" : ", ",
                                 c.ring[i].object.load(std::memory_order_relaxed),
                                 c.ring[i].value.load(std::memory_order_relaxed));
    }
    return out + "]";
}

std::string wanted_text(std::span<const TextureMapEntry> entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < std::min<std::size_t>(entries.size(), 4); ++i) {
        out += quarn::rt::format("{}({:#x}, {:#x})", i == 0 ? "" : ", ", entries[i].key,
                                 entries[i].reserved);
    }
    return out + "]";
}

void publish(Soldiers& s, const UpkeepPlayer& player, const BorrowLists& lists) {
    // Passed on even when the list is empty, so a cycle without dressed NPCs is reported to the
    // table as well.
    fill_texture_map(s.cycle_texture_entries);
    if (s.player_install && install_intact(*s.player_install)) {
        const std::vector<std::uint32_t>& used = s.player_install->used_parts;
        // The recorded lender part comes first, then the first used part of the player's install,
        // then 0.
        const std::uint64_t part =
            s.lender_part ? *s.lender_part : (used.empty() ? 0 : used.front());
        // The lender is set after its lists are filled, and below it is cleared before they are
        // emptied, so it is not switched on ahead of its redirects or left on after them.
        fill_group_redirects(lists.redirects);
        fill_substitution_pairs(lists.substitutions);
        set_lender(player.draw_object, part);
    } else {
        set_lender(0, 0);
        fill_group_redirects({});
        fill_substitution_pairs({});
    }
    // Runs only on cycle ticks, which are multiples of 20, so the remainder has to be one too: the
    // line appears at ticks 20, 420 and 820, if the cycle is not resting then.
    if (!quarn::rt::debug_enabled() || s.tick_counter % 400 != 20) {
        return;
    }
    // The labels stand as the line has always had them: draw, setup, then lookup counters.
    const PerDrawCounters& c = per_draw_tables().counters;
    const auto n = [](const std::atomic<std::uint64_t>& v) {
        return v.load(std::memory_order_relaxed);
    };
    const std::string lender =
        s.lender_part ? quarn::rt::format("{}", *s.lender_part) : std::string("none");
    quarn::rt::log("sembla: per-draw hook calls={} hits={} mat_calls={} mat_hits={} sg_calls={} "
                   "sg_hits={} sg_n={} lender_comp={} targets={} last={} want={}",
                   n(c.draw_calls), n(c.draw_hits), n(c.setup_calls), n(c.setup_hits),
                   n(c.lookup_calls), n(c.lookup_hits), lists.substitutions.size(), lender,
                   lists.redirects.size(), ring_text(), wanted_text(s.cycle_texture_entries));
}

} // namespace

// Rotating before each xor makes the order count: {1, 2} gives 1, then 128 ^ 2 = 130, while {2, 1}
// ends at 257 before the last rotation. No words give 0, which leaves the drawable alone as the
// key in `refresh_palette_copies`.
std::uint64_t palette_state_key(std::span<const std::uint64_t> words) {
    std::uint64_t state = 0;
    for (const std::uint64_t w : words) {
        state = std::rotl(state, 7) ^ w;
    }
    return std::rotl(state, 17);
}

std::uint64_t debug_red_diffuse(Soldiers& s, quarn::ServicesCell& services) {
    if (!s.debug_red_texture) {
        std::array<std::uint8_t, k_red_size * k_red_size * 4> pixels{};
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            for (std::size_t b = 0; b < 4; ++b) {
                // Takes the colour from its lowest byte up: 0xFF0000FF gives FF, 00, 00, FF, that
                // is red, green, blue and alpha.
                pixels[i + b] = static_cast<std::uint8_t>(k_red_colour >> (8 * b));
            }
        }
        quarn::Result<quarn::TextureDict> made =
            quarn::create_texture_dict(services, k_red_name, k_red_size, k_red_size, pixels);
        // A failure is not remembered, so the next call tries again; the caller gets 0 and keeps
        // the part's own diffuse.
        if (!made) {
            return 0;
        }
        s.debug_red_texture = *made;
    }
    return set_texture(*s.debug_red_texture).value_or(0);
}

void keep_dressed_npcs(Soldiers& s, quarn::ServicesCell& services, const UpkeepPlayer& player,
                       std::span<const quarn::PedRef> peds) {
    // One set of lists for all peds, because `publish` hands over the whole cycle at once.
    BorrowLists lists;
    for (const quarn::PedRef& ped : peds) {
        Dressed n;
        n.ped = &ped;
        n.draw_object = quarn::ped_drawable(ped);
        if (n.draw_object == 0) {
            continue;
        }
        n.model = s.models.empty() ? 0 : model_index_of(n.draw_object, s.models.size());
        keep_one(s, services, player, n, lists);
    }
    // Called even when no ped was dressed, so the tables follow the player's install, and the
    // lender is withdrawn once that install is gone.
    publish(s, player, lists);
}

} // namespace sembla
