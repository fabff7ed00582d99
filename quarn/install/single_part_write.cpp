// The single-part install's writes: room in the host's buffers or new game buffers, the hiding,
// the detail levels, the own palette, the textures and the record of what was replaced and what
// was written. Nothing is written before every range the writes touch tested readable and
// writable, so a failure leaves the game as it was.
#include <algorithm>
#include <cstring>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/game_buffer.hpp"
#include "quarn/install/guarded_writes.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/single_part_install.hpp"
#include "quarn/install/single_part_stages.hpp"
#include "quarn/install/vb_dump_file.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// The low ten bits of the capacity word, carried over from the host when write_single_part puts in
// the new vertex count.
constexpr std::uint32_t k_capacity_low_bits = 0x3FF;
constexpr std::uint64_t k_entry_size = o::render_data::k_component_size;
// The count and the four install words are tested as one range, from the count up to the end of
// the last install word.
constexpr std::uint64_t k_buffer_words_from = o::vertex_buffer::k_vertex_count;
constexpr std::uint64_t k_buffer_words_end = o::vertex_buffer::k_install_words_end;
constexpr std::uint64_t k_descriptor_size = 16;
// Red is the low byte, so this is (0x80, 0x80, 0xFF) and opaque: the flat normal that leaves the
// shading unchanged.
constexpr std::uint32_t k_normal_colour = 0xFFFF8080;
constexpr std::uint32_t k_specular_colour = 0xFF282828;

