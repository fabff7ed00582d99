// The multi-part install's writes in place: the part buffers, the hiding, pinning and emptying
// of other parts, and the own palette. Each write is made only after its range tested writable,
// and each is recorded with what it replaced and what it wrote.
#include <algorithm>
#include <cstring>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/guarded_writes.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/multi_part_stages.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// The part of the layout's capacity word that write_part carries over unchanged beneath the new
// vertex count.
constexpr std::uint32_t k_capacity_low_bits = 0x3FF;
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
constexpr std::uint64_t k_entry_size = o::render_data::k_component_size;
// The detail-level words a pin saves and writes lie in the entry's first 40 bytes.
constexpr std::uint64_t k_pinned_words_end = o::component::k_shader_group_mid + 8;
constexpr std::uint64_t k_palette_maps_at = o::render_data::k_palette_maps;
// In bytes: at most 512 pointers are looked at per table.
constexpr std::uint64_t k_palette_map_scan = 4096;
constexpr std::size_t k_palette_map_compared = 8;
// This and the geometry limit bound loops whose counts are read from game memory.
constexpr std::size_t k_kill_models_max = 8;
constexpr std::size_t k_kill_geometries_max = 16;
constexpr std::uint64_t k_kill_levels[3] = {
    o::component::k_drawable_high, o::component::k_drawable_mid, o::component::k_drawable_low};

// Folds a failed read and an implausible pointer into 0, so callers can follow a chain of pointers
// and test a single value at each step.
std::uint64_t ptr_or_zero(std::uint64_t address) {
    const std::optional<std::uint64_t> p = read_ptr_checked(address);
    return p && is_plausible_pointer(*p, 4) ? *p : 0;
}

// The size is set first because the read fills exactly the span it is given.
bool copy_out(std::uint64_t address, std::vector<std::uint8_t>& out, std::size_t length) {
    out.resize(length);
    return read_bytes_checked(address, std::as_writable_bytes(std::span(out)));
}

