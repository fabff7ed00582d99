// Readers of the game's drawables: their shader groups, detail-level models, geometries, vertex
// layouts and shaders, the component render data of a ped's draw object, and the skeleton.
//
// The mod's mesh features inspect and patch these game records; this module is the one place
// that knows how the measured game build lays them out (quarn/game/offsets.hpp) and how far each
// is trusted. Every reader is safe on any address: a pointer is followed only when plausible (a
// user address and a multiple of 4), a field or array is read only after it tested readable over
// its whole length, every count is clamped before it bounds a loop, and a failed step gives none,
// false, 0 or an empty list, never a fault. The few writers (`patch_shader_indices` and the two
// write-backs) write only after the range tested writable, and a write-back puts a value back
// only while the game still holds what was written.
//
// Game functions are called only with records that passed the tests their reads need; without a
// game image a reader that needs one answers none. The readers keep no state. Home thread only,
// between the game's frames: the values are used at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/game/entity_pool.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

// ---- Clamps ---------------------------------------------------------------------------------

// What `probe_drawable` accepts of a drawable's counts.
inline constexpr std::uint16_t k_probe_shader_max = 512;
inline constexpr std::uint16_t k_probe_model_max = 1024;
inline constexpr std::uint16_t k_probe_geometry_max = 512;
// What the list readers take at most.
inline constexpr std::size_t k_lod_models_max = 128;
inline constexpr std::size_t k_model_geometries_max = 64;
inline constexpr std::size_t k_components_max = 64;
// A geometry whose layout announces this many vertices or more has no usable vertex data.
inline constexpr std::uint32_t k_vertex_count_limit = 0x100000;
// The vertex data are at least the header long.
inline constexpr std::uint64_t k_vertex_data_min = offsets::vertex_data::k_header_size;

// ---- Drawable walk --------------------------------------------------------------------------

// True when the drawable's records chain up down to its first geometry: a shader group with
// 1..512 shaders and a shader array; a detail level 0 record with a model array and 1..1024
// models; a first model with a geometry array and 1..512 geometries; a first geometry with its
// vertex buffer and vertex format records.
bool probe_drawable(std::uint64_t drawable);

// The models of a detail level 0 record: its 16-bit count (0 when unreadable) clamped to 128;
// entries whose pointer does not read are skipped; empty when the array pointer does not read.
std::vector<std::uint64_t> read_models(std::uint64_t lod0);
// The geometries of a model the same way: array at +0x08, count at +0x10 clamped to 64.
std::vector<std::uint64_t> read_geometries(std::uint64_t model);

// A walk over a game table of 272-byte drawable entries.
struct DrawableCursor {
    std::uint64_t table_word = 0; // address of the word that holds the table's first entry
    std::uint32_t next = 0;       // the next index to visit
    std::uint32_t end = 0;        // one past the last index
};
// The next entry whose first 256 bytes are readable and that passes `probe_drawable`; the
// cursor moves past every entry visited. None at the end, or when the table word does not read.
std::optional<std::uint64_t> next_valid_drawable(DrawableCursor& cursor);

// The vertex counts of every geometry of every model of the drawable's detail level 0, summed
// with 32-bit wrap-around; geometries that do not read add 0.
std::uint32_t drawable_vertex_total(std::uint64_t drawable);

// ---- Geometry and layout --------------------------------------------------------------------

inline constexpr std::size_t k_slot_count = offsets::vertex_layout::k_slot_count;