// A failed read and a stored zero look the same to the caller, so this suits only ranges that were
// tested before.
template <class T>
T read_or_zero(std::uint64_t address) {
    return read_value_checked<T>(address).value_or(T{});
}
// Gives all `length` bytes or none: a failed read empties the result, so a partial copy is never
// taken for a save.
std::vector<std::uint8_t> copy_out(std::uint64_t address, std::uint64_t length) {
    std::vector<std::uint8_t> out(length);
    if (length != 0 && !read_bytes_checked(address, std::as_writable_bytes(std::span(out)))) {
        out.clear();
    }
    return out;
}
// The first bytes of what was written. Input shorter than the head leaves the rest zero.
WrittenHead head_of(std::span<const std::uint8_t> bytes) {
    WrittenHead head{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
    return head;
}

// Where the writes go and whether they fit in place.
struct Room {
    // The first two are addresses of the host's current bytes; both capacities are in bytes, not
    // in vertices or words.
    std::uint64_t vertex_data = 0;
    std::uint64_t meshlet_words = 0;
    std::uint64_t vertex_capacity = 0;
    std::uint64_t meshlet_capacity = 0;
    std::uint32_t capacity_word = 0;
    bool in_place = false;
};

// Works out how many bytes the host's buffers hold and whether the new mesh fits in them.
// Unreadable words count as 0; an unreadable meshlet count, for example, gives a capacity that
// only an empty table fits.
Room measure_room(const SingleBuild& b) {
    Room r;
    const GeometryInfo& g = b.geometry;
    r.vertex_data = g.vertex_data;
    r.meshlet_words = read_u64_checked(g.meshlet_buffer + o::meshlet_buffer::k_words).value_or(0);
    r.capacity_word = read_u32_checked(b.layout_address + o::vertex_layout::k_capacity).value_or(0);
    // The host's vertex bytes are sized by the dump's own formula, from the vertex capacity in the
    // layout word and the host's slot mask, offsets and sizes.
    VbDumpHeader h;
    h.slot_mask = g.slot_mask;
    h.vertex_capacity = r.capacity_word >> o::vertex_layout::k_capacity_shift;
    h.slot_offsets = b.layout.slot_offsets;
    h.slot_sizes = b.layout.slot_sizes;
    // Capped at 64 MiB like the dump; an encoding never exceeds that, so what is saved always
    // covers what is written.
    r.vertex_capacity = vb_dump_vertex_bytes(h);
    // Words to bytes in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and gives
    // 0x100000000 here.
    r.meshlet_capacity =
        4ull * read_u32_checked(g.meshlet_buffer + o::meshlet_buffer::k_word_count).value_or(0);
    // Vertices and meshlets go in place together or not at all: if either is too large, both get
    // new buffers, so the undo has a single case to handle.
    r.in_place = install_settings().in_place && is_plausible_pointer(r.vertex_data, 4) &&
                 is_plausible_pointer(r.meshlet_words, 4) &&
                 b.vertices.bytes.size() <= r.vertex_capacity &&
                 4ull * b.meshlets.words.size() <= r.meshlet_capacity;
    rt::debug_log("native_mesh: in_place={} vb {} / {} bytes, meshlets {} / {} bytes", r.in_place,
                  b.vertices.bytes.size(), r.vertex_capacity, 4 * b.meshlets.words.size(),
                  r.meshlet_capacity);
    return r;
}

// Every range the writes touch reads and takes writes, over its whole length.
bool records_take_writes(const SingleHost& host, const SingleBuild& b, const Room& r) {
    const std::uint64_t model = host.part.model;
    // These records are tested in both modes, including the palette and geometry count words that
    // some installs leave alone. Later steps read and write them without looking at each result,
    // so a field added to the writes has to be added here as well.
    const bool shared = read_write(b.layout_address, o::vertex_layout::k_size) &&
                        read_write(b.geometry.meshlet_descriptor, k_descriptor_size) &&
                        read_write(b.geometry.vertex_buffer + k_buffer_words_from,
                                   k_buffer_words_end - k_buffer_words_from) &&
                        read_write(model + o::model::k_geometry_count, 2) &&
                        read_write(model + o::model::k_palette_count, 2) &&
                        read_write(model + o::model::k_palette, 8);
    // In place, the whole capacity is tested and not just the new size, because the undo copy
    // reads all of it.
    return shared && (!r.in_place || (read_write(r.vertex_data, r.vertex_capacity) &&
                                      read_write(r.meshlet_words, r.meshlet_capacity)));
}

// The words a new vertex buffer gives the host's: +0x08 (32-bit), then the four install words.
struct BufferWords {
    std::uint32_t count = 0;
    std::array<std::uint64_t, 4> words{};
};
// All five words or nothing, so a buffer that is only partly readable never lends its words to the
// host.
std::optional<BufferWords> buffer_words(std::uint64_t buffer) {
    BufferWords w;
    const std::optional<std::uint32_t> count =
        read_u32_checked(buffer + o::vertex_buffer::k_vertex_count);
    if (!count) {
        return std::nullopt;
    }
    w.count = *count;
    for (std::size_t i = 0; i < w.words.size(); ++i) {
        const std::optional<std::uint64_t> v =
            read_u64_checked(buffer + o::vertex_buffer::k_install_words[i]);
        if (!v) {
            return std::nullopt;
        }
        w.words[i] = *v;
    }
    return w;
}

// Step 17: the draw object's own drawable hidden.
void hide_direct(const PedFit& ped, MeshInstallRecord& out) {
    // When this fails the state stays at installed and the rest of the install goes on.
    if (!hide_own_drawable(ped.draw_object, out)) {
        return;
    }
    const std::uint64_t d = out.own_drawable;
    // Replaces the installed state that write_single_part has just set; nothing after this call
    // changes it again.
    out.state = k_install_state_own_hidden;
    std::string buckets = "[";
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint64_t w = 0;
        // The saved drawable is a run of bytes, so its first two words are copied out rather than
        // read through a cast pointer.
        std::memcpy(&w, out.own_drawable_saved.data() + 8 * i, 8);
        buckets += rt::format(i == 0 ? "{:#x}" : ", {:#x}", w);
    }
    rt::debug_log("native_mesh: hid direct drawable {:#x} buckets={}]", d, buckets);
}

// Step 22.5: the own palette through the palette maps and the model's palette words.
void write_own_palette(const PedFit& ped, const SingleHost& host, MeshInstallRecord& out) {
    // Entry i of `bones` belongs to own_tags[i], which is also the slot the encoded vertices refer
    // to, so both lists must keep the same order and length.
    const std::size_t n = host.own_tags.size();
    std::vector<std::uint16_t> bones;
    for (const std::uint32_t tag : host.own_tags) {
        const BoneIndex b = bone_index_of(ped.skeleton, tag);
        // A tag without a bone takes bone 0 instead of being dropped: leaving it out would move
        // each later tag down one slot and bind its vertices to the wrong bone.
        bones.push_back(b.found ? static_cast<std::uint16_t>(b.index) : 0);
    }
    // The search is given the host's palette bones, not the new ones, and runs before the loop
    // below overwrites the maps.
    const std::vector<std::uint64_t> maps = find_palette_maps(ped.draw_object, host.palette_bones);
    if (rt::debug_enabled()) {
        std::string list = "[";
        for (std::size_t i = 0; i < maps.size(); ++i) {
            list += rt::format(i == 0 ? "{:#x}" : ", {:#x}", maps[i]);
        }
        rt::log("native_mesh: cached palette maps: {}]", list);
    }
    for (const std::uint64_t map : maps) {
        PaletteMapSave save;
        save.address = map;
        save.saved.resize(n);
        // Only the first n 16-bit entries are saved and replaced. The own list is never longer
        // than the host's palette, so this stays within the old entries. A map that fails the test
        // is skipped and not recorded, and the others are still written.
        if (!read_write(map, 2 * n) ||
            !read_bytes_checked(map, std::as_writable_bytes(std::span(save.saved)))) {
            continue;
        }
        save.written = bones;
        write_raw(map, save.written.data(), 2 * n);
        out.palette_maps.push_back(std::move(save));
    }
    // The tags go into the record first and the address is taken from there, so the model's
    // palette word points at storage that lives as long as the record does. The old pointer and
    // count must already be saved by now, as the next two writes replace them.
    out.own_tags = PinnedTags(host.own_tags);
    write_value(host.part.model + o::model::k_palette, out.own_tags.address());
    write_value(host.part.model + o::model::k_palette_count, static_cast<std::uint16_t>(n));
    out.own_tags.pin(true);
}

} // namespace

