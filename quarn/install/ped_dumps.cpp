/*
 * Walks a live ped's in-memory render structures and writes what it finds to the debug log, with
 * no other result. The address overload of dump_ped_drawables resolves a reference and hands over
 * to the entity overload, which logs the skeleton, the directly held drawable and up to two render
 * data blocks. From there the path goes down: render data to components, drawable, models,
 * geometries and, for selected geometries, vertex and meshlet words. Fields are read as optionals,
 * so one that does not read is printed as "none" and the dump goes on where it can. Pointers are
 * tested for plausibility before they are followed, and counts taken from memory are bounded
 * before they drive a loop.
 */
#include "quarn/install/ped_dumps.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/geometry_info.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// A validity bound, not a cut-off: dump_render_data lists no components at all when the count
// exceeds this. The "shown" limits below shorten a listing instead.
constexpr std::uint32_t k_parts_max = 64;
constexpr std::uint32_t k_detailed_parts = 2;
constexpr std::uint16_t k_models_shown = 4;
constexpr std::uint16_t k_geometries_shown = 3;
constexpr std::uint32_t k_parameters_shown = 24;
constexpr std::uint32_t k_header_words_shown = 32;
constexpr std::uint32_t k_meshlet_words_shown = 64;
constexpr std::uint32_t k_meshlet_words_per_line = 16;
// 128 bytes is also the span of the 32 four-byte header words, so a sample that starts at or after
// it does not repeat words from the header line.
constexpr std::uint64_t k_sample_offset_min = 128;
constexpr std::uint8_t k_sample_size_min = 4;
// Indices into the vertex layout's slot arrays, and bit positions in slot_mask. Each must stay
// below k_slot_count, since dump_streams indexes with them directly.
constexpr std::size_t k_sampled_slots[3] = {0, 4, 28};

// Base of the single-value reads here. An empty result means the read failed, which keeps a failed
// read distinct from a stored zero.
template <class T>
std::optional<T> value_at(std::uint64_t address) {
    return read_value_checked<T>(address);
}

// A pointer-sized word as read, whatever it holds; none when it does not read.
std::optional<std::uint64_t> word_at(std::uint64_t address) {
    return value_at<std::uint64_t>(address);
}

// The word when it reads and is a plausible pointer; 0 otherwise.
std::uint64_t pointer_at(std::uint64_t address) {
    // Failure and an implausible value both collapse to 0, so callers need one test before
    // following the result. Where the log should show the raw value even if it is implausible,
    // word_at is used and the plausibility test is made separately.
    const std::optional<std::uint64_t> w = word_at(address);
    return w && is_plausible_pointer(*w, 4) ? *w : 0;
}

// The spec applies only to a present value; an absent one prints "none" whatever the spec, so a
// zero in the log was really read as zero.
template <class T>
std::string shown(const std::optional<T>& value, std::string_view spec = "{}") {
    return value ? rt::format(spec, *value) : std::string("none");
}
std::string hex(const std::optional<std::uint64_t>& value) {
    return shown(value, "{:#x}");
}

// Builds "label=index" pairs parted by single spaces, for example "pelvis=0 spine3=none" when the
// second tag has no bone. The loop runs over tags and indexes labels with the same i, so labels
// needs at least as many entries, in the same order.
std::string bone_list(std::uint64_t skeleton, std::span<const std::uint32_t> tags,
                      std::span<const std::string_view> labels) {
    std::string out;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const BoneIndex b = bone_index_of(skeleton, tags[i]);
        out += rt::format(i == 0 ? "{}={}" : " {}={}", labels[i],
                          b.found ? rt::format("{}", b.index) : std::string("none"));
    }
    return out;
}