bool in_list(std::span<const std::uint32_t> list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every range a part write touches reads and takes writes over its whole length.
bool part_writable(const HostPart& h, const BufferCapacity& c, const BuiltPart& b) {
    const std::uint64_t vd = h.geometry.vertex_data;
    return is_plausible_pointer(vd, 4) && is_plausible_pointer(c.meshlet_data, 4) &&
           c.vertex_bytes != 0 && c.meshlet_bytes != 0 &&
           b.vertices.bytes.size() <= c.vertex_bytes &&
           4ull * b.meshlet_words.size() <= c.meshlet_bytes && read_write(vd, c.vertex_bytes) &&
           read_write(c.meshlet_data, c.meshlet_bytes) &&
           read_write(h.layout, o::vertex_layout::k_size) &&
           read_write(h.geometry.meshlet_descriptor + o::meshlet_data::k_descriptor_word, 8) &&
           read_write(h.model + o::model::k_geometry_count, 2);
}

// Saves everything it is about to replace, then writes. The reads are not tested for failure, so
// part_writable must have accepted the same part just before.
PatchRecord write_part(const HostPart& h, const BufferCapacity& c, const BuiltPart& b) {
    PatchRecord p;
    p.vertex_data = h.geometry.vertex_data;
    p.meshlet_data = c.meshlet_data;
    p.layout = h.layout;
    p.descriptor = h.geometry.meshlet_descriptor;
    p.model = h.model;
    read_bytes_checked(p.layout, std::as_writable_bytes(std::span(p.saved_offsets)));
    p.old_model_word = read_u16_checked(p.model + o::model::k_geometry_count).value_or(0);
    // The whole capacity is saved, not just the bytes about to be overwritten.
    copy_out(p.vertex_data, p.saved_vertex_bytes, c.vertex_bytes);
    copy_out(p.meshlet_data, p.saved_meshlet_bytes, c.meshlet_bytes);
    p.old_capacity_word = read_u32_checked(p.layout + o::vertex_layout::k_capacity).value_or(0);
    p.old_descriptor_word =
        read_u64_checked(p.descriptor + o::meshlet_data::k_descriptor_word).value_or(0);
    p.new_descriptor_word = b.descriptor_word;
    // Keeps the start of the new vertex bytes in the record; the minimum stops the copy at the end
    // of a shorter buffer.
    std::copy_n(b.vertices.bytes.begin(), std::min(b.vertices.bytes.size(), k_written_head_size),
                p.written_head.begin());

    write_raw(p.vertex_data, b.vertices.bytes.data(), b.vertices.bytes.size());
    write_raw(p.meshlet_data, b.meshlet_words.data(), 4 * b.meshlet_words.size());
    // Starts from the offsets in place, since a zero in the encoded list means the slot was not
    // given a new one and keeps the old.
    SlotOffsets offsets = p.saved_offsets;
    for (std::size_t j = 0; j < k_slot_count; ++j) {
        if (b.vertices.slot_offsets[j] != 0) {
            offsets[j] = b.vertices.slot_offsets[j];
        }
    }
    write_value(p.layout, offsets);
    // The shift binds tighter than the bitwise or, so the count is moved up first and the old low
    // bits are then merged in.
    const std::uint32_t capacity = b.vertices.vertex_count << o::vertex_layout::k_capacity_shift |
                                   (p.old_capacity_word & k_capacity_low_bits);
    write_value(p.layout + o::vertex_layout::k_capacity, capacity);
    write_value(p.descriptor + o::meshlet_data::k_descriptor_word, p.new_descriptor_word);
    // A model with two or more geometries is cut to one, so the others are no longer counted.
    // Counts of 0 and 1 are left alone, as is every model under the minimal setting.
    if (p.old_model_word >= 2 && !install_settings().minimal) {
        write_value<std::uint16_t>(p.model + o::model::k_geometry_count, 1);
    }
    return p;
}

// A count of 0 marks a table that cannot be used, so loops bounded by it simply do not run.
struct PartTable {
    std::uint64_t table = 0;
    std::uint32_t count = 0;
};
PartTable part_table(std::uint64_t render_data) {
    PartTable t;
    t.table = ptr_or_zero(render_data + o::render_data::k_components);
    // The cap of 64 bounds the table read and also keeps shifts such as 1ull << j within a 64-bit
    // mask.
    t.count = std::min<std::uint32_t>(
        read_u32_checked(render_data + o::render_data::k_component_count).value_or(0),
        k_host_parts_max);
    // All entries must be readable, or none are offered; callers do not get a shortened table.
    if (t.table == 0 || !is_readable(t.table, k_entry_size * t.count)) {
        t.count = 0;
    }
    return t;
}

// Looks at the one memory region holding `address`: it must be committed, free of guard bits and
// carry one of the wanted protection bits. A range that runs on into the next region is refused
// even if that region would qualify.
bool region_takes(std::uint64_t address, std::uint64_t bytes, std::uint32_t protection) {
    const rt::MemProbe region = rt::query_memory(address);
    return region.state == rt::k_probe_committed && (region.protect & k_guard_protection) == 0 &&
           (region.protect & protection) != 0 && region.base + region.size >= address + bytes;
}

} // namespace

// Each part is tested and written before the next is tested, so a refusal can come after earlier
// parts have changed. A built part's `host` is a position in both `hosts` and `capacities`.
bool write_built_parts(const WriteInput& input, MeshInstallRecord& record) {
    for (const BuiltPart& b : input.built) {
        const HostPart& h = input.hosts[b.host];
        const BufferCapacity& c = input.capacities[b.host];
        if (!part_writable(h, c, b)) {
            // Must come before the clearing, because the patches hold the bytes to put back. The
            // other lists are emptied so that the record claims no part.
            roll_back_patches(record.patches);
            record.patches.clear();
            record.used_parts.clear();
            record.shader_groups.clear();
            set_native_mesh_message(rt::format("comp[{}] has no CPU copy of its buffers", h.index));
            return false;
        }
        record.patches.push_back(write_part(h, c, b));
        // Stores the part index, not the list position; the hiding and emptying steps compare it
        // with table positions.
        record.used_parts.push_back(h.index);
        // A host's own list has no duplicates, but two hosts may share a pointer, so the search
        // runs over the whole record.
        for (const std::uint64_t p : h.pointers) {
            if (std::find(record.shader_groups.begin(), record.shader_groups.end(), p) ==
                record.shader_groups.end()) {
                record.shader_groups.push_back(p);
            }
        }
    }
    return true;
}