// What `read_geometry` captures of one geometry. The meshlet fields come from the geometry's
// meshlet-data descriptor (+0x40): its count word, its buffer record and the meshlet words.
struct HostGeometry {
    std::array<std::uint32_t, 32> header{};                 // first 128 vertex bytes, 0 unreadable
    std::array<std::uint32_t, k_slot_count> slot_offsets{}; // from the vertex layout info
    std::uint64_t geometry = 0;
    std::uint64_t vertex_buffer = 0; // vertex buffer record
    std::uint64_t layout = 0;        // vertex layout info
    std::uint64_t vertex_format = 0; // vertex format record
    std::uint64_t vertex_data = 0;   // any value: the 8 bytes at vertex buffer + 0x18
    std::uint64_t slot_mask = 0;     // bit s: slot s is used
    // The largest end of a used slot's stream, at least 128; 0 when the layout announces 0x100000
    // vertices or more.
    std::uint64_t vertex_data_bytes = 0;
    std::uint64_t meshlet_descriptor = 0; // 0 when absent
    std::uint64_t descriptor_word = 0;    // its count word; 0 when unreadable
    std::uint64_t meshlet_buffer = 0;     // 0 when absent
    std::uint64_t meshlet_words = 0;      // 0 when unreadable
    std::uint64_t meshlet_bytes = 0;      // 4 x the buffer's word count; 0 when unreadable
    std::uint32_t vertex_count = 0;       // bits 10..31 of the layout's capacity word
    std::array<std::uint8_t, k_slot_count> slot_formats{};
    std::array<std::uint8_t, k_slot_count> slot_sizes{};
    std::uint32_t index_count = 0; // from the index buffer record (+0x10); 0 when unreadable
    std::array<std::uint32_t, 3> first_meshlet_words{}; // zeros when not readable
};

// One geometry: none unless its vertex buffer record (+0x08), vertex format record (+0x20) and
// vertex layout info (vertex buffer + 0x40) read, the vertex data address is readable, and the
// layout info (0x13C bytes) and format record (0x4C bytes) are readable. The rest is optional.
std::optional<HostGeometry> read_geometry(std::uint64_t geometry);
// True when both byte lengths are non-zero and the vertex data and the meshlet words are
// readable over them in full.
bool geometry_buffers_readable(const HostGeometry& geometry);

// A copy of a geometry's vertex declaration.
struct VertexLayout {
    std::array<std::uint32_t, 32> header{};
    std::array<std::uint32_t, k_slot_count> slot_offsets{};
    std::uint64_t slot_mask = 0;
    std::array<std::uint8_t, k_slot_count> slot_formats{};
    std::array<std::uint8_t, k_slot_count> slot_sizes{};
};
// None unless both records, the layout info (+0x40) and the vertex data (+0x18) are plausible
// and the format record, the layout info and the first 128 vertex bytes are readable.
std::optional<VertexLayout> read_vertex_layout(std::uint64_t vertex_format,
                                               std::uint64_t vertex_buffer);

// The model's shader index of geometry `index`: the index must be below the model's geometry
// count and its 2 bytes in the array at +0x20 readable.
std::optional<std::uint16_t> geometry_shader_index(std::uint64_t model, std::uint32_t index);

// Four blend indices per vertex of [first, end): the first index of slot 20 (a byte at a stride
// of 4 when the slot is 4 bytes, else a u16 at a stride of 16) four times. The range is clamped
// to the layout info's vertex count (at most 0x100000) and the whole span tested once; an
// unreadable layout field or span gives an empty list.
using BlendIndices = std::array<std::uint16_t, 4>;
std::vector<BlendIndices> read_blend_indices(std::uint64_t layout, std::uint64_t vertex_data,
                                             std::uint32_t first, std::uint32_t end);
// The positions of [first, end) of the stream at `offset` of the vertex bytes (packed as
// `decode_packed_position` reads them), clamped to the layout info's vertex count like
// `read_blend_indices`; the header and the whole span are tested once; empty when unreadable.
std::vector<Vec3> read_positions(std::uint64_t layout, std::uint64_t vertex_data,
                                 std::uint64_t offset, std::uint32_t first, std::uint32_t end);

// ---- Shaders --------------------------------------------------------------------------------

// Shaders and parameters `describe_shader_group` lists at most, and the shaders
// `shader_with_param` visits at most.
inline constexpr std::size_t k_described_shaders_max = 16;
inline constexpr std::size_t k_described_parameters_max = 24;
inline constexpr std::size_t k_searched_shaders_max = 128;
// Bytes of a parameter description `shader_with_param` wants readable.
inline constexpr std::uint64_t k_description_readable = 256;

