/*
 * Walks the game's drawables, shaders, ped render data and skeletons in raw memory and hands back
 * copies, addresses and counts. A structure is followed pointer by pointer through checked reads,
 * and a step that fails ends the walk with an empty optional, an empty list, false or 0. Direct
 * loads and stores come after a range test over the memory they touch. Parameter numbers, bound
 * textures, skeletons and bone indices come from calling the game's own functions. Shader index
 * patches return a record of each overwritten value, and the restore functions work through such
 * records from newest to oldest.
 */
#include "quarn/game/drawables.hpp"

#include <algorithm>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/own_textures.hpp"
#include "quarn/game/packed_position.hpp"
#include "quarn/game/ped_drawables.hpp"

namespace quarn {

namespace {

namespace o = offsets;

constexpr std::uint64_t k_pointer_size = 8;
// Bytes of a drawable entry that must be readable before next_valid_drawable starts to probe it.
constexpr std::uint64_t k_drawable_entry_readable = 256;
// The largest entry offset whose 64-bit word still lies inside a component entry.
constexpr std::uint64_t k_component_word_max = o::render_data::k_component_size - 8;

using ParameterNumberFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t description, std::uint32_t hash,
                                                      std::uint64_t zero);
using BoundTextureFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t block, std::uint16_t slot);
using SkeletonOfFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t entity);
using BoneIndexFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t skeleton, std::uint32_t tag,
                                                std::int32_t* index);

// Copies with memcpy because a raw address carries no promise of alignment or object type, which a
// plain dereference would need. There is no check here: the caller must have tested sizeof(T)
// bytes at the address first.
template <class T>
T load(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// The writing twin of load. The caller must have found the range writable, and must keep the old
// value itself if the write is to be undone.
template <class T>
void store(std::uint64_t address, T value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

// A count that did not read fails the same way as a count of zero, so callers need one test for
// both.
bool in_range(std::optional<std::uint16_t> count, std::uint16_t max) {
    return count && *count >= 1 && *count <= max;
}

// The plausible pointers among `count` words at `array`: one test over the whole array when it
// is readable, else each word on its own (the same answers, fewer memory queries).
std::vector<std::uint64_t> pointer_list(std::uint64_t array, std::size_t count) {
    // Words that fail the pointer test are dropped, not kept as gaps. If the middle one of three
    // words fails, the list holds two entries and the third word sits at position 1, so a position
    // in this list is not an index into the game's array.
    std::vector<std::uint64_t> list;
    if (count == 0) {
        return list;
    }
    list.reserve(count);
    // One unreadable page must not lose the whole list, so a failed test here only switches the
    // loop to word by word reads.
    const bool whole = is_readable(array, count * k_pointer_size);
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t at = array + j * k_pointer_size;
        if (whole) {
            const auto value = load<std::uint64_t>(at);
            if (is_plausible_pointer(value, 4)) {
                list.push_back(value);
            }
        } else if (const std::optional<std::uint64_t> value = read_ptr_checked(at)) {
            list.push_back(*value);
        }
    }
    return list;
}

// Bytes from a tested range into a fixed array.
template <class T, std::size_t N>
void copy_out(std::uint64_t address, std::array<T, N>& out) {
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), sizeof(T) * N);
}

// The ped's first render data, or 0.
std::uint64_t first_render_data(const PedRef& ped) {
    const std::vector<std::uint64_t> list = render_data_list(ped_drawable(ped));
    return list.empty() ? 0 : list.front();
}

// A render data's component entries: count clamped to 64, entries pointer as read.
struct Components {
    // Carried as read and not yet tested, so a user must test the part of the array it touches
    // before loading from it.
    std::uint64_t entries = 0;
    std::uint32_t count = 0;
};
std::optional<Components> components_of(std::uint64_t render_data) {
    const std::optional<std::uint32_t> count =
        read_u32_checked(render_data + o::render_data::k_component_count);
    const std::optional<std::uint64_t> entries =
        read_u64_checked(render_data + o::render_data::k_components);
    if (!count || !entries) {
        return std::nullopt;
    }
    // A stored count of 70 comes back as 64, which bounds the loops and range tests built on it
    // even when the word holds garbage.
    return Components{*entries, std::min<std::uint32_t>(*count, k_components_max)};
}

// The entries of the first render data tested readable over max(count, 1) entries.
std::optional<Components> readable_components(const PedRef& ped) {
    const std::optional<Components> c = components_of(first_render_data(ped));
    // With a count of 0 the range would be zero bytes long, so at least one entry has to be
    // readable for the array to be accepted.
    if (!c || !is_readable(c->entries, std::max<std::uint64_t>(c->count, 1) *
                                           o::render_data::k_component_size)) {
        return std::nullopt;
    }
    return c;
}

} // namespace

// ---- Drawable walk --------------------------------------------------------------------------

bool probe_drawable(std::uint64_t drawable) {
    // Follows one path down: shader group, LOD 0, first model, first geometry, then its vertex
    // buffer and format. The counts on the way must lie between 1 and their probe limits, which
    // rejects memory that merely happens to hold pointers. Later models and geometries are not
    // looked at, so a true answer does not vouch for them.
    const std::optional<std::uint64_t> group =
        read_ptr_checked(drawable + o::drawable::k_shader_group);
    if (!group ||
        !in_range(read_u16_checked(*group + o::shader_group::k_shader_count), k_probe_shader_max) ||
        !read_ptr_checked(*group + o::shader_group::k_shaders)) {
        return false;
    }
    const std::optional<std::uint64_t> lod = read_ptr_checked(drawable + o::drawable::k_lod0);
    const std::optional<std::uint64_t> models =
        lod ? read_ptr_checked(*lod + o::lod::k_models) : std::nullopt;
    if (!models || !in_range(read_u16_checked(*lod + o::lod::k_model_count), k_probe_model_max)) {
        return false;
    }
    // The models word points to an array of model pointers, so reading it once more yields the
    // first model.
    const std::optional<std::uint64_t> model = read_ptr_checked(*models);
    const std::optional<std::uint64_t> geometries =
        model ? read_ptr_checked(*model + o::model::k_geometries) : std::nullopt;
    if (!geometries ||
        !in_range(read_u16_checked(*model + o::model::k_geometry_count), k_probe_geometry_max)) {
        return false;
    }
    const std::optional<std::uint64_t> geometry = read_ptr_checked(*geometries);
    return geometry && read_ptr_checked(*geometry + o::geometry::k_vertex_buffer) &&
           read_ptr_checked(*geometry + o::geometry::k_vertex_format);
}