// Hides through two places at once, the flag in each part's entry and the render data's mask, and
// records old and new values of both. With no used parts, every part is hidden.
HiddenParts hide_components_except(std::uint64_t draw_object,
                                   std::span<const std::uint32_t> used_parts) {
    HiddenParts out;
    out.draw_object = draw_object;
    const std::vector<std::uint64_t> list = render_data_list(draw_object);
    if (list.empty()) {
        out.state = 2;
        return out;
    }
    out.state = used_parts.empty() ? 0 : 1;
    out.first_part = used_parts.empty() ? 0 : used_parts.front();
    for (const std::uint64_t rd : list) {
        const PartTable t = part_table(rd);
        // All three ranges are tested before the first write, so a render data is either handled
        // fully or left out.
        if (t.count == 0 || !is_writable(rd + o::render_data::k_hidden_mask, 8) ||
            !is_writable(rd + o::render_data::k_hidden_word, 4) ||
            !is_writable(t.table, k_entry_size * t.count)) {
            continue;
        }
        HiddenComponents h;
        h.render_data = rd;
        h.old_mask = read_u64_checked(rd + o::render_data::k_hidden_mask).value_or(0);
        h.old_word = read_u32_checked(rd + o::render_data::k_hidden_word).value_or(0);
        // Starting from the old mask keeps parts that were already hidden that way.
        h.written_mask = h.old_mask;
        for (std::uint32_t j = 0; j < t.count; ++j) {
            const std::uint64_t entry = t.table + k_entry_size * j;
            const std::uint8_t flags =
                read_value_checked<std::uint8_t>(entry + o::component::k_flags).value_or(0);
            // Used parts are recorded too, with equal old and written flags, so the list has one
            // entry per table position.
            HiddenComponent c{entry, flags, flags};
            if (!in_list(used_parts, j)) {
                // Only the lowest bit is cleared, so flags 7 become 6. In a table of four with
                // part 1 used, the mask gains bits 0, 2 and 3.
                c.written_flags = static_cast<std::uint8_t>(flags & ~1u);
                h.written_mask |= 1ull << j;
                write_value(entry + o::component::k_flags, c.written_flags);
            }
            h.components.push_back(c);
        }
        h.written_word = 0;
        write_value(rd + o::render_data::k_hidden_mask, h.written_mask);
        write_value(rd + o::render_data::k_hidden_word, h.written_word);
        out.records.push_back(std::move(h));
    }
    return out;
}

// Points the mid and low levels of every used part at the host's drawable, so that a change of
// detail level still leads to the drawable that carries the mesh. It is done in each render data
// of the draw object and returns what was there.
std::vector<DetailLevelSave> pin_detail_levels(std::uint64_t draw_object,
                                               std::span<const HostPart> hosts,
                                               std::span<const BuiltPart> built) {
    std::vector<DetailLevelSave> out;
    for (const std::uint64_t rd : render_data_list(draw_object)) {
        const PartTable t = part_table(rd);
        for (const BuiltPart& b : built) {
            const HostPart& h = hosts[b.host];
            const std::uint64_t e = t.table + k_entry_size * h.index;
            // The address above is only arithmetic. Nothing is read from it until the index is
            // within the table and the range has passed; an unusable table has count 0 and stops
            // here.
            if (h.index >= t.count || !read_write(e, k_pinned_words_end)) {
                continue;
            }
            DetailLevelSave s;
            s.entry = e;
            // These reads are dereferenced directly because the range was tested just above; all
            // four words are saved before the first is written.
            s.old_24 = *read_u64_checked(e + o::component::k_drawable_mid);
            s.old_32 = *read_u64_checked(e + o::component::k_shader_group_mid);
            s.old_0 = *read_u64_checked(e + o::component::k_drawable_low);
            s.old_8 = *read_u64_checked(e + o::component::k_shader_group_low);
            s.written_drawable = h.drawable;
            write_value(e + o::component::k_drawable_mid, h.drawable);
            write_value(e + o::component::k_drawable_low, h.drawable);
            // The lower levels take the entry's main shader group only if that pointer is
            // plausible; otherwise they keep their own.
            if (const std::uint64_t group = ptr_or_zero(e + o::component::k_shader_group)) {
                write_value(e + o::component::k_shader_group_mid, group);
                write_value(e + o::component::k_shader_group_low, group);
            }
            out.push_back(s);
        }
    }
    return out;
}

