/*
 * Walks the game's structures by address, one guarded read at a time, and carries each result in
 * an optional so that a failed link empties the rest of the chain. The entity readers build on one
 * another, from fragment instance to fragment type to drawables, and every call walks the chain
 * afresh because nothing is cached. The readers return plain addresses that keep nothing alive.
 * Two functions write to game memory: one replaces a shader index, the other touches pages without
 * changing their contents.
 */
#include "quarn/install/vehicle_drawables.hpp"

#include <algorithm>

#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace o = offsets;
namespace ve = offsets::vehicle_entity;
namespace mt = offsets::model_info_table;

constexpr std::uint64_t k_pointer_size = 8;
constexpr std::uint64_t k_page = 4096;
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;

// Follows one link: reads the pointer stored at base + offset. An empty base passes straight
// through without a read, so calls can be nested and the first failure decides the answer.
std::optional<std::uint64_t> checked(std::optional<std::uint64_t> base, std::uint64_t offset) {
    return base ? mesh::read_ptr_checked(*base + offset) : std::nullopt;
}

} // namespace

std::optional<std::uint64_t> model_info_by_index(std::uint32_t index) {
    const std::uint64_t table = game_address(mt::k_table);
    if (table == 0) {
        return std::nullopt;
    }
    // The shift drops the element bits and the modulo wraps what is left to an existing row, so no
    // index reaches past the rows of the table.
    const std::uint64_t row = table + ((index >> mt::k_row_shift) % mt::k_rows) * mt::k_row_size;
    const std::optional<std::uint32_t> width = read_u32_checked(row + mt::k_width);
    const std::optional<std::uint8_t> column = read_value_checked<std::uint8_t>(row + mt::k_column);
    // A width of 0 would cancel the element number below and send every index of the row to the
    // same entry.
    if (!width || *width == 0 || !column || *column == mt::k_no_column) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> entries = mesh::read_ptr_checked(row + mt::k_index_table);
    if (!entries) {
        return std::nullopt;
    }
    // The index table is a flat array of u16 with `width` entries per element, and the column
    // picks one of them. With width 3 and column 1, element 5 is entry 5 x 3 + 1 = 16, at byte 32.
    // The 64-bit product cannot overflow.
    const std::uint64_t element =
        std::uint64_t{index & mt::k_element_mask} * *width + std::uint64_t{*column};
    const std::optional<std::uint16_t> entry =
        read_value_checked<std::uint16_t>(*entries + element * 2);
    if (!entry || *entry == mt::k_no_entry) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> pairs = mesh::read_ptr_checked(row + mt::k_pairs);
    // The same column selects a pair of 64-bit words, the base and then the stride 8 bytes later.
    // The placeholder 0 is never read, because the base is only fetched when `pairs` exists.
    const std::uint64_t pair = pairs ? *pairs + std::uint64_t{*column} * mt::k_pair_size : 0;
    const std::optional<std::uint64_t> base = pairs ? read_u64_checked(pair) : std::nullopt;
    const std::optional<std::uint64_t> stride = base ? read_u64_checked(pair + 8) : std::nullopt;
    // A stride is only read after a base, and a base only after the pairs pointer, so this one
    // test covers all three reads.
    if (!stride) {
        return std::nullopt;
    }
    // The address is computed, not read from memory, so it gets its own test for range and
    // alignment. Entry 3 with stride 0x100 gives base + 0x300.
    const std::uint64_t record = *base + std::uint64_t{*entry} * *stride;
    return is_plausible_pointer(record, 4) ? std::optional(record) : std::nullopt;
}

std::optional<std::uint64_t> vehicle_frag_inst(std::uint64_t entity) {
    const std::optional<std::uint8_t> type = read_value_checked<std::uint8_t>(entity + ve::k_type);
    if (!type) {
        return std::nullopt;
    }
    // Clearing bit 0 lets one comparison accept both types: 2 and 3 become 2, while 5 becomes 4
    // and goes straight to the flags.
    if ((*type & 0xFE) == ve::k_type_from_model) {
        const std::optional<std::uint32_t> index = read_u32_checked(entity + ve::k_model_index);
        // An unreadable index ends the search here. Only a failed lookup or an implausible
        // fragment pointer goes on to the entity's own word.
        if (!index) {
            return std::nullopt;
        }
        if (const std::optional<std::uint64_t> found =
                checked(model_info_by_index(*index), ve::k_model_fragment)) {
            return found;
        }
    }
    const std::optional<std::uint8_t> flags =
        read_value_checked<std::uint8_t>(entity + ve::k_flags);
    if (!flags || (*flags & ve::k_has_fragment) == 0) {
        return std::nullopt;
    }
    return mesh::read_ptr_checked(entity + ve::k_fragment);
}