struct DrawableShader {
    std::uint64_t shader = 0;
    std::uint64_t parameters = 0; // its parameter description
    friend constexpr bool operator==(const DrawableShader&, const DrawableShader&) = default;
};
// Shader `index` of the drawable's shader group (index below its 16-bit count) with its
// parameter description (the first word of its effect holder).
std::optional<DrawableShader> drawable_shader(std::uint64_t drawable, std::uint32_t index);

// The slot in the shader's parameter block of the parameter named `hash`, through the game's
// parameter lookup; none when the shader has no such parameter. The game is asked only once the
// shader's effect holder, parameter description and whole parameter entries read.
std::optional<std::uint16_t> shader_param_slot(std::uint64_t shader, std::uint32_t hash);
// The name hash of entry `index` of the parameter entries whose address the word at
// `entries_word` holds, when that entry is a texture parameter (type byte 0).
std::optional<std::uint32_t> shader_param_hash(std::uint64_t entries_word, std::uint32_t index);

struct ParamSlot {
    bool found = false;
    std::uint16_t slot = 0;
    friend constexpr bool operator==(const ParamSlot&, const ParamSlot&) = default;
};
// The diffuse texture slot of shader `index` of the drawable that the word at `drawable_word`
// holds.
ParamSlot geometry_diffuse_slot(std::uint64_t drawable_word, std::uint32_t index);
// The index of the first of at most 128 shaders of the group that has the diffuse texture
// parameter.
std::optional<std::uint32_t> shader_with_param(std::uint64_t shader_group);

// The texture bound in `slot` of a shader's parameter block, through the game's lookup; 0 for
// none. The game is asked only once the block's slot array and that slot's 8 bytes read.
std::uint64_t bound_texture(std::uint64_t parameter_block, std::uint16_t slot);

// A text dump of a shader group for the log: per shader (at most 16; one whose records do not
// read is left out) "[sh<i> eff <description>:", then per texture parameter (of at most 24) a
// blank, its hash as 8 hex digits and "*" when its bound texture is one of the mod's own, then
// "] ". Empty when the group's array or count does not read.
std::string describe_shader_group(std::uint64_t shader_group);

// ---- The render data of a ped ---------------------------------------------------------------

// Component entry `index` of every render data of the ped's draw object, where the index lies
// below min(count, 64) and the entry's 96 bytes are readable.
std::vector<std::uint64_t> geometry_records(const PedRef& ped, std::uint32_t index);
// For each component entry (at most 64) of the ped's first render data, its 64-bit word at
// `offset` (at most 88, so the word lies in the entry), 0 where not plausible.
std::vector<std::uint64_t> geometry_pointers(const PedRef& ped, std::uint64_t offset);
// For each component entry (at most 64) of the ped's first render data, `drawable_vertex_total`
// of its drawables at +0x00, +0x18 and +0x30 (0 for a pointer that is not plausible).
std::vector<std::array<std::uint32_t, 3>> geometry_counts(const PedRef& ped);

struct TextureSlots {
    std::uint64_t shader_group = 0;
    std::uint32_t shader_index = 0; // its first shader with the diffuse texture parameter
    std::uint64_t layout_mask = 0;  // `linked_buffer_of` the component's highest drawable
    friend constexpr bool operator==(const TextureSlots&, const TextureSlots&) = default;
};
// For the listed components of the ped's first render data (ascending), one entry per shader
// group: components whose group has no diffuse shader or whose drawable has no layout mask add
// nothing.
std::vector<TextureSlots> geometry_texture_slots(const PedRef& ped,
                                                 std::span<const std::uint32_t> components);
// The slot mask of the drawable's first geometry (detail level 0, first model, first
// geometry, vertex format record + 0x08); 0 on any failed step.
std::uint64_t linked_buffer_of(std::uint64_t drawable);
// How many of the bone ids occur in the model's matrix palette.
std::size_t count_bones_in_model(std::span<const std::uint32_t> bone_ids, std::uint64_t model);

// ---- Writes and their undo ------------------------------------------------------------------

