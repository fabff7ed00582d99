/*
 * Copies a geometry's pointer words into a snapshot, then follows the plausible ones, except the
 * pre-skin word, to read the records behind them. The geometry's words must be read first, because
 * the buffer and descriptor readers take their addresses from the snapshot rather than as
 * arguments. A record that is skipped keeps the zeros the snapshot starts with.
 */
#include "quarn/install/geometry_info.hpp"

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace o = offsets;

bool plausible(std::uint64_t address) {
    return is_plausible_pointer(address, 4);
}

std::uint64_t word_at(std::uint64_t address) {
    // A failed read gives 0, which fails plausible() when used as an address, so the walk ends
    // there.
    return read_u64_checked(address).value_or(0);
}

std::uint32_t u32_at(std::uint64_t address) {
    return read_u32_checked(address).value_or(0);
}

std::uint16_t stride_at(std::uint64_t address, std::uint16_t mask) {
    return static_cast<std::uint16_t>(read_u16_checked(address).value_or(0) & mask);
}

void read_vertex_buffer(GeometryInfo& out) {
    namespace vb = o::vertex_buffer;
    if (!plausible(out.vertex_buffer)) {
        return;
    }
    out.vertex_count = u32_at(out.vertex_buffer + vb::k_vertex_count);
    out.vertex_stride = stride_at(out.vertex_buffer + vb::k_stride, vb::k_stride_mask);
    out.vertex_data = word_at(out.vertex_buffer + vb::k_vertex_data);
}

void read_index_buffer(GeometryInfo& out) {
    namespace ib = o::index_buffer;
    if (!plausible(out.index_buffer)) {
        return;
    }
    out.index_count = u32_at(out.index_buffer + ib::k_index_count);
    out.index_stride = stride_at(out.index_buffer + ib::k_stride, ib::k_stride_mask);
    out.index_gpu_address = word_at(out.index_buffer + ib::k_gpu_address);
}

void read_meshlet_data(GeometryInfo& out) {
    namespace md = o::meshlet_data;
    if (!plausible(out.meshlet_descriptor)) {
        return;
    }
    out.meshlet_buffer = word_at(out.meshlet_descriptor + md::k_buffer);
    out.descriptor_word = word_at(out.meshlet_descriptor + md::k_descriptor_word);
    // The low 15 bits hold the count: 0x28005 ends in 0x8005, and masking with 0x7FFF leaves 5.
    out.meshlet_count = static_cast<std::uint32_t>(out.descriptor_word & md::k_meshlet_count_mask);
    // This address came out of the descriptor, so it needs its own test before it is followed.
    if (plausible(out.meshlet_buffer)) {
        out.meshlet_gpu_address = word_at(out.meshlet_buffer + o::meshlet_buffer::k_gpu_address);
    }
}

} // namespace

GeometryInfo read_geometry_info(std::uint64_t geometry) {
    GeometryInfo out;
    if (!plausible(geometry)) {
        return out;
    }
    // Set before any read, so a freed geometry still reports found 1 and its address.
    out.found = 1;
    out.geometry = geometry;
    out.vertex_buffer = word_at(geometry + o::geometry::k_vertex_buffer);
    out.index_buffer = word_at(geometry + o::geometry::k_index_buffer);
    out.vertex_format = word_at(geometry + o::geometry::k_vertex_format);
    out.pre_skin_data = word_at(geometry + o::geometry::k_pre_skin);
    out.meshlet_descriptor = word_at(geometry + o::geometry::k_meshlet_data);
    read_vertex_buffer(out);
    read_index_buffer(out);
    if (plausible(out.vertex_format)) {
        out.slot_mask = word_at(out.vertex_format + o::vertex_format::k_slot_mask);
    }
    read_meshlet_data(out);
    return out;
}

} // namespace quarn
