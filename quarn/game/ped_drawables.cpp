/*
 * Follows pointers from a ped to its draw object and on to the render data, testing each pointer
 * and the memory behind it before handing it out. The three ped_drawable overloads differ just in
 * how they prove the ped live; then they share draw_object_of. Callers get raw addresses, so a
 * result holds only as long as the game keeps the record.
 */
#include "quarn/game/ped_drawables.hpp"

#include <cstring>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

std::uint64_t draw_object_of(std::uint64_t ped) {
    if (!is_plausible_pointer(ped, 4)) {
        return 0;
    }
    const std::optional<std::uint64_t> draw_object =
        read_ptr_checked(ped + offsets::draw_object::k_of_ped);
    if (!draw_object || !is_readable(*draw_object, k_draw_object_readable)) {
        return 0;
    }
    return *draw_object;
}

// A render data of the draw object when its word is plausible and the record readable.
std::uint64_t render_data_at(std::uint64_t field) {
    const std::optional<std::uint64_t> data = read_ptr_checked(field);
    return data && is_readable(*data, k_render_data_readable) ? *data : 0;
}

} // namespace

std::uint64_t ped_drawable(const PedRef& ped) {
    // A PedRef carries its address twice, in itself and in its entity; liveness is proved for the
    // entity, so the two must agree before the ped's own address is followed.
    if (ped.entity.kind != EntityKind::Ped || ped.entity.address != ped.address ||
        !ped.entity.is_live()) {
        return 0;
    }
    return draw_object_of(ped.address);
}

std::uint64_t ped_drawable(const EntityRef& ped) {
    return ped.kind == EntityKind::Ped && ped.is_live() ? draw_object_of(ped.address) : 0;
}

std::uint64_t ped_drawable(std::uint64_t ped) {
    return live_ped(ped) ? draw_object_of(ped) : 0;
}

std::vector<std::uint64_t> render_data_list(std::uint64_t draw_object) {
    std::vector<std::uint64_t> list;
    if (!is_plausible_pointer(draw_object, 4)) {
        return list;
    }
    const std::uint64_t first =
        render_data_at(draw_object + offsets::draw_object::k_render_data_first);
    const std::uint64_t second =
        render_data_at(draw_object + offsets::draw_object::k_render_data_second);
    if (first != 0) {
        list.push_back(first);
    }
    // Both words may name the same record; listing it once keeps a caller from working on it
    // twice.
    if (second != 0 && second != first) {
        list.push_back(second);
    }
    return list;
}

std::vector<std::uint32_t> model_matrix_palette(std::uint64_t model) {
    std::vector<std::uint32_t> palette;
    const std::optional<std::uint16_t> count =
        read_u16_checked(model + offsets::model::k_palette_count);
    // The upper bound also caps the allocation below: 1024 tags of 4 bytes are 4096 bytes.
    if (!count || *count < 1 || *count > k_palette_max) {
        return palette;
    }
    const std::optional<std::uint64_t> array = read_ptr_checked(model + offsets::model::k_palette);
    if (!array || !is_readable(*array, std::uint64_t{*count} * 4)) {
        return palette;
    }
    palette.resize(*count);
    // This copy has no guard of its own and relies on the readable test above covering exactly
    // count * 4 bytes.
    std::memcpy(palette.data(), reinterpret_cast<const void*>(*array), palette.size() * 4);
    return palette;
}

} // namespace quarn