std::optional<std::uint64_t> vehicle_frag_type(std::uint64_t entity) {
    return checked(vehicle_frag_inst(entity), o::fragment_instance::k_type);
}

std::optional<std::uint64_t> vehicle_drawable(std::uint64_t entity) {
    return checked(vehicle_frag_type(entity), o::fragment_type::k_drawables);
}

std::optional<DrawableAt> vehicle_drawable_at(std::uint64_t entity,
                                              std::span<const std::uint64_t> offsets) {
    std::optional<std::uint64_t> at = vehicle_frag_type(entity);
    // After a broken link `at` stays empty through the remaining offsets, so one test after the
    // loop is enough.
    for (const std::uint64_t offset : offsets) {
        at = checked(at, offset);
    }
    if (!at) {
        return std::nullopt;
    }
    // The probe only labels the address. A path that ends at something else, such as a shader
    // group, is still answered, with the flag false.
    return DrawableAt{probe_drawable(*at), *at};
}

FragDrawables vehicle_frag_drawables(std::uint64_t entity) {
    namespace ft = o::fragment_type;
    FragDrawables out;
    const std::optional<std::uint64_t> type = vehicle_frag_type(entity);
    // The fragment type is kept in its own variable because the count and the alternate word are
    // read from it too. An array implies a type, so `*type` holds a value below.
    const std::optional<std::uint64_t> array = checked(type, ft::k_drawables);
    const std::optional<std::uint16_t> count =
        array ? read_value_checked<std::uint16_t>(*type + ft::k_drawable_count) : std::nullopt;
    if (!count) {
        return out;
    }
    const std::size_t n = std::min<std::size_t>(*count, k_frag_drawables_max);
    for (std::size_t i = 0; i < n; ++i) {
        // The entries lie inline in the array, so their addresses are computed and not read: entry
        // 2 is at array + 544. An entry beyond readable memory is therefore listed as well.
        out.entries.push_back(*array + i * o::drawable::k_entry_size);
    }
    // Widened to a signed 32-bit value so that -1 stays distinct from every u16, 65535 included.
    out.alternate = read_value_checked<std::uint16_t>(*type + ft::k_alternate)
                        .transform([](std::uint16_t v) { return static_cast<std::int32_t>(v); })
                        .value_or(-1);
    return out;
}

std::vector<std::uint64_t> pool_drawables(std::uint64_t fragment_type) {
    namespace ft = o::fragment_type;
    std::vector<std::uint64_t> out;
    // The count is the low 16 bits of this word, so all eight bytes must be readable; 0x70002
    // would give a count of 2.
    const std::optional<std::uint64_t> word =
        read_u64_checked(fragment_type + ft::k_drawable_count);
    if (!word || !mesh::read_ptr_checked(fragment_type + ft::k_drawables)) {
        return out;
    }
    const auto count = static_cast<std::uint16_t>(*word & 0xFFFF);
    // The cursor gets the address of the array pointer's field, not the array; the test above only
    // makes sure that a plausible pointer is there. The loop relies on `next_valid_drawable`
    // moving the cursor on and answering none at the end.
    DrawableCursor cursor{fragment_type + ft::k_drawables, 0,
                          static_cast<std::uint32_t>(std::min<std::size_t>(count, 16))};
    while (const std::optional<std::uint64_t> drawable = next_valid_drawable(cursor)) {
        out.push_back(*drawable);
    }
    return out;
}

std::uint16_t drawable_bone_count(std::uint64_t drawable) {
    const std::optional<std::uint64_t> skeleton =
        mesh::read_ptr_checked(drawable + o::drawable_detail::k_skeleton_data);
    // 0 stands both for a skeleton without bones and for one that could not be read.
    return skeleton ? read_value_checked<std::uint16_t>(*skeleton +
                                                        o::drawable_detail::k_skeleton_bone_count)
                          .value_or(0)
                    : 0;
}