void dump_skeleton(std::uint64_t ped, std::uint64_t skeleton) {
    // These labels pair by position with o::dump_bones::k_body, and k_facial below with its own
    // tag list. Reordering one side alone would print indices under the wrong names.
    constexpr std::string_view k_body[7] = {"pelvis", "spine3",  "head",   "l_arm",
                                            "r_arm",  "l_thigh", "r_thigh"};
    constexpr std::string_view k_facial[13] = {"root",  "fb_root", "jaw",   "rjaw",  "chin",
                                               "l_eye", "r_eye",   "l_lid", "r_lid", "l_brow",
                                               "l_lip", "r_lip",   "tongue"};
    rt::debug_log("native_mesh: ped={:#x} skel={:#x} bones=(prim={} total={} active={}) idx=({})",
                  ped, skeleton,
                  shown(value_at<std::uint32_t>(skeleton + o::skeleton::k_third_count)),
                  shown(value_at<std::uint32_t>(skeleton + o::skeleton::k_bone_count)),
                  shown(value_at<std::uint32_t>(skeleton + o::skeleton::k_transform_count)),
                  bone_list(skeleton, o::dump_bones::k_body, k_body));
    rt::debug_log("native_mesh: facial idx=({})",
                  bone_list(skeleton, o::dump_bones::k_facial, k_facial));
}

// Follows the group to its shader array, takes the first shader only, and goes through two more
// pointers to the parameter block. Each hop depends on the one before it; a broken hop leaves the
// later values empty, so the summary line still shows how far the chain held.
void dump_shader(std::uint64_t group) {
    const std::optional<std::uint16_t> count =
        value_at<std::uint16_t>(group + o::shader_group::k_shader_count);
    const std::uint64_t shaders = pointer_at(group + o::shader_group::k_shaders);
    if (!count || *count == 0 || shaders == 0) {
        return;
    }
    const std::optional<std::uint64_t> shader = word_at(shaders);
    const std::uint64_t holder =
        shader && is_plausible_pointer(*shader, 4) ? pointer_at(*shader + o::shader::k_effect) : 0;
    const std::optional<std::uint64_t> effect =
        holder == 0 ? std::nullopt : word_at(holder + o::effect::k_parameters);
    const bool effect_sound = effect && is_plausible_pointer(*effect, 4);
    const std::optional<std::uint8_t> locals =
        effect_sound ? value_at<std::uint8_t>(*effect + o::shader_parameters::k_count)
                     : std::nullopt;
    rt::debug_log("native_mesh:     shader[0]={} eff={} locals={}", hex(shader), hex(effect),
                  shown(locals));
    // A bad parameter block gives 0 here, which the loop condition tests, so no entry address is
    // formed from it.
    const std::uint64_t entries =
        effect_sound ? pointer_at(*effect + o::shader_parameters::k_entries) : 0;
    // The explicit template argument is needed because the count is a byte and the limit is 32
    // bits wide. A missing count becomes 0 and skips the loop.
    const std::uint32_t n = std::min<std::uint32_t>(locals.value_or(0), k_parameters_shown);
    for (std::uint32_t i = 0; entries != 0 && i < n; ++i) {
        namespace sp = o::shader_parameters;
        const std::uint64_t e = entries + i * sp::k_entry_size;
        // The whole entry is tested first because the reads that follow dereference their
        // optionals without a check. Entries of another type are skipped, but i still counts them,
        // so the logged number is the entry's real position in the array.
        if (!is_readable(e, sp::k_entry_size) ||
            *value_at<std::uint8_t>(e + sp::k_entry_type) != sp::k_type_texture) {
            continue;
        }
        rt::debug_log("native_mesh:       tex local[{}] name={:#010x} sem={:#010x} slot={}", i,
                      *value_at<std::uint32_t>(e + sp::k_entry_hash),
                      *value_at<std::uint32_t>(e + sp::k_entry_hash + 4),
                      *value_at<std::uint16_t>(e + sp::k_entry_slot));
    }
}