// Hides each component but `keep` in every render data of the draw object, and records old and
// written values for the undo. State 2 means that there was no render data and nothing was
// touched; state 1 means that the list was walked, even if some entries were skipped.
HiddenParts hide_other_components(std::uint64_t draw_object, std::uint32_t keep) {
    HiddenParts out;
    out.draw_object = draw_object;
    out.first_part = keep;
    const std::vector<std::uint64_t> list = render_data_list(draw_object);
    if (list.empty()) {
        out.state = 2;
        return out;
    }
    out.state = 1;
    for (const std::uint64_t rd : list) {
        const std::uint64_t mask_at = rd + o::render_data::k_hidden_mask;
        const std::uint64_t word_at = rd + o::render_data::k_hidden_word;
        // Both words must take writes before either is changed, so a render data is never left
        // with a new mask and an old word.
        if (!read_write(mask_at, 8) || !read_write(word_at, 4)) {
            continue;
        }
        // The count is game data, so it is capped before it sizes the table test and serves as a
        // shift distance.
        const std::uint32_t n = std::min<std::uint32_t>(
            read_u32_checked(rd + o::render_data::k_component_count).value_or(0), k_host_parts_max);
        const std::uint64_t table = read_ptr_checked(rd + o::render_data::k_components).value_or(0);
        // One test covers the whole table, which is why the flags in the loop are read without a
        // check. With an unusable table the mask is still written and only the flags are left out.
        const bool table_sound = n != 0 && read_write(table, k_entry_size * n);
        HiddenComponents h;
        h.render_data = rd;
        h.old_mask = *read_u64_checked(mask_at);
        h.old_word = *read_u32_checked(word_at);
        // Starting from the old mask keeps the bits that were already set. With 4 components, keep
        // = 1 and an old mask of 0, bits 0, 2 and 3 give 0xD.
        h.written_mask = h.old_mask;
        for (std::uint32_t j = 0; j < n; ++j) {
            if (j != keep) {
                h.written_mask |= 1ull << j;
            }
            if (!table_sound) {
                continue;
            }
            const std::uint64_t entry = table + k_entry_size * j;
            const auto flags = *read_value_checked<std::uint8_t>(entry + o::component::k_flags);
            // The kept component is recorded too, with equal old and written flags.
            HiddenComponent c{entry, flags, flags};
            if (j != keep) {
                // Only bit 0 is cleared, so flags of 0x03 become 0x02 and the other bits survive.
                c.written_flags = static_cast<std::uint8_t>(flags & ~1u);
                write_value(entry + o::component::k_flags, c.written_flags);
            }
            h.components.push_back(c);
        }
        h.written_word = 0;
        write_value(mask_at, h.written_mask);
        write_value(word_at, h.written_word);
        out.records.push_back(std::move(h));
    }
    return out;
}

