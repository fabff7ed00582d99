// Readers of a vehicle's drawables: from a vehicle entity to its fragment instance, fragment type,
// drawable array and body drawable; a model-info lookup by model index; the one writer of a
// geometry's shader index; the test that hidden geometries are still hidden; and the page toucher
// used after an alias scan.
//
// Safe on any address: every step goes through the guarded readers, a pointer is followed only
// when plausible (a user address and a multiple of 4), every count is clamped before it bounds a
// loop, and a stale or foreign pointer anywhere in the chain gives none, 0, -1 or an empty list,
// never a fault. The writers write only after the range tested writable. Home thread only; the
// answers are used at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarn {

// Entries `vehicle_frag_drawables` lists at most, and entries `pool_drawables` looks at.
inline constexpr std::size_t k_frag_drawables_max = 64;
inline constexpr std::size_t k_pool_drawables_max = 16;
// Shader pointers `shader_pointers` lists at most.
inline constexpr std::size_t k_shader_pointers_max = 64;
// Pages `touch_pages` visits at most: 64 MiB, the largest buffer an install writes.
inline constexpr std::uint64_t k_touch_pages_max = 16384;

// The vehicle's fragment instance: from the model info for entity types 2 and 3 (through
// `model_info_by_index` of the model index at +0x9C), else, or when that finds none, the
// plausible pointer at +0x38 while bit 0x10 of the flags byte at +0xB0 is set.
std::optional<std::uint64_t> vehicle_frag_inst(std::uint64_t entity);
// The plausible pointer at +0x1A8 of the fragment instance.
std::optional<std::uint64_t> vehicle_frag_type(std::uint64_t entity);
// The body drawable: the plausible pointer at +0x18 of the fragment type.
std::optional<std::uint64_t> vehicle_drawable(std::uint64_t entity);

struct DrawableAt {
    bool drawable_like = false; // `probe_drawable` of the address
    std::uint64_t address = 0;
    friend constexpr bool operator==(const DrawableAt&, const DrawableAt&) = default;
};
// From the fragment type, each offset in order: address = plausible pointer at address + offset.
// An empty list answers the fragment type itself.
std::optional<DrawableAt> vehicle_drawable_at(std::uint64_t entity,
                                              std::span<const std::uint64_t> offsets);

struct FragDrawables {
    std::vector<std::uint64_t> entries; // entry addresses, at most 64
    std::int32_t alternate = -1;        // the u16 at +0xD8 of the fragment type, -1 unreadable
};
// The entries of the fragment type's 272-byte drawable array (count at +0x30, clamped to 64);
// an empty list and -1 when the chain breaks.
FragDrawables vehicle_frag_drawables(std::uint64_t entity);

// The entries among the first min(count, 16) of the fragment type's drawable array that
// `next_valid_drawable` accepts, in array order.
std::vector<std::uint64_t> pool_drawables(std::uint64_t fragment_type);

// The model-info record of a model index through the game's model-info table: row = bits
// 17..21, element = the low 17 bits; none for a width of 0, a column of 255, an entry of 0xFFFF,
// or a record address that is not plausible.
std::optional<std::uint64_t> model_info_by_index(std::uint32_t index);

// The u16 bone count at +0x6C of the drawable's skeleton data (+0x18); 0 on any failed step.
std::uint16_t drawable_bone_count(std::uint64_t drawable);

// The plausible pointers among the first min(count, 64) entries of the shader group's array.
std::vector<std::uint64_t> shader_pointers(std::uint64_t shader_group);

// Writes `value` as the shader index of geometry `geometry` of LOD 0's model `model` and answers
// the previous value; none (nothing written) for a model past the LOD's models, a geometry at or
// past the model's u16 geometry count, or an index word that is not readable and writable.
std::optional<std::uint16_t> set_geometry_shader_index(std::uint64_t drawable, std::uint32_t model,
                                                       std::uint32_t geometry, std::uint16_t value);

// A geometry the mod hid: its meshlet descriptor and the count word before hiding (the word
// written was that word with its low 15 bits cleared).
struct HiddenGeometry {
    std::uint64_t descriptor = 0;
    std::uint64_t old_word = 0;
};
// True when every descriptor's word still reads as the value written; an empty list is true.
bool hidden_geometries_intact(std::span<const HiddenGeometry> hidden);

// Touches every 4 KiB page from the one holding `address` while the page start is below
// address + length (at most 16384 pages): a page whose first 4 bytes are writable gets an atomic
// OR of 0 on its first word, which changes nothing even when the game writes it meanwhile.
// Answers the pages touched.
std::uint32_t touch_pages(std::uint64_t address, std::uint64_t length);

} // namespace quarn