// The caller must have established that 4 * count bytes are readable, as each read is dereferenced
// unchecked. Every word takes nine characters, eight hex digits and a space, so the result ends in
// a space.
std::string word_list(std::uint64_t address, std::uint32_t count) {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        out += rt::format("{:08x} ", *value_at<std::uint32_t>(address + 4ull * i));
    }
    return out;
}

// Logs the vertex channels, the first words of vertex data, samples from chosen channels and then
// the meshlet words. The vertex parts are independent of the meshlet part: a layout that does not
// read removes the channel list and the samples only.
void dump_streams(const GeometryInfo& g) {
    const std::uint64_t layout = pointer_at(g.vertex_buffer + o::vertex_buffer::k_layout);
    VertexLayout l;
    // The order matters: each && stops the chain, so the layout and format blocks are tested
    // before bytes are copied out of them. The arrays in l may be used only when this is true,
    // because a failure midway can leave some of them unfilled.
    const bool layout_reads =
        layout != 0 && is_readable(layout, o::vertex_layout::k_size) &&
        is_plausible_pointer(g.vertex_format, 4) &&
        is_readable(g.vertex_format, o::vertex_format::k_size) &&
        read_bytes_checked(layout, std::as_writable_bytes(std::span(l.slot_offsets))) &&
        read_bytes_checked(layout + o::vertex_layout::k_slot_sizes,
                           std::as_writable_bytes(std::span(l.slot_sizes))) &&
        read_bytes_checked(g.vertex_format + o::vertex_format::k_slot_formats,
                           std::as_writable_bytes(std::span(l.slot_formats)));
    if (layout_reads) {
        std::string channels;
        for (std::size_t s = 0; s < k_slot_count; ++s) {
            // The shift binds tighter than the &, so this tests bit s of the mask. A mask of 0x11
            // lists channels 0 and 4.
            if ((g.slot_mask >> s & 1) != 0) {
                channels += rt::format("ch{}(fmt={} off={:#x} str={}) ", s, l.slot_formats[s],
                                       l.slot_offsets[s], l.slot_sizes[s]);
            }
        }
        // The dereference relies on layout_reads, which includes a readability test over the
        // layout's full size. The count sits above the low k_capacity_shift bits, hence the shift
        // in the log call.
        const std::uint32_t capacity =
            *value_at<std::uint32_t>(layout + o::vertex_layout::k_capacity);
        rt::debug_log("native_mesh:         soa vcl={:#x} actual_verts={} channels=[{}]", layout,
                      capacity >> o::vertex_layout::k_capacity_shift, channels);
    }
    const std::uint64_t vd = g.vertex_data;
    if (is_plausible_pointer(vd, 4) && g.vertex_count > 3) {
        // The vertex count also limits the number of words: 10 vertices give 10 words, or 40
        // bytes, although the label in the log line stays "hdr[0..32]".
        const std::uint32_t n = std::min(g.vertex_count, k_header_words_shown);
        rt::debug_log(
            "native_mesh:         vb flags={} tf={} hdr[0..32]=[{}]",
            shown(value_at<std::uint16_t>(g.vertex_buffer + o::vertex_buffer::k_flags), "{:#06x}"),
            shown(value_at<std::uint16_t>(g.vertex_buffer + o::vertex_buffer::k_type_flags),
                  "{:#06x}"),
            is_readable(vd, 4ull * n) ? word_list(vd, n) : std::string("none"));
        for (const std::size_t s : k_sampled_slots) {
            if (!layout_reads || (g.slot_mask >> s & 1) == 0) {
                continue;
            }
            // The offset is relative to the start of the vertex data, and the slot size serves as
            // the distance to the same channel's next vertex. With size 12, v0 covers bytes 0 to 7
            // and v1 bytes 12 to 19 from the offset, which is the size + 8 bytes tested below.
            const std::uint64_t off = l.slot_offsets[s];
            const std::uint8_t size = l.slot_sizes[s];
            // Both vertices' two words are printed: all of them must read.
            if (off < k_sample_offset_min || size < k_sample_size_min ||
                !is_readable(vd + off, size + 8ull)) {
                continue;
            }
            // Two words make 18 characters with the trailing space; keeping 17 drops it. With a
            // size of 4 the second word of v0 is the same memory as the first word of v1.
            rt::debug_log("native_mesh:         sample ch{} off={:#x} str={}: v0=[{}] v1=[{}]", s,
                          off, size, word_list(vd + off, 2).substr(0, 17),
                          word_list(vd + off + size, 2).substr(0, 17));
        }
    }
    const std::uint64_t mb = g.meshlet_buffer;
    // Ends the whole function, so output that does not depend on meshlets has to come before this
    // point.
    if (!is_plausible_pointer(mb, 4) || g.meshlet_count == 0) {
        return;
    }
    namespace m = o::meshlet_buffer;
    const std::optional<std::uint32_t> elements = value_at<std::uint32_t>(mb + m::k_word_count);
    const std::optional<std::uint64_t> cpu = word_at(mb + m::k_words);
    rt::debug_log("native_mesh:         md_buf elems={} flags={} tf={} cpu={} gpu={}",
                  shown(elements), shown(value_at<std::uint16_t>(mb + m::k_flags), "{:#06x}"),
                  shown(value_at<std::uint16_t>(mb + m::k_type_flags), "{:#06x}"), hex(cpu),
                  hex(word_at(mb + m::k_gpu_address)));
    // The words are read from the CPU copy only: a GPU address is no address of this process.
    const std::uint32_t n = std::min(elements.value_or(0), k_meshlet_words_shown);
    if (!cpu || !is_plausible_pointer(*cpu, 4) || n == 0 || !is_readable(*cpu, 4ull * n)) {
        return;
    }
    // Prints 16 words a line, with the last line taking the remainder: 40 words give lines
    // starting at 0, 16 and 32, the last holding 8.
    for (std::uint32_t first = 0; first < n; first += k_meshlet_words_per_line) {
        rt::debug_log(
            "native_mesh:         md_u32[{}..]=[{}]", first,
            word_list(*cpu + 4ull * first, std::min(k_meshlet_words_per_line, n - first)));
    }
}