// One 16-bit word `patch_shader_indices` wrote: its address, what was there, what it wrote.
struct ShaderIndexWrite {
    std::uint64_t address = 0;
    std::uint16_t old_value = 0;
    std::uint16_t written = 0;
    friend constexpr bool operator==(const ShaderIndexWrite&, const ShaderIndexWrite&) = default;
};
// Models and geometries `patch_shader_indices` visits at most.
inline constexpr std::size_t k_patched_models_max = 8;
inline constexpr std::size_t k_patched_geometries_max = 32;
// Writes `value` over the shader index of every geometry of the first 8 models of the
// drawable's detail level 0 (32 geometries each) whose index array is readable and writable
// whole, and answers what it wrote. An index word reached twice (an array shared by two models,
// a model listed twice) is recorded once, with the value it held before the first write. The
// caller owns the list and writes it back with `restore_shader_indices` before the drawable can
// go away.
std::vector<ShaderIndexWrite> patch_shader_indices(std::uint64_t drawable, std::uint16_t value);
// Puts the old values back, newest first, only where the word is writable and still holds what
// was written; answers how many it put back.
std::size_t restore_shader_indices(std::span<const ShaderIndexWrite> writes);

// What hiding the other components of one render data changed: per component its flag byte
// (+0x4B) before and after, and the render data's hidden mask (+0x38C) and word (+0x170)
// before and after. The hiding fills it.
struct HiddenComponent {
    std::uint64_t component = 0;
    std::uint8_t old_flags = 0;
    std::uint8_t written_flags = 0;
    friend constexpr bool operator==(const HiddenComponent&, const HiddenComponent&) = default;
};
struct HiddenComponents {
    std::vector<HiddenComponent> components;
    std::uint64_t render_data = 0;
    std::uint64_t old_mask = 0;
    std::uint32_t old_word = 0;
    std::uint64_t written_mask = 0;
    std::uint32_t written_word = 0;
};
// Puts back what the hiding changed, the records newest first: the mask, the word and each flag
// byte only where writable and still holding what the hiding wrote (the render data may by then
// belong to another ped). Records and components whose address is not plausible are skipped.
// Answers how many fields it put back.
std::size_t restore_hidden_components(std::span<const HiddenComponents> records);

// ---- Skeletons ------------------------------------------------------------------------------

// Limits of `read_skeleton`: parts of a skeleton, bones and transform slots, bones of a part.
inline constexpr std::size_t k_skeleton_parts_max = 16;
inline constexpr std::uint32_t k_skeleton_bones_max = 4096;

struct SkeletonPart {
    std::uint64_t first_bone = 0;
    std::uint64_t bone_count = 0;
    std::uint64_t parents = 0; // its first array (i16 parent offsets); 0 when not plausible
    std::uint64_t poses = 0;   // its second array (rest poses); 0 when not plausible
    friend constexpr bool operator==(const SkeletonPart&, const SkeletonPart&) = default;
};
struct SkeletonView {
    std::vector<SkeletonPart> parts; // at most 16
    std::uint64_t bone_array = 0;
    std::uint32_t transform_count = 0;  // the first bone count: transform slots (1..4096)
    std::uint32_t bone_count = 0;       // the second bone count (1..4096)
    std::uint32_t third_bone_count = 0; // the stored value when 1..bone_count, else bone_count
};

// The ped's skeleton through the game's lookup, or 0: the ped must be live with its generation
// and its address plausible.
std::uint64_t skeleton_of(const PedRef& ped);
// The skeleton's counts, bone array and parts (each part with 1..4096 bones; others skipped).
std::optional<SkeletonView> read_skeleton(std::uint64_t skeleton);
// The same into `out`, whose part list keeps its capacity, so that a caller reading the skeleton
// every frame allocates nothing once the list has grown. False (and `out` without parts) when
// `read_skeleton` would answer none.
bool read_skeleton_into(std::uint64_t skeleton, SkeletonView& out);

struct BoneIndex {
    bool found = false;
    std::int32_t index = -1;
    friend constexpr bool operator==(const BoneIndex&, const BoneIndex&) = default;
};
// The bone of a tag through the game's bone lookup: found when the game answers true and an
// index that is not negative. Not found, without asking, for an implausible skeleton.
BoneIndex bone_index_of(std::uint64_t skeleton, std::uint32_t tag);

} // namespace quarn