// Empties the masked parts by clearing the meshlet count in every descriptor they reach. Parts in
// `used_parts` are spared even when their bit is set, and the old words are returned.
std::vector<EmptiedDescriptor> kill_components(std::uint64_t render_data, std::uint64_t mask,
                                               std::span<const std::uint32_t> used_parts) {
    std::vector<EmptiedDescriptor> out;
    const PartTable t = part_table(render_data);
    for (std::uint32_t i = 0; i < t.count && mask != 0; ++i) {
        if ((mask >> i & 1) == 0 || in_list(used_parts, i)) {
            continue;
        }
        // All three levels are walked, since each may lead to its own models.
        for (const std::uint64_t level : k_kill_levels) {
            const std::uint64_t d = ptr_or_zero(t.table + k_entry_size * i + level);
            const std::uint64_t lod = d == 0 ? 0 : ptr_or_zero(d + o::drawable::k_lod0);
            const std::uint64_t models = lod == 0 ? 0 : ptr_or_zero(lod + o::lod::k_models);
            const std::size_t model_count = std::min<std::size_t>(
                read_u16_checked(lod + o::lod::k_model_count).value_or(0), k_kill_models_max);
            // A broken link anywhere above leaves a 0 here, and the loop is skipped whatever count
            // was read.
            for (std::size_t m = 0; models != 0 && m < model_count; ++m) {
                const std::uint64_t model = ptr_or_zero(models + 8 * m);
                const std::uint64_t geometries =
                    model == 0 ? 0 : ptr_or_zero(model + o::model::k_geometries);
                const std::size_t count = std::min<std::size_t>(
                    read_u16_checked(model + o::model::k_geometry_count).value_or(0),
                    k_kill_geometries_max);
                for (std::size_t g = 0; geometries != 0 && g < count; ++g) {
                    const GeometryInfo info = read_geometry_info(ptr_or_zero(geometries + 8 * g));
                    const std::uint64_t desc = info.meshlet_descriptor;
                    const std::uint64_t at = desc + o::meshlet_data::k_descriptor_word;
                    // Levels and models can share a descriptor. A second visit would record the
                    // emptied word as the old one and lose the real value, so known descriptors
                    // are skipped.
                    if (info.found == 0 || !is_plausible_pointer(desc, 4) || !read_write(at, 8) ||
                        std::any_of(out.begin(), out.end(), [&](const EmptiedDescriptor& e) {
                            return e.descriptor == desc;
                        })) {
                        continue;
                    }
                    const std::uint64_t old = *read_u64_checked(at);
                    // Only the count bits go to zero; the rest of the word stays.
                    write_value(at, old & ~k_count_bits);
                    out.push_back({desc, old});
                }
            }
        }
    }
    return out;
}

// Each pair is a path from the render data: the first offset leads to a pointer, and the second,
// when set, to another pointer inside what the first one names.
std::vector<HiddenDrawable> hide_listed_drawables(std::uint64_t render_data,
                                                  std::span<const HideDrawablePair> pairs) {
    std::vector<HiddenDrawable> out;
    for (const HideDrawablePair& pair : pairs) {
        if (pair.first == k_no_offset) {
            continue;
        }
        std::uint64_t d = read_ptr_checked(render_data + pair.first).value_or(0);
        // An implausible first pointer is not followed; it stays in `d` and is turned down by the
        // test below.
        if (pair.second != k_no_offset && is_plausible_pointer(d, 4)) {
            d = read_ptr_checked(d + pair.second).value_or(0);
        }
        const std::uint64_t at = d + o::drawable::k_hidden_block;
        // The order matters: the pointer is judged before it is probed, and the block before it is
        // read. Repeats are dropped because a second save would store the zeros written by the
        // first.
        if (!is_plausible_pointer(d, 4) || !probe_drawable(d) || !read_write(at, k_hidden_bytes) ||
            std::any_of(out.begin(), out.end(),
                        [&](const HiddenDrawable& h) { return h.drawable == d; })) {
            continue;
        }
        HiddenDrawable h{d, {}};
        read_bytes_checked(at, std::as_writable_bytes(std::span(h.saved)));
        const std::array<std::uint8_t, k_hidden_bytes> zero{};
        write_value(at, zero);
        out.push_back(h);
    }
    return out;
}

bool hide_own_drawable(std::uint64_t draw_object, MeshInstallRecord& record) {
    const std::uint64_t d =
        read_ptr_checked(draw_object + o::draw_object::k_own_drawable).value_or(0);
    const std::uint64_t at = d + o::drawable::k_hidden_block;
    // The old bytes go straight into the record as the last condition, so the block is zeroed only
    // once its contents are held.
    if (!is_plausible_pointer(d, 4) || !probe_drawable(d) || !read_write(at, k_hidden_bytes) ||
        !read_bytes_checked(at, std::as_writable_bytes(std::span(record.own_drawable_saved)))) {
        return false;
    }
    const std::array<std::uint8_t, k_hidden_bytes> zero{};
    write_value(at, zero);
    // Set only after the write, so a false answer leaves this field as it was.
    record.own_drawable = d;
    return true;
}