// Prints nothing when read_geometry_info reports found as 0. dump_model passes on whatever
// pointer_at returns, including 0 for an array slot that does not read, so that call must cope
// with a zero address.
void dump_geometry(std::uint16_t index, std::uint64_t geometry, bool streams) {
    const GeometryInfo g = read_geometry_info(geometry);
    if (g.found == 0) {
        return;
    }
    rt::debug_log("native_mesh:       geom[{}]={:#x} vb=(n={} stride={} gpu={:#x}) ib=(n={} "
                  "stride={} gpu={:#x}) vdecl_mask={:#x} preskin={:#x} md=(cnt={} hdr={:#x} "
                  "buf={:#x} gpu={:#x})",
                  index, geometry, g.vertex_count, g.vertex_stride, g.vertex_data, g.index_count,
                  g.index_stride, g.index_gpu_address, g.slot_mask, g.pre_skin_data,
                  g.meshlet_count, g.descriptor_word, g.meshlet_buffer, g.meshlet_gpu_address);
    if (streams) {
        dump_streams(g);
    }
}

// The log line carries the geometry count as stored, while the loop visits at most three. Streams
// are dumped for geometry 0 of a detailed model only, which keeps the long word listings to one
// per model.
void dump_model(std::uint16_t index, std::uint64_t model, bool detailed) {
    const std::optional<std::uint16_t> geometries =
        value_at<std::uint16_t>(model + o::model::k_geometry_count);
    rt::debug_log("native_mesh:     model[{}]={:#x} geoms={} mat_cnt={} mask={} flags={}", index,
                  model, shown(geometries),
                  shown(value_at<std::uint16_t>(model + o::model::k_palette_count)),
                  shown(value_at<std::uint8_t>(model + o::model::k_mask_byte), "{:#x}"),
                  shown(value_at<std::uint8_t>(model + o::model::k_flags_byte), "{:#x}"));
    const std::uint64_t array = pointer_at(model + o::model::k_geometries);
    const std::uint16_t n = std::min(geometries.value_or(0), k_geometries_shown);
    for (std::uint16_t i = 0; array != 0 && i < n; ++i) {
        dump_geometry(i, pointer_at(array + 8ull * i), detailed && i == 0);
    }
}

} // namespace