// Runs in a fixed order: measure, test the ranges, copy or allocate, hide, save the old words,
// then write. Everything up to the hiding can still give up with the host unchanged; after it
// there is no way out, so a new step that may fail belongs before it.
void write_single_part(const PedFit& ped, const SingleHost& host, const SingleBuild& b,
                       const EntityRef& ref, MeshInstallRecord& out) {
    const InstallSettings& s = install_settings();
    const HostPart& h = host.part;
    const GeometryInfo& g = b.geometry;
    // Set first so that the early returns below report a failure without setting it themselves.
    out.state = k_install_state_failed;
    const Room room = measure_room(b);
    if (!records_take_writes(host, b, room)) {
        rt::debug_log("native_mesh: install aborted (comp[{}]'s records do not take writes)",
                      h.index);
        return;
    }
    const std::span<const std::uint8_t> meshlet_bytes(
        reinterpret_cast<const std::uint8_t*>(b.meshlets.words.data()),
        4 * b.meshlets.words.size());
    std::optional<BufferWords> new_words;
    if (room.in_place) {
        // Taken before the first write and over the full capacity, so the undo can put back the
        // host's bytes whatever the size of the new mesh.
        InPlaceSaves saves;
        saves.vertex_data = room.vertex_data;
        saves.meshlet_data = room.meshlet_words;
        saves.vertex_bytes = copy_out(room.vertex_data, room.vertex_capacity);
        saves.meshlet_bytes = copy_out(room.meshlet_words, room.meshlet_capacity);
        saves.written_vertex_head = head_of(b.vertices.bytes);
        // Skipped meshlet words stay as they were: the undo finds its own bytes there.
        saves.written_meshlet_head =
            s.skip_md ? head_of(saves.meshlet_bytes) : head_of(meshlet_bytes);
        out.in_place = std::move(saves);
    } else {
        // Each step runs only if the one before it worked. The new buffers are not yet attached to
        // the host, so stopping here changes nothing it uses.
        const std::optional<std::uint64_t> vb =
            create_game_buffer(g.vertex_buffer, b.vertices.bytes);
        const std::optional<std::uint64_t> md =
            vb ? create_game_buffer(g.meshlet_buffer, meshlet_bytes) : std::nullopt;
        new_words = md ? buffer_words(*vb) : std::nullopt;
        if (!new_words) {
            rt::debug_log("native_mesh: install aborted (no new game buffers for comp[{}])",
                          h.index);
            out.in_place.reset();
            return;
        }
        out.new_vertex_buffer = *vb;
        out.new_meshlet_buffer = *md;
    }

    // With hiding switched off, a record in state 1 with an empty list stands in, so the test for
    // state 2 passes and an undo finds no components to restore.
    out.hidden_parts = s.hide_others ? hide_other_components(ped.draw_object, h.index)
                                     : HiddenParts{1, h.index, {}, ped.draw_object};
    // Without render data nothing was hidden, and the record goes back to its defaults, dropping
    // the saves and buffer addresses gathered so far.
    if (out.hidden_parts.state == 2) {
        out = MeshInstallRecord{};
        return;
    }
    // Has to come before hide_direct, which replaces this state when it hides the drawable.
    out.state = k_install_state_installed;
    if (s.hide_direct) {
        hide_direct(ped, out);
    }
    if (!s.minimal) {
        BuiltPart built;
        // Index 0 refers to the only element of the host span passed below.
        built.host = 0;
        out.detail_levels =
            pin_detail_levels(ped.draw_object, std::span(&h, 1), std::span(&built, 1));
    }

    // Saves of steps 20 and 21.
    const std::uint64_t model = h.model;
    // Read before any model word changes; the end of the function decides by it whether to cut the
    // geometry count.
    const std::uint16_t model_word =
        read_or_zero<std::uint16_t>(model + o::model::k_geometry_count);
    out.model = model;
    out.palette_address = read_or_zero<std::uint64_t>(model + o::model::k_palette);
    out.old_palette_count = read_or_zero<std::uint16_t>(model + o::model::k_palette_count);
    out.layout = b.layout_address;
    read_bytes_checked(out.layout, std::as_writable_bytes(std::span(out.saved_offsets)));
    out.old_capacity_word = room.capacity_word;
    out.vertex_buffer = g.vertex_buffer;
    // Dereferenced without a test because records_take_writes has already tried this range.
    const BufferWords old_words = *buffer_words(g.vertex_buffer);
    out.old_vertex_count = old_words.count;
    out.old_buffer_words = old_words.words;
    out.descriptor = g.meshlet_descriptor;
    read_bytes_checked(out.descriptor, std::as_writable_bytes(std::span(out.old_descriptor_words)));

    // Step 22.
    if (room.in_place) {
        // Only the new bytes are written; the rest of the host's capacity keeps its old content.
        write_raw(room.vertex_data, b.vertices.bytes.data(), b.vertices.bytes.size());
        if (!s.skip_md) {
            write_raw(room.meshlet_words, meshlet_bytes.data(), meshlet_bytes.size());
        }
        out.written_vertex_data = room.vertex_data;
        // In place the buffer object itself does not change, so written and old words are recorded
        // as equal.
        out.written_vertex_count = out.old_vertex_count;
        out.written_buffer_words = out.old_buffer_words;
    } else {
        out.written_vertex_count = new_words->count;
        out.written_buffer_words = new_words->words;
        // The host's buffer object stays where it is and takes over the new buffer's count and
        // words, so whatever points at it now reaches the new vertices.
        write_value(g.vertex_buffer + o::vertex_buffer::k_vertex_count, new_words->count);
        for (std::size_t i = 0; i < new_words->words.size(); ++i) {
            write_value(g.vertex_buffer + o::vertex_buffer::k_install_words[i],
                        new_words->words[i]);
        }
        out.written_vertex_data = new_words->words[0]; // the new vertex bytes
    }
    out.written_vertex_head = head_of(b.vertices.bytes);
    out.written_offsets = out.saved_offsets;
    for (std::size_t j = 0; j < k_slot_count; ++j) {
        // A slot with an encoded offset of 0 keeps the host's offset: saved {0, 64000} with
        // encoded {0, 48000} gives {0, 48000}.
        if (b.vertices.slot_offsets[j] != 0) {
            out.written_offsets[j] = b.vertices.slot_offsets[j];
        }
    }
    write_value(out.layout + o::vertex_layout::k_slot_offsets, out.written_offsets);
    // The shift binds before the or: the new vertex count goes in the upper bits and the host's
    // low ten bits stay.
    out.written_capacity_word = b.vertices.vertex_count << o::vertex_layout::k_capacity_shift |
                                (room.capacity_word & k_capacity_low_bits);
    write_value(out.layout + o::vertex_layout::k_capacity, out.written_capacity_word);
    out.written_descriptor_words = out.old_descriptor_words;
    // With the meshlet words skipped the descriptor keeps its buffer too: the host's counts must
    // not describe a buffer sized for another mesh.
    if (!s.skip_md) {
        // In place word 0 already names the right buffer, so only word 1 changes.
        if (!room.in_place) {
            out.written_descriptor_words[0] = out.new_meshlet_buffer;
        }
        out.written_descriptor_words[1] = b.meshlets.descriptor_word;
        write_value(out.descriptor, out.written_descriptor_words);
    }
    // An empty list means that the vertices were built for the host's own slots, and its palette
    // must then stay.
    if (!host.own_tags.empty()) {
        write_own_palette(ped, host, out);
    }
    // One built part stands for the whole model, so a count of 2 or more is cut to 1. At 0 or 1
    // nothing is written and the record's model words stay unset.
    if (!s.minimal && model_word >= 2) {
        out.old_model_word = model_word;
        out.written_model_word = 1;
        write_value(model + o::model::k_geometry_count, out.written_model_word);
    }

    out.used_parts = {h.index};
    out.shader_groups = h.pointers;
    out.ped = ref;
    out.first_part = h.index;
    out.host_drawable = h.drawable;
}