std::vector<std::uint64_t> shader_pointers(std::uint64_t shader_group) {
    std::vector<std::uint64_t> out;
    const std::optional<std::uint16_t> count =
        read_value_checked<std::uint16_t>(shader_group + o::shader_group::k_shader_count);
    const std::optional<std::uint64_t> array =
        count ? mesh::read_ptr_checked(shader_group + o::shader_group::k_shaders) : std::nullopt;
    if (!array) {
        return out;
    }
    const std::size_t n = std::min<std::size_t>(*count, k_shader_pointers_max);
    for (std::size_t i = 0; i < n; ++i) {
        // Entries that fail are skipped without leaving a gap, so a position in the result need
        // not be the shader's index in the group.
        if (const std::optional<std::uint64_t> shader =
                mesh::read_ptr_checked(*array + i * k_pointer_size)) {
            out.push_back(*shader);
        }
    }
    return out;
}

std::optional<std::uint16_t> set_geometry_shader_index(std::uint64_t drawable, std::uint32_t model,
                                                       std::uint32_t geometry,
                                                       std::uint16_t value) {
    const std::optional<std::uint64_t> lod0 =
        mesh::read_ptr_checked(drawable + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod0 ? read_models(*lod0) : std::vector<std::uint64_t>{};
    if (model >= models.size()) {
        return std::nullopt;
    }
    // The array holds one index per geometry: past the count lies a neighbouring record.
    const std::optional<std::uint16_t> count =
        read_value_checked<std::uint16_t>(models[model] + o::model::k_geometry_count);
    const std::optional<std::uint64_t> array =
        mesh::read_ptr_checked(models[model] + o::model::k_shader_indices);
    if (!count || geometry >= *count || !array) {
        return std::nullopt;
    }
    const std::uint64_t at = *array + std::uint64_t{geometry} * 2;
    // The old value is read before the write and handed back only once the write has succeeded, so
    // a caller holding a value knows the index changed and what to put back.
    const std::optional<std::uint16_t> old = read_value_checked<std::uint16_t>(at);
    if (!old || !is_writable(at, 2)) {
        return std::nullopt;
    }
    if (!write_bytes_checked(at, std::as_bytes(std::span(&value, 1)))) {
        return std::nullopt;
    }
    return old;
}

bool hidden_geometries_intact(std::span<const HiddenGeometry> hidden) {
    for (const HiddenGeometry& h : hidden) {
        const std::optional<std::uint64_t> word =
            read_u64_checked(h.descriptor + o::meshlet_data::k_descriptor_word);
        // Compares the whole word, not just the count, so a change in any other bit also answers
        // false, as does an unreadable word. With the low 15 bits cleared, an old word of 0x28005
        // must read 0x28000.
        if (!word || *word != (h.old_word & ~k_count_bits)) {
            return false;
        }
    }
    return true;
}

std::uint32_t touch_pages(std::uint64_t address, std::uint64_t length) {
    std::uint32_t touched = 0;
    // The clamp keeps a huge length from wrapping the sum for a user address: with ~0 the end
    // would fall one byte below the start and no page would be touched.
    const std::uint64_t end = address + std::min(length, k_user_end);
    // Rounds down to the page start. Address 0x1FFF with length 2 starts at 0x1000 and ends at
    // 0x2001, so the pages at 0x1000 and 0x2000 are both visited.
    std::uint64_t page = address & ~(k_page - 1);
    for (std::uint64_t visited = 0; page < end && visited < k_touch_pages_max;
         ++visited, page += k_page) {
        // Skipped pages still count as visited, so the loop stays bounded over a range that is not
        // writable at all.
        if (!is_writable(page, 4)) {
            continue;
        }
        // An OR of 0 in one locked instruction: a plain read and write back could undo a game
        // write that falls between them.
        __atomic_fetch_or(reinterpret_cast<std::uint32_t*>(page), 0u, __ATOMIC_SEQ_CST);
        ++touched;
    }
    return touched;
}

} // namespace quarn