// Logs the drawable's top-level pointers, then descends through lod0 alone into its first models.
// The detailed flag adds the shader parameters and is passed down to enable the stream dump. The
// shader group and lod0 are checked separately, so a bad group does not prevent the models from
// being listed.
void dump_drawable(std::string_view label, std::uint64_t drawable, bool detailed) {
    const std::optional<std::uint64_t> group = word_at(drawable + o::drawable::k_shader_group);
    const bool group_sound = group && is_plausible_pointer(*group, 4);
    const std::optional<std::uint16_t> shaders =
        group_sound ? value_at<std::uint16_t>(*group + o::shader_group::k_shader_count)
                    : std::nullopt;
    const std::optional<std::uint64_t> lod0 = word_at(drawable + o::drawable::k_lod0);
    rt::debug_log("native_mesh:   {} drw={:#x} sg={} (shaders={}) lod0={} bucket0={}", label,
                  drawable, hex(group), shown(shaders), hex(lod0),
                  hex(word_at(drawable + o::drawable::k_hidden_block)));
    if (detailed && group_sound) {
        dump_shader(*group);
    }
    if (!lod0 || !is_plausible_pointer(*lod0, 4)) {
        return;
    }
    const std::uint64_t models = pointer_at(*lod0 + o::lod::k_models);
    const std::uint16_t n = std::min(
        value_at<std::uint16_t>(*lod0 + o::lod::k_model_count).value_or(0), k_models_shown);
    for (std::uint16_t i = 0; models != 0 && i < n; ++i) {
        // An empty or implausible slot is skipped without ending the loop, and the models after it
        // keep their own index in the log.
        if (const std::uint64_t model = pointer_at(models + 8ull * i)) {
            dump_model(i, model, detailed);
        }
    }
}

// Logs the block's header and one line per component; with dump_drawables set, it also descends
// into one drawable of each component that has one.
void dump_render_data(std::string_view label, std::uint64_t rd, bool dump_drawables) {
    namespace r = o::render_data;
    const std::optional<std::uint32_t> count = value_at<std::uint32_t>(rd + r::k_component_count);
    const std::optional<std::uint64_t> table = word_at(rd + r::k_components);
    const std::optional<std::uint64_t> mask = word_at(rd + r::k_hidden_mask);
    // The 64-bit mask is printed as two halves, low first: 0x0000000100000002 appears as
    // [0x00000002, 0x00000001].
    rt::debug_log("native_mesh: render_data[{}]={:#x} comps={} entries={} low_lod={} "
                  "hidden=[{}, {}]",
                  label, rd, shown(count), hex(table),
                  shown(value_at<std::uint32_t>(rd + r::k_hidden_word)),
                  mask ? rt::format("{:#010x}", *mask & 0xFFFFFFFF) : std::string("none"),
                  mask ? rt::format("{:#010x}", *mask >> 32) : std::string("none"));
    // A count outside 1 to 64 is taken as a sign that the block is not valid, so the table is not
    // walked at all.
    if (!count || *count < 1 || *count > k_parts_max || !table ||
        !is_plausible_pointer(*table, 4)) {
        return;
    }
    namespace c = o::component;
    std::uint32_t dumped = 0;
    for (std::uint32_t j = 0; j < *count; ++j) {
        // Components lie inline in the table, one every k_component_size bytes, unlike models and
        // geometries, which are reached through arrays of pointers.
        const std::uint64_t e = *table + r::k_component_size * j;
        rt::debug_log("native_mesh:   comp[{}] flags={} hd=(drw={} sg={}) mid=(drw={} sg={}) "
                      "low=(drw={} sg={})",
                      j, shown(value_at<std::uint8_t>(e + c::k_flags), "{:#04x}"),
                      hex(word_at(e + c::k_drawable_high)), hex(word_at(e + c::k_shader_group)),
                      hex(word_at(e + c::k_drawable_mid)), hex(word_at(e + c::k_shader_group_mid)),
                      hex(word_at(e + c::k_drawable_low)), hex(word_at(e + c::k_shader_group_low)));
        if (!dump_drawables) {
            continue;
        }
        // Takes the first plausible pointer in the order high, mid, low, and the break keeps it to
        // one drawable per component. Since dumped counts drawables and not components, a
        // component without one does not use up either of the two detailed dumps.
        for (const std::uint64_t level :
             {c::k_drawable_high, c::k_drawable_mid, c::k_drawable_low}) {
            if (const std::uint64_t d = pointer_at(e + level)) {
                dump_drawable("comp", d, dumped < k_detailed_parts);
                ++dumped;
                break;
            }
        }
    }
}