// Recognises a bone map by its contents: it walks a table of pointers and keeps the targets whose
// first entries equal `bones`. The addresses returned lie 2 bytes past the pointer, where the
// entries begin.
std::vector<std::uint64_t> find_palette_maps(std::uint64_t draw_object,
                                             std::span<const std::int16_t> bones) {
    std::vector<std::uint64_t> out;
    // A single bone would match too many unrelated words.
    if (bones.size() < 2) {
        return out;
    }
    const std::size_t compared = std::min(bones.size(), k_palette_map_compared);
    for (const std::uint64_t rd : render_data_list(draw_object)) {
        const std::uint64_t table = ptr_or_zero(rd + k_palette_maps_at);
        const rt::MemProbe region = rt::query_memory(table);
        if (table == 0 || region.state != rt::k_probe_committed ||
            (region.protect & k_guard_protection) != 0 ||
            (region.protect & k_readable_protection) == 0 || region.base + region.size <= table) {
            continue;
        }
        // The scan ends at the region's end or after 4096 bytes, whichever is nearer. With 100
        // bytes left it tests 12 whole pointers.
        const std::uint64_t span = std::min(region.base + region.size - table, k_palette_map_scan);
        for (std::uint64_t at = table; at + 8 <= table + span; at += 8) {
            const std::uint64_t w = ptr_or_zero(at);
            std::array<std::int16_t, k_palette_map_compared> held{};
            // Room is required for the full map, though at most 8 entries are compared: 40 bones
            // need 2 + 80 writable bytes.
            if (w == 0 || !region_takes(w, 2 + 2 * bones.size(), k_writable_protection) ||
                !read_bytes_checked(w + 2,
                                    std::as_writable_bytes(std::span(held.data(), compared)))) {
                continue;
            }
            bool match = true;
            for (std::size_t i = 0; i < compared && match; ++i) {
                // A bone given as -1 also accepts a stored 0; any other must match exactly.
                match = held[i] == bones[i] || (bones[i] == -1 && held[i] == 0);
            }
            // Several pointers or render datas may lead to one map, which is listed once so that
            // it is saved and written once.
            if (match && std::find(out.begin(), out.end(), w + 2) == out.end()) {
                out.push_back(w + 2);
            }
        }
    }
    return out;
}

// Replaces the bone maps and the model's tag palette with the mesh's own, recording the old
// contents. `own_bones` needs an entry for each tag, as 2 bytes per tag are copied from it.
void write_own_palette(const OwnPalette& own, std::uint64_t draw_object,
                       MeshInstallRecord& record) {
    const std::size_t n = own.tags.size();
    // The search has to precede the writes, since it knows the maps by the bones they hold now.
    const std::vector<std::uint64_t> maps = find_palette_maps(draw_object, own.palette_bones);
    const std::uint64_t palette = ptr_or_zero(own.model + o::model::k_palette);
    const std::uint16_t count = read_u16_checked(own.model + o::model::k_palette_count).value_or(0);
    const bool writable = palette != 0 && region_takes(palette, 4 * n, k_writable_protection) &&
                          read_write(palette, 4 * n);
    for (const std::uint64_t map : maps) {
        PaletteMapSave s;
        s.address = map;
        s.saved.resize(n);
        // A map that fails the test is passed over and the others are still written.
        if (!read_write(map, 2 * n) ||
            !read_bytes_checked(map, std::as_writable_bytes(std::span(s.saved)))) {
            continue;
        }
        s.written = own.own_bones;
        write_raw(map, s.written.data(), 2 * n);
        record.palette_maps.push_back(std::move(s));
    }
    // The tags are written independently of the maps, and `own_palette` is filled only when they
    // were.
    if (writable) {
        std::vector<std::uint32_t> saved(n);
        read_bytes_checked(palette, std::as_writable_bytes(std::span(saved)));
        write_raw(palette, own.tags.data(), 4 * n);
        record.own_palette = std::move(saved);
        record.written_palette = own.tags;
    }
    // Recorded even if the palette was not written. The bone count is likewise only read and noted
    // here; the model keeps its value.
    record.palette_address = palette;
    record.model = own.model;
    record.old_palette_count = count;
    // The conversion to unsigned turns a missing bone's -1 into 0xFFFF.
    std::vector<std::uint16_t> bones(own.palette_bones.begin(), own.palette_bones.end());
    record.own_bone_indices = {std::move(bones), own.own_bones};
    rt::debug_log("native_mesh: OWN_PALETTE_INPLACE comp[{}] model={:#x} orig_len={} own_len={} "
                  "pmaps={} pal_writable={}",
                  own.part, own.model, count, n, maps.size(), writable);
}

} // namespace quarn