// A count that does not read becomes 0 and gives an empty list, and a large one is cut to
// k_lod_models_max. Since pointer_list drops bad words, the result may be shorter than the stored
// count.
std::vector<std::uint64_t> read_models(std::uint64_t lod0) {
    const std::optional<std::uint64_t> array = read_ptr_checked(lod0 + o::lod::k_models);
    if (!array) {
        return {};
    }
    const std::uint16_t count = read_u16_checked(lod0 + o::lod::k_model_count).value_or(0);
    return pointer_list(*array, std::min<std::size_t>(count, k_lod_models_max));
}

// Same scheme as read_models, one level down. Do not pair a position in this list with the model's
// shader index array: a dropped pointer shifts the ones after it.
std::vector<std::uint64_t> read_geometries(std::uint64_t model) {
    const std::optional<std::uint64_t> array = read_ptr_checked(model + o::model::k_geometries);
    if (!array) {
        return {};
    }
    const std::uint16_t count = read_u16_checked(model + o::model::k_geometry_count).value_or(0);
    return pointer_list(*array, std::min<std::size_t>(count, k_model_geometries_max));
}

// The table pointer is read again on each call, so a table that moved between calls is followed.
// When it does not read, the cursor stays where it is and a later call can go on from there.
std::optional<std::uint64_t> next_valid_drawable(DrawableCursor& cursor) {
    const std::optional<std::uint64_t> table = read_ptr_checked(cursor.table_word);
    if (!table) {
        return std::nullopt;
    }
    while (cursor.next < cursor.end) {
        // Entries lie in the table itself rather than behind pointers, so the address is the index
        // times the entry size. The index is widened first so that the product is formed in 64
        // bits.
        const std::uint64_t entry = *table + std::uint64_t{cursor.next} * o::drawable::k_entry_size;
        // Advanced before the test, so bad entries are passed over and the next call resumes
        // behind the one returned. With next 3, end 6, entry 3 bad and entry 4 good, the call
        // returns entry 4 and leaves next at 5.
        ++cursor.next;
        if (is_readable(entry, k_drawable_entry_readable) && probe_drawable(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

// Sums LOD 0 only. A geometry that read_geometry refuses adds nothing, so 0 can mean either an
// unreadable drawable or an empty one.
std::uint32_t drawable_vertex_total(std::uint64_t drawable) {
    const std::optional<std::uint64_t> lod = read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod) {
        return 0;
    }
    std::uint32_t total = 0;
    for (const std::uint64_t model : read_models(*lod)) {
        for (const std::uint64_t geometry : read_geometries(model)) {
            if (const std::optional<HostGeometry> g = read_geometry(geometry)) {
                total += g->vertex_count; // wraps, as the game's own totals do
            }
        }
    }
    return total;
}

// ---- Geometry and layout --------------------------------------------------------------------

namespace {

// The meshlet fields of a geometry, each where its step reads.
void read_meshlet_data(std::uint64_t geometry, HostGeometry& out) {
    // Fills the fields as far as the chain reads and then stops. A geometry with a descriptor but
    // no buffer keeps meshlet_descriptor and descriptor_word, while the buffer fields stay as
    // HostGeometry starts them.
    const std::optional<std::uint64_t> descriptor =
        read_ptr_checked(geometry + o::geometry::k_meshlet_data);
    if (!descriptor) {
        return;
    }
    out.meshlet_descriptor = *descriptor;
    out.descriptor_word =
        read_value_checked<std::uint64_t>(*descriptor + o::meshlet_data::k_descriptor_word)
            .value_or(0);
    const std::optional<std::uint64_t> buffer =
        read_ptr_checked(*descriptor + o::meshlet_data::k_buffer);
    if (!buffer) {
        return;
    }
    out.meshlet_buffer = *buffer;
    out.meshlet_words =
        read_value_checked<std::uint64_t>(*buffer + o::meshlet_buffer::k_words).value_or(0);
    // The word count is widened before the multiplication: 0x40000000 words are 0x100000000 bytes,
    // which would become 0 in 32 bits.
    out.meshlet_bytes =
        std::uint64_t{read_value_checked<std::uint32_t>(*buffer + o::meshlet_buffer::k_word_count)
                          .value_or(0)} *
        4;
    // meshlet_words may be 0 or stale at this point, since it was read as a plain value, so the
    // range is tested before the first words are copied.
    if (is_readable(out.meshlet_words, sizeof out.first_meshlet_words)) {
        copy_out(out.meshlet_words, out.first_meshlet_words);
    }
}

// The end of the longest used stream, at least the header; 0 for an impossible vertex count.
std::uint64_t vertex_data_bytes(const HostGeometry& g) {
    // Callers take 0 as a size that must not be read. Refusing huge counts here also keeps a
    // garbage capacity word from producing an enormous range.
    if (g.vertex_count >= k_vertex_count_limit) {
        return 0;
    }
    std::uint64_t length = k_vertex_data_min;
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        // The shift binds tighter than the mask, so this tests bit s. A slot mask of 5 makes slots
        // 0 and 2 count, and the sizes and offsets of the other slots are ignored.
        if ((g.slot_mask >> s & 1) != 0) {
            // A stream ends at its offset plus one element per vertex. For 100 vertices, an
            // element size of 16 and an offset of 1000 that is 100 * 16 + 1000 = 2600. The maximum
            // is taken because the streams need not be stored in slot order.
            const std::uint64_t end =
                std::uint64_t{g.vertex_count} * g.slot_sizes[s] + g.slot_offsets[s];
            length = std::max(length, end);
        }
    }
    return length;
}

} // namespace

std::optional<HostGeometry> read_geometry(std::uint64_t geometry) {
    // Each step runs only when the one before it gave a value, so testing vertex_data at the end
    // covers the buffer, format and layout as well. The vertex data address itself is taken as a
    // plain value, without a pointer test.
    const std::optional<std::uint64_t> buffer =
        read_ptr_checked(geometry + o::geometry::k_vertex_buffer);
    const std::optional<std::uint64_t> format =
        buffer ? read_ptr_checked(geometry + o::geometry::k_vertex_format) : std::nullopt;
    const std::optional<std::uint64_t> layout =
        format ? read_ptr_checked(*buffer + o::vertex_buffer::k_layout) : std::nullopt;
    const std::optional<std::uint64_t> vertex_data =
        layout ? read_value_checked<std::uint64_t>(*buffer + o::vertex_buffer::k_vertex_data)
               : std::nullopt;
    // The loads and copies below go straight to memory, so the layout and format records must be
    // readable over their full size first.
    if (!vertex_data || !is_readable(*layout, o::vertex_layout::k_size) ||
        !is_readable(*format, o::vertex_format::k_size)) {
        return std::nullopt;
    }
    HostGeometry g;
    g.geometry = geometry;
    g.vertex_buffer = *buffer;
    g.layout = *layout;
    g.vertex_format = *format;
    g.vertex_data = *vertex_data;
    g.slot_mask = load<std::uint64_t>(*format + o::vertex_format::k_slot_mask);
    copy_out(*format + o::vertex_format::k_slot_formats, g.slot_formats);
    copy_out(*layout + o::vertex_layout::k_slot_offsets, g.slot_offsets);
    copy_out(*layout + o::vertex_layout::k_slot_sizes, g.slot_sizes);
    // The count shares its word with lower bits that are not part of it, so the raw word must be
    // shifted before it is used as a number of vertices.
    g.vertex_count = load<std::uint32_t>(*layout + o::vertex_layout::k_capacity) >>
                     o::vertex_layout::k_capacity_shift;
    // Must follow the lines above: the size is worked out from the vertex count, slot mask, slot
    // sizes and slot offsets already stored in g.
    g.vertex_data_bytes = vertex_data_bytes(g);
    // An unreadable header does not fail the call. The geometry is still returned with its header
    // left as it started, and geometry_buffers_readable is the test to make before the vertex data
    // is used.
    if (is_readable(g.vertex_data, o::vertex_data::k_header_size)) {
        copy_out(g.vertex_data, g.header);
    }
    // The index buffer is optional here too: without one the geometry is still valid and
    // index_count is not set.
    if (const std::optional<std::uint64_t> index_buffer =
            read_ptr_checked(geometry + o::geometry::k_index_buffer)) {
        g.index_count =
            read_value_checked<std::uint32_t>(*index_buffer + o::index_buffer::k_index_count)
                .value_or(0);
    }
    read_meshlet_data(geometry, g);
    return g;
}

bool geometry_buffers_readable(const HostGeometry& geometry) {
    // The zero tests come first because a zero is a marker, not a length: vertex_data_bytes is 0
    // for an impossible vertex count, and meshlet_bytes is 0 when the word count is zero or did
    // not read. A geometry without meshlet words therefore fails, however good its vertex data is.
    return geometry.vertex_data_bytes != 0 && geometry.meshlet_bytes != 0 &&
           is_readable(geometry.vertex_data, geometry.vertex_data_bytes) &&
           is_readable(geometry.meshlet_words, geometry.meshlet_bytes);
}

std::optional<VertexLayout> read_vertex_layout(std::uint64_t vertex_format,
                                               std::uint64_t vertex_buffer) {
    // Stricter than read_geometry: the vertex data must be a plausible pointer and its header must
    // read, or nothing is returned. The caller gets a layout with its header filled in or none at
    // all.
    if (!is_plausible_pointer(vertex_format, 4) || !is_plausible_pointer(vertex_buffer, 4)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> layout =
        read_ptr_checked(vertex_buffer + o::vertex_buffer::k_layout);
    const std::optional<std::uint64_t> vertex_data =
        layout ? read_ptr_checked(vertex_buffer + o::vertex_buffer::k_vertex_data) : std::nullopt;
    // The three ranges are tested together before the first copy, so the copies below need no
    // checks of their own.
    if (!vertex_data || !is_readable(vertex_format, o::vertex_format::k_size) ||
        !is_readable(*layout, o::vertex_layout::k_size) ||
        !is_readable(*vertex_data, o::vertex_data::k_header_size)) {
        return std::nullopt;
    }
    VertexLayout out;
    copy_out(*vertex_data, out.header);
    copy_out(*layout + o::vertex_layout::k_slot_offsets, out.slot_offsets);
    out.slot_mask = load<std::uint64_t>(vertex_format + o::vertex_format::k_slot_mask);
    copy_out(vertex_format + o::vertex_format::k_slot_formats, out.slot_formats);
    copy_out(*layout + o::vertex_layout::k_slot_sizes, out.slot_sizes);
    return out;
}

// The index is a position in the model's stored geometry array, counted before bad pointers are
// dropped, so it may differ from a position in the list that read_geometries returns.
std::optional<std::uint16_t> geometry_shader_index(std::uint64_t model, std::uint32_t index) {
    const std::optional<std::uint64_t> array = read_ptr_checked(model + o::model::k_shader_indices);
    const std::optional<std::uint16_t> count =
        array ? read_u16_checked(model + o::model::k_geometry_count) : std::nullopt;
    // One index per geometry: an index past the count would read whatever follows the array.
    if (!count || index >= *count) {
        return std::nullopt;
    }
    // The entries are 16 bits wide, so index 5 is read at byte 10 of the array.
    return read_value_checked<std::uint16_t>(*array + std::uint64_t{index} * 2);
}

namespace {

// [first, end) clamped to the layout info's vertex count (at most 0x100000); empty when the
// count does not read.
struct VertexRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool empty() const { return first >= end; }
};
VertexRange clamp_to_layout(std::uint64_t layout, std::uint32_t first, std::uint32_t end) {
    // The result may start past its end, so callers must ask empty() before using it. With 300
    // vertices in the layout, [100, 500) becomes [100, 300), while [400, 500) becomes [400, 300),
    // which counts as empty.
    if (first >= end) {
        return {};
    }
    const std::optional<std::uint32_t> capacity =
        read_u32_checked(layout + o::vertex_layout::k_capacity);
    if (!capacity) {
        return {};
    }
    const std::uint32_t count =
        std::min(*capacity >> o::vertex_layout::k_capacity_shift, k_vertex_count_limit);
    return {first, std::min(end, count)};
}

// The address of element `first` of a stream and the byte length up to the end of element
// `end - 1`, or none when it does not fit in 64 bits.
struct Span {
    std::uint64_t start;
    std::uint64_t length;
};
std::optional<Span> stream_span(std::uint64_t data, std::uint64_t offset, std::uint64_t stride,
                                std::uint64_t width, VertexRange range) {
    // The range must not be empty, or end - first - 1 would wrap. For elements [10, 13) with
    // stride 16 and width 2 the start is data + offset + 160 and the length is 2 * 16 + 2 = 34.
    std::uint64_t start = 0;
    std::uint64_t skip = 0;
    // Offset and data come from game memory, so each step of the sum is checked. A wrapped sum
    // would be a small address that has nothing to do with the stream.
    if (__builtin_mul_overflow(std::uint64_t{range.first}, stride, &skip) ||
        __builtin_add_overflow(data, offset, &start) ||
        __builtin_add_overflow(start, skip, &start)) {
        return std::nullopt;
    }
    return Span{start, std::uint64_t{range.end - range.first - 1} * stride + width};
}

} // namespace

std::vector<BlendIndices> read_blend_indices(std::uint64_t layout, std::uint64_t vertex_data,
                                             std::uint32_t first, std::uint32_t end) {
    // Element i of the result belongs to vertex first + i. The list ends early when the layout has
    // fewer vertices than asked for, so callers must go by its size and not by end - first.
    const VertexRange range = clamp_to_layout(layout, first, end);
    if (range.empty()) {
        return {};
    }
    constexpr std::size_t slot = o::vertex_layout::k_blend_index_slot;
    // Slot offsets are 32-bit words and slot sizes are single bytes, hence the factor 4 here and
    // none in the size read below.
    const std::optional<std::uint32_t> offset =
        read_u32_checked(layout + o::vertex_layout::k_slot_offsets + 4 * slot);
    const std::optional<std::uint8_t> size =
        read_value_checked<std::uint8_t>(layout + o::vertex_layout::k_slot_sizes + slot);
    if (!offset || !size) {
        return {};
    }
    // A 4-byte slot holds four bone bytes per vertex; any other, four 32-bit words whose first
    // holds the index in its low 16 bits.
    const bool bytes = *size == 4;
    const std::uint64_t stride = bytes ? 4 : 16;
    // The width is what is really loaded from the last vertex, 1 or 2 bytes, not the full stride.
    // Three vertices of a 4-byte slot need 2 * 4 + 1 = 9 readable bytes, so a stream that ends
    // right there is still accepted.
    const std::optional<Span> span =
        stream_span(vertex_data, *offset, stride, bytes ? 1 : 2, range);
    if (!span || !is_readable(span->start, span->length)) {
        return {};
    }
    std::vector<BlendIndices> out;
    out.reserve(range.end - range.first);
    for (std::uint64_t v = 0; v < range.end - range.first; ++v) {
        const std::uint64_t at = span->start + v * stride;
        const std::uint16_t index = bytes ? load<std::uint8_t>(at) : load<std::uint16_t>(at);
        // The vertex's first index is repeated in the four places, so a vertex whose first bone is
        // 7 gives 7, 7, 7, 7. The other three stored indices are not read.
        out.push_back({index, index, index, index});
    }
    return out;
}

std::vector<Vec3> read_positions(std::uint64_t layout, std::uint64_t vertex_data,
                                 std::uint64_t offset, std::uint32_t first, std::uint32_t end) {
    // As in read_blend_indices, element i belongs to vertex first + i and the list may be shorter
    // than asked for. The stream offset is the caller's: the layout is used here for its vertex
    // count alone.
    const VertexRange range = clamp_to_layout(layout, first, end);
    if (range.empty()) {
        return {};
    }
    constexpr std::uint64_t size = o::vertex_data::k_position_size;
    VertexHeader header{};
    const std::optional<Span> span = stream_span(vertex_data, offset, size, size, range);
    // The header is taken from the start of the vertex data, since the packed positions cannot be
    // unpacked without it. If it does not read, no positions are returned, even when the stream
    // itself is readable.
    if (!span || !read_bytes_checked(vertex_data, std::as_writable_bytes(std::span(header))) ||
        !is_readable(span->start, span->length)) {
        return {};
    }
    std::vector<Vec3> out;
    out.reserve(range.end - range.first);
    for (std::uint64_t v = 0; v < range.end - range.first; ++v) {
        const auto* packed = reinterpret_cast<const std::byte*>(span->start + v * size);
        out.push_back(unpack_position(header, std::span<const std::byte, 8>(packed, 8)));
    }
    return out;
}

// ---- Shaders --------------------------------------------------------------------------------

std::optional<DrawableShader> drawable_shader(std::uint64_t drawable, std::uint32_t index) {
    // Goes from the group to the shader, its effect and the effect's parameters. The index is a
    // position in the stored shader array and is checked against the count before the array is
    // touched.
    const std::optional<std::uint64_t> group =
        read_ptr_checked(drawable + o::drawable::k_shader_group);
    const std::optional<std::uint16_t> count =
        group ? read_u16_checked(*group + o::shader_group::k_shader_count) : std::nullopt;
    if (!count || index >= *count) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> array =
        read_ptr_checked(*group + o::shader_group::k_shaders);
    const std::optional<std::uint64_t> shader =
        array ? read_ptr_checked(*array + std::uint64_t{index} * k_pointer_size) : std::nullopt;
    const std::optional<std::uint64_t> effect =
        shader ? read_ptr_checked(*shader + o::shader::k_effect) : std::nullopt;
    const std::optional<std::uint64_t> parameters =
        effect ? read_ptr_checked(*effect + o::effect::k_parameters) : std::nullopt;
    // parameters has a value only if each earlier step had one, so the shader can be dereferenced
    // below without a test of its own.
    if (!parameters) {
        return std::nullopt;
    }
    return DrawableShader{*shader, *parameters};
}

std::optional<std::uint16_t> shader_param_slot(std::uint64_t shader, std::uint32_t hash) {
    namespace sp = o::shader_parameters;
    if (!is_plausible_pointer(shader, 4)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> effect = read_ptr_checked(shader + o::shader::k_effect);
    const std::optional<std::uint64_t> description =
        effect ? read_ptr_checked(*effect + o::effect::k_parameters) : std::nullopt;
    if (!description) {
        return std::nullopt;
    }
    // The lookup walks the description's entries: they must read whole before it is asked.
    const std::optional<std::uint8_t> count =
        read_value_checked<std::uint8_t>(*description + sp::k_count);
    const std::optional<std::uint64_t> entries = read_ptr_checked(*description + sp::k_entries);
    if (!count || *count == 0 || !entries || !is_readable(*entries, *count * sp::k_entry_size)) {
        return std::nullopt;
    }
    // The function lives in the game image and its address may not be known, in which case the
    // answer is the same as for a missing parameter.
    const auto lookup = game_function<ParameterNumberFn>(o::shader::k_fn_parameter_number);
    if (lookup == nullptr) {
        return std::nullopt;
    }
    // The answer is a number from 1 up, with 0 for a hash that is not there. Number 3 means entry
    // 2, hence the number - 1 below. A number above the count is refused because its entry would
    // lie outside the range tested above.
    const std::uint8_t number = lookup(*description, hash, 0);
    if (number == 0 || number > *count) {
        return std::nullopt;
    }
    return read_value_checked<std::uint16_t>(*entries + (number - 1) * sp::k_entry_size +
                                             sp::k_entry_slot);
}

std::optional<std::uint32_t> shader_param_hash(std::uint64_t entries_word, std::uint32_t index) {
    namespace sp = o::shader_parameters;
    // entries_word is the address of the word that holds the entries pointer, not the pointer
    // itself. The entry count is not known here, so the caller has to keep the index below it.
    const std::optional<std::uint64_t> entries = read_ptr_checked(entries_word);
    if (!entries) {
        return std::nullopt;
    }
    const std::uint64_t entry = *entries + std::uint64_t{index} * sp::k_entry_size;
    const std::optional<std::uint8_t> type =
        read_value_checked<std::uint8_t>(entry + sp::k_entry_type);
    // Entries of other types give no hash, so an empty answer does not by itself mean that the
    // entry failed to read.
    if (!type || *type != sp::k_type_texture) {
        return std::nullopt;
    }
    return read_u32_checked(entry + sp::k_entry_hash);
}

ParamSlot geometry_diffuse_slot(std::uint64_t drawable_word, std::uint32_t index) {
    // drawable_word is the address of a word holding the drawable pointer, so a drawable swapped
    // in later is picked up by the next call.
    const std::optional<std::uint64_t> drawable = read_ptr_checked(drawable_word);
    const std::optional<DrawableShader> shader =
        drawable ? drawable_shader(*drawable, index) : std::nullopt;
    const std::optional<std::uint16_t> slot =
        shader ? shader_param_slot(shader->shader, o::shader::k_diffuse_hash) : std::nullopt;
    // Slot 0 is a possible answer, so a flag beside the number tells it from no slot at all.
    return slot ? ParamSlot{true, *slot} : ParamSlot{};
}

std::optional<std::uint32_t> shader_with_param(std::uint64_t shader_group) {
    // Returns the position of the first shader that has the diffuse parameter. Shaders past
    // k_searched_shaders_max are not examined, so an empty answer covers only the part that was
    // searched.
    const std::optional<std::uint64_t> array =
        read_u64_checked(shader_group + o::shader_group::k_shaders);
    const std::optional<std::uint16_t> stored =
        read_u16_checked(shader_group + o::shader_group::k_shader_count);
    if (!array || !stored || *stored == 0) {
        return std::nullopt;
    }
    const std::size_t count = std::min<std::size_t>(*stored, k_searched_shaders_max);
    if (!is_readable(*array, count * k_pointer_size)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The array range was tested as a whole, so the word is loaded directly. The shader it
        // names is still unproven and goes through checked reads from here on.
        const auto shader = load<std::uint64_t>(*array + i * k_pointer_size);
        const std::optional<std::uint64_t> effect = read_ptr_checked(shader + o::shader::k_effect);
        const std::optional<std::uint64_t> description =
            effect ? read_ptr_checked(*effect + o::effect::k_parameters) : std::nullopt;
        if (description && is_readable(*description, k_description_readable) &&
            shader_param_slot(shader, o::shader::k_diffuse_hash)) {
            // Bad shaders are skipped without being removed, so i stays a valid index into the
            // group's stored array.
            return static_cast<std::uint32_t>(i);
        }
    }
    return std::nullopt;
}

std::uint64_t bound_texture(std::uint64_t parameter_block, std::uint16_t slot) {
    // 0 stands for no texture, whatever the cause. Otherwise the lookup's answer is passed on as
    // it is, so a caller that wants to read the texture must check the address itself.
    if (!is_plausible_pointer(parameter_block, 4)) {
        return 0;
    }
    // The lookup reads the slot's value from the block's slot array.
    const std::optional<std::uint64_t> slots =
        read_ptr_checked(parameter_block + o::parameter_block::k_slots);
    if (!slots || !is_readable(*slots + std::uint64_t{slot} * o::parameter_block::k_slot_size,
                               o::parameter_block::k_slot_size)) {
        return 0;
    }
    const auto lookup = game_function<BoundTextureFn>(o::shader::k_fn_bound_texture);
    return lookup == nullptr ? 0 : lookup(parameter_block, slot);
}

namespace {

// One shader's piece of the dump, or none when one of its records does not read.
std::optional<std::string> describe_shader(std::uint64_t array, std::size_t i) {
    namespace sp = o::shader_parameters;
    // Ordered so that each read depends on the one before it: once entries has a value, the
    // shader, description, block and count have one too. That is why the single test below is
    // enough.
    const std::optional<std::uint64_t> shader = read_u64_checked(array + i * k_pointer_size);
    const std::optional<std::uint64_t> effect =
        shader ? read_u64_checked(*shader + o::shader::k_effect) : std::nullopt;
    const std::optional<std::uint64_t> description =
        effect ? read_u64_checked(*effect + o::effect::k_parameters) : std::nullopt;
    const std::optional<std::uint64_t> block =
        description ? read_u64_checked(*shader + o::shader::k_parameter_block) : std::nullopt;
    const std::optional<std::uint8_t> stored =
        block ? read_value_checked<std::uint8_t>(*description + sp::k_count) : std::nullopt;
    const std::optional<std::uint64_t> entries =
        stored ? read_u64_checked(*description + sp::k_entries) : std::nullopt;
    if (!entries) {
        return std::nullopt;
    }
    // Limits the length of the log line: parameters beyond k_described_parameters_max are left out
    // without a mark.
    const std::size_t n = std::min<std::size_t>(*stored, k_described_parameters_max);
    if (!is_readable(*entries, std::max<std::size_t>(n, 1) * sp::k_entry_size) ||
        !is_readable(*block, 16)) {
        return std::nullopt;
    }
    // The address printed after eff is that of the effect's parameter description, not of the
    // effect itself.
    std::string text = rt::format("[sh{} eff {:#x}:", i, *description);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t entry = *entries + j * sp::k_entry_size;
        if (load<std::uint8_t>(entry + sp::k_entry_type) != sp::k_type_texture) {
            continue;
        }
        // Only texture entries get this far, since the slot of another type need not hold a
        // texture. A star after the hash marks a bound texture that is_own_texture recognises.
        const std::uint64_t texture =
            bound_texture(*block, load<std::uint16_t>(entry + sp::k_entry_slot));
        const bool own = texture != 0 && is_own_texture(texture);
        text +=
            rt::format(" {:08x}{}", load<std::uint32_t>(entry + sp::k_entry_hash), own ? "*" : "");
    }
    text += "] ";
    return text;
}

} // namespace

std::string describe_shader_group(std::uint64_t shader_group) {
    const std::optional<std::uint64_t> array =
        read_u64_checked(shader_group + o::shader_group::k_shaders);
    const std::optional<std::uint16_t> count =
        read_u16_checked(shader_group + o::shader_group::k_shader_count);
    std::string text;
    if (!array || !count) {
        return text;
    }
    const std::size_t shown = std::min<std::size_t>(*count, k_described_shaders_max);
    // A shader that cannot be described is left out, but the pieces carry their own index. If
    // shader 1 fails, sh0 is followed by sh2 and the gap shows.
    for (std::size_t i = 0; i < shown; ++i) {
        if (const std::optional<std::string> piece = describe_shader(*array, i)) {
            text += *piece;
        }
    }
    return text;
}

// ---- The render data of a ped ---------------------------------------------------------------

std::vector<std::uint64_t> geometry_records(const PedRef& ped, std::uint32_t index) {
    // Looks at the ped's whole render data list, unlike the functions below, which use the first
    // one. Render data without this component leave no placeholder, so a position in the result
    // does not tell which render data an address came from.
    std::vector<std::uint64_t> records;
    for (const std::uint64_t render_data : render_data_list(ped_drawable(ped))) {
        const std::optional<Components> c = components_of(render_data);
        if (!c || index >= c->count) {
            continue;
        }
        const std::uint64_t entry =
            c->entries + std::uint64_t{index} * o::render_data::k_component_size;
        // components_of does not test the entries, so the one entry needed is tested here. Other
        // entries of the same array may be unreadable without harm.
        if (is_readable(entry, o::render_data::k_component_size)) {
            records.push_back(entry);
        }
    }
    return records;
}

std::vector<std::uint64_t> geometry_pointers(const PedRef& ped, std::uint64_t offset) {
    std::vector<std::uint64_t> words;
    // The word must end inside the entry. Comparing with the largest allowed offset, instead of
    // adding 8 to the given one, keeps a huge offset from wrapping past the test.
    if (offset > k_component_word_max) {
        return words;
    }
    const std::optional<Components> c = readable_components(ped);
    if (!c) {
        return words;
    }
    for (std::uint32_t k = 0; k < c->count; ++k) {
        const auto word =
            load<std::uint64_t>(c->entries + k * o::render_data::k_component_size + offset);
        // A bad word becomes 0 instead of being dropped, so element k still belongs to component
        // k.
        words.push_back(is_plausible_pointer(word, 4) ? word : 0);
    }
    return words;
}

std::vector<std::array<std::uint32_t, 3>> geometry_counts(const PedRef& ped) {
    std::vector<std::array<std::uint32_t, 3>> counts;
    const std::optional<Components> c = readable_components(ped);
    if (!c) {
        return counts;
    }
    // Fixes the column order of the rows: low, mid, high. Callers depend on it, because the rows
    // carry no names.
    constexpr std::uint64_t k_levels[3] = {
        o::component::k_drawable_low, o::component::k_drawable_mid, o::component::k_drawable_high};
    for (std::uint32_t k = 0; k < c->count; ++k) {
        const std::uint64_t entry = c->entries + k * o::render_data::k_component_size;
        std::array<std::uint32_t, 3> row{};
        for (std::size_t level = 0; level < 3; ++level) {
            const auto drawable = load<std::uint64_t>(entry + k_levels[level]);
            // A component without a drawable at some level gets 0 there and still has its row, so
            // row k stays matched to component k.
            row[level] = is_plausible_pointer(drawable, 4) ? drawable_vertex_total(drawable) : 0;
        }
        counts.push_back(row);
    }
    return counts;
}

std::vector<TextureSlots> geometry_texture_slots(const PedRef& ped,
                                                 std::span<const std::uint32_t> components) {
    std::vector<TextureSlots> slots;
    // The entries are read one by one with checked reads below, so this uses components_of and one
    // unreadable component does not lose the others.
    const std::optional<Components> c = components_of(first_render_data(ped));
    if (!c || c->count == 0) {
        return slots;
    }
    for (std::uint32_t k = 0; k < c->count; ++k) {
        // The span is a filter, not an order: the result follows the component index, and numbers
        // at or beyond the component count are ignored.
        if (std::find(components.begin(), components.end(), k) == components.end()) {
            continue;
        }
        const std::uint64_t entry = c->entries + k * o::render_data::k_component_size;
        const std::optional<std::uint64_t> group =
            read_u64_checked(entry + o::component::k_shader_group);
        const std::optional<std::uint64_t> drawable =
            read_u64_checked(entry + o::component::k_drawable_high);
        if (!group || !drawable) {
            continue;
        }
        const std::optional<std::uint32_t> shader = shader_with_param(*group);
        // Without a diffuse shader the mask stays 0, which makes the test below drop the
        // component. This is also why the shader can be dereferenced there.
        const std::uint64_t mask = shader ? linked_buffer_of(*drawable) : 0;
        // A shader group is listed once. If components 2 and 5 share a group, the record made for
        // 2 stays and 5 adds nothing, even if its mask differs.
        const bool listed = std::any_of(slots.begin(), slots.end(), [&](const TextureSlots& s) {
            return s.shader_group == *group;
        });
        if (mask != 0 && !listed) {
            slots.push_back({*group, *shader, mask});
        }
    }
    return slots;
}

std::uint64_t linked_buffer_of(std::uint64_t drawable) {
    // The value returned is the 64-bit slot mask of a vertex format, not an address. It comes from
    // the first geometry of the first model in LOD 0, where first means the first pointer that
    // passed the test. It is 0 when a step fails.
    const std::optional<std::uint64_t> lod = read_ptr_checked(drawable + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod ? read_models(*lod) : std::vector<std::uint64_t>{};
    const std::vector<std::uint64_t> geometries =
        models.empty() ? std::vector<std::uint64_t>{} : read_geometries(models.front());
    const std::optional<std::uint64_t> format =
        geometries.empty() ? std::nullopt
                           : read_ptr_checked(geometries.front() + o::geometry::k_vertex_format);
    return format ? read_value_checked<std::uint64_t>(*format + o::vertex_format::k_slot_mask)
                        .value_or(0)
                  : 0;
}

std::size_t count_bones_in_model(std::span<const std::uint32_t> bone_ids, std::uint64_t model) {
    // Counts entries of bone_ids, so repeated ids count each time: ids 5, 5, 9 against a palette
    // holding only 5 give 2.
    const std::vector<std::uint32_t> palette = model_matrix_palette(model);
    return static_cast<std::size_t>(
        std::count_if(bone_ids.begin(), bone_ids.end(), [&](std::uint32_t id) {
            return std::find(palette.begin(), palette.end(), id) != palette.end();
        }));
}

// ---- Writes and their undo ------------------------------------------------------------------

namespace {

bool recorded(const std::vector<ShaderIndexWrite>& writes, std::uint64_t address) {
    // Two models may point at the same index array. Without this test the second visit would
    // record the patched value as the old one, and a restore could not bring back the original.
    return std::any_of(writes.begin(), writes.end(),
                       [&](const ShaderIndexWrite& w) { return w.address == address; });
}

void patch_model(std::uint64_t model, std::uint16_t value, std::vector<ShaderIndexWrite>& writes) {
    const std::optional<std::uint64_t> array = read_u64_checked(model + o::model::k_shader_indices);
    const std::optional<std::uint16_t> stored =
        read_u16_checked(model + o::model::k_geometry_count);
    if (!array || !stored || *stored == 0) {
        return;
    }
    const std::uint64_t count = std::min<std::uint64_t>(*stored, k_patched_geometries_max);
    // Both tests are made before the first store, so a model is patched over its whole counted
    // range or not at all.
    if (!is_readable(*array, count * 2) || !is_writable(*array, count * 2)) {
        return;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = *array + k * 2;
        if (recorded(writes, at)) {
            continue; // reached before: its old value is the one recorded then
        }
        // The record goes in before the store. If growing the vector throws, memory has not yet
        // been touched at this address, so no change is left without its old value.
        writes.push_back({at, load<std::uint16_t>(at), value});
        store<std::uint16_t>(at, value);
    }
}

// Writes `old_value` over `written` at `address` when the field is writable and still holds it.
template <class T>
bool put_back(std::uint64_t address, T written, T old_value) {
    // If something else changed the field after the patch, its value must stay. With 4 written and
    // 9 found now, nothing is stored and the answer is false.
    const std::optional<T> now = read_value_checked<T>(address);
    if (!now || *now != written || !is_writable(address, sizeof(T))) {
        return false;
    }
    store<T>(address, old_value);
    return true;
}

} // namespace

std::vector<ShaderIndexWrite> patch_shader_indices(std::uint64_t drawable, std::uint16_t value) {
    // Patches LOD 0 only, and at most k_patched_models_max models. The returned records are the
    // one copy of the old values: keep them and hand them to restore_shader_indices to undo the
    // patch.
    std::vector<ShaderIndexWrite> writes;
    const std::optional<std::uint64_t> lod = read_u64_checked(drawable + o::drawable::k_lod0);
    const std::optional<std::uint64_t> array =
        lod ? read_u64_checked(*lod + o::lod::k_models) : std::nullopt;
    const std::optional<std::uint16_t> stored =
        array ? read_u16_checked(*lod + o::lod::k_model_count) : std::nullopt;
    if (!stored || *stored == 0) {
        return writes;
    }
    const std::uint64_t count = std::min<std::uint64_t>(*stored, k_patched_models_max);
    for (std::uint64_t j = 0; j < count; ++j) {
        if (const std::optional<std::uint64_t> model =
                read_u64_checked(*array + j * k_pointer_size)) {
            patch_model(*model, value, writes);
        }
    }
    return writes;
}

std::size_t restore_shader_indices(std::span<const ShaderIndexWrite> writes) {
    std::size_t restored = 0;
    // Newest first, so that stacked patches unwind. If one field went from 1 to 4 and then to 6,
    // going backwards finds 6 and puts back 4, then finds 4 and puts back 1. Going forwards, the
    // first record would find 6 instead of 4 and the field would end at 4.
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        restored += put_back<std::uint16_t>(it->address, it->written, it->old_value) ? 1 : 0;
    }
    return restored;
}

std::size_t restore_hidden_components(std::span<const HiddenComponents> records) {
    // Counts fields, not records: a record with three components can add up to 5, for its mask,
    // its word and three flag bytes. A lower total means that some fields had changed or could not
    // be written.
    std::size_t restored = 0;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        // Skips the record's components too, not just its two words.
        if (!is_plausible_pointer(record->render_data, 4)) {
            continue;
        }
        // The mask, the word and the flags are put back independently, so one field that no longer
        // holds the written value does not stop the others from being restored.
        restored += put_back<std::uint64_t>(record->render_data + o::render_data::k_hidden_mask,
                                            record->written_mask, record->old_mask)
                        ? 1
                        : 0;
        restored += put_back<std::uint32_t>(record->render_data + o::render_data::k_hidden_word,
                                            record->written_word, record->old_word)
                        ? 1
                        : 0;
        for (auto c = record->components.rbegin(); c != record->components.rend(); ++c) {
            if (is_plausible_pointer(c->component, 4) &&
                put_back<std::uint8_t>(c->component + o::component::k_flags, c->written_flags,
                                       c->old_flags)) {
                ++restored;
            }
        }
    }
    return restored;
}

// ---- Skeletons ------------------------------------------------------------------------------

std::uint64_t skeleton_of(const PedRef& ped) {
    // The reference must name a live ped at this same address before the address is passed to the
    // game's function. The address alone is not enough, since memory that still reads may no
    // longer belong to that ped.
    if (ped.entity.kind != EntityKind::Ped || ped.entity.address != ped.address ||
        !ped.entity.is_live() || !is_plausible_pointer(ped.address, 4)) {
        return 0;
    }
    const auto lookup = game_function<SkeletonOfFn>(o::skeleton::k_fn_of_entity);
    return lookup == nullptr ? 0 : lookup(ped.address);
}

namespace {

std::optional<SkeletonPart> read_part(std::uint64_t skeleton, std::size_t j,
                                      std::uint64_t first_bone) {
    namespace p = o::skeleton_part;
    // The part pointers are stored inside the skeleton record itself, one word after another from
    // k_parts.
    const std::optional<std::uint64_t> part =
        read_u64_checked(skeleton + o::skeleton::k_parts + j * k_pointer_size);
    if (!part || !is_plausible_pointer(*part, 4)) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> bones = read_u16_checked(*part + p::k_bone_count);
    if (!bones || *bones < 1 || *bones > k_skeleton_bones_max) {
        return std::nullopt;
    }
    // A missing parent or pose array becomes 0 and the part is still returned, so users of a part
    // must test these two addresses for 0.
    const auto array = [&](std::uint64_t offset) {
        const std::uint64_t value = read_u64_checked(*part + offset).value_or(0);
        return is_plausible_pointer(value, 4) ? value : 0;
    };
    return SkeletonPart{first_bone, *bones, array(p::k_parents), array(p::k_poses)};
}

} // namespace

bool read_skeleton_into(std::uint64_t skeleton, SkeletonView& out) {
    namespace s = o::skeleton;
    // Cleared before the first test, so a failed call leaves no old parts behind. The other fields
    // are written only after the tests have passed: on false they keep their earlier values and
    // must not be used.
    out.parts.clear();
    if (!is_plausible_pointer(skeleton, 4)) {
        return false;
    }
    const std::optional<std::uint32_t> bones = read_u32_checked(skeleton + s::k_bone_count);
    const std::optional<std::uint32_t> transforms =
        read_u32_checked(skeleton + s::k_transform_count);
    const std::optional<std::uint64_t> bone_array = read_u64_checked(skeleton + s::k_bones);
    // The counts are read as unsigned words but judged as signed ones: 0xffffffff becomes -1 and
    // is refused as too small.
    const auto signed_count = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    if (!bones || *bones == 0 || *bones > k_skeleton_bones_max || !transforms ||
        signed_count(*transforms) < 1 ||
        signed_count(*transforms) > static_cast<std::int32_t>(k_skeleton_bones_max) ||
        !bone_array || !is_plausible_pointer(*bone_array, 4)) {
        return false;
    }
    const std::optional<std::uint32_t> third = read_u32_checked(skeleton + s::k_third_count);
    const std::optional<std::uint32_t> parts = read_u32_checked(skeleton + s::k_part_count);
    if (!third || !parts) {
        return false;
    }
    out.bone_array = *bone_array;
    out.transform_count = *transforms;
    out.bone_count = *bones;
    const std::int32_t stored_third = signed_count(*third);
    // A third count outside 1 to the bone count is replaced by the bone count instead of failing
    // the read. With 100 bones, 80 stays 80, while 0, -1 and 120 become 100.
    out.third_bone_count = stored_third >= 1 && static_cast<std::uint32_t>(stored_third) <= *bones
                               ? static_cast<std::uint32_t>(stored_third)
                               : *bones;
    // A negative part count becomes 0, which gives a skeleton without parts and not a failure.
    // Clamping before the cast matters, as -1 turned into a size would be a huge loop bound.
    const std::size_t part_count = static_cast<std::size_t>(
        std::clamp<std::int32_t>(signed_count(*parts), 0, k_skeleton_parts_max));
    std::uint64_t first_bone = 0;
    for (std::size_t j = 0; j < part_count; ++j) {
        if (const std::optional<SkeletonPart> part = read_part(skeleton, j, first_bone)) {
            out.parts.push_back(*part);
            // Running start of the next part: parts of 50, 20 and 8 bones begin at bones 0, 50 and
            // 70.
            first_bone += part->bone_count;
        }
    }
    return true;
}

std::optional<SkeletonView> read_skeleton(std::uint64_t skeleton) {
    // For callers that keep no view of their own. Passing one SkeletonView to read_skeleton_into
    // again and again instead lets its parts vector reuse its storage.
    SkeletonView view;
    if (!read_skeleton_into(skeleton, view)) {
        return std::nullopt;
    }
    return view;
}

BoneIndex bone_index_of(std::uint64_t skeleton, std::uint32_t tag) {
    if (!is_plausible_pointer(skeleton, 4)) {
        return {};
    }
    const auto lookup = game_function<BoneIndexFn>(o::skeleton::k_fn_bone_index);
    if (lookup == nullptr) {
        return {};
    }
    // Starts at -1 so that a lookup that reports success without writing an index is still refused
    // below.
    std::int32_t index = -1;
    const std::uint8_t answer = lookup(skeleton, tag, &index);
    // Both the answer and the index must agree. Bone 0 is a valid result, so the flag in
    // BoneIndex, not the number, says whether the tag was found.
    return answer != 0 && index >= 0 ? BoneIndex{true, index} : BoneIndex{};
}

} // namespace quarn