// Stops early when the entity is not a live ped, its address is implausible or the draw handler is
// missing. A missing skeleton is only logged, because the drawables are reached through the draw
// handler and do not need it.
void dump_ped_drawables(const EntityRef& ped) {
    if (ped.kind != EntityKind::Ped || !ped.is_live()) {
        rt::debug_log("native_mesh: ped is not alive");
        return;
    }
    if (!is_plausible_pointer(ped.address, 4)) {
        rt::debug_log("native_mesh: invalid ped ptr {:#x}", ped.address);
        return;
    }
    const std::uint64_t skeleton = skeleton_of(PedRef::make(ped.address, ped.generation));
    if (!is_plausible_pointer(skeleton, 4)) {
        rt::debug_log("native_mesh: ped={:#x} skel=NULL", ped.address);
    } else {
        dump_skeleton(ped.address, skeleton);
    }
    const std::uint64_t dh = pointer_at(ped.address + o::draw_object::k_of_ped);
    if (dh == 0) {
        rt::debug_log("native_mesh: ped={:#x} draw_handler=NULL", ped.address);
        return;
    }
    const std::optional<std::uint64_t> direct = word_at(dh + o::draw_object::k_own_drawable);
    const std::optional<std::uint64_t> render = word_at(dh + o::draw_object::k_render_data_first);
    const std::optional<std::uint64_t> main = word_at(dh + o::draw_object::k_render_data_second);
    rt::debug_log("native_mesh: draw_handler={:#x} direct_drw={} rd_render={} rd_main={}", dh,
                  hex(direct), hex(render), hex(main));
    if (direct && is_plausible_pointer(*direct, 4)) {
        dump_drawable("direct", *direct, true);
    }
    const bool render_sound = render && is_plausible_pointer(*render, 4);
    if (render_sound) {
        dump_render_data("render", *render, true);
    }
    // Comparing the optionals keeps a block shared by both fields from being logged twice. When
    // they differ, the second block lists its components only, unless the first pointer was
    // unusable; then it supplies the drawables instead.
    if (main && is_plausible_pointer(*main, 4) && main != render) {
        dump_render_data("main", *main, !render_sound);
    }
}

// Turns a bare address into a live reference first, so the entity overload has the generation it
// needs to build its PedRef.
void dump_ped_drawables(std::uint64_t ped) {
    const std::optional<PedRef> live = live_ped(ped);
    if (!live) {
        rt::debug_log("native_mesh: ped is not alive");
        return;
    }
    dump_ped_drawables(live->entity);
}

} // namespace quarn