// Slot 0 is the diffuse, 1 the normal and 2 the specular. A texture that cannot be created leaves
// its slot with an empty binding and does not stop the others.
void make_single_part_textures(MeshInstallRecord& record, const InstallTextureContext& context,
                               std::string_view name, const InstallImage& image,
                               std::span<const std::uint32_t> palette, std::uint32_t base_colour) {
    const auto bind = [](std::optional<std::int32_t> id) {
        return id ? InstallBinding{true, true, *id, 0} : InstallBinding{};
    };
    const auto create = [&](std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> pixels) {
        // Without a create callback this yields no id, which `bind` turns into an empty binding.
        return context.create == nullptr
                   ? std::nullopt
                   : context.create(context.owner, name, width, height, pixels);
    };
    const std::string base(name);
    record.textures[1] = bind(install_solid_texture(context, base + "_n", k_normal_colour));
    record.textures[2] = bind(install_solid_texture(context, base + "_s", k_specular_colour));
    // The image wins over the palette, and the solid base colour is used only when both are empty.
    if (!image.pixels.empty()) {
        record.textures[0] = bind(create(image.width, image.height, image.pixels));
    } else if (!palette.empty()) {
        const std::vector<std::uint8_t> pixels = palette_texture_pixels(palette, base_colour);
        record.textures[0] =
            bind(create(k_palette_texture_width, k_palette_texture_height, pixels));
    } else {
        record.textures[0] = bind(install_solid_texture(context, name, base_colour));
    }
}

} // namespace quarn
