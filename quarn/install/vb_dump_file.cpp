/*
 * Sizes and builds the dump image in memory. The two size functions tell the caller how many
 * vertex and meshlet bytes to collect, and the encoder then places the header fields and both byte
 * ranges in one buffer. Sizing and encoding use the same cap, so a range of the computed length
 * goes through the encoder uncut. No state is kept between calls.
 */
#include "quarn/install/vb_dump_file.hpp"

#include <algorithm>
#include <cstring>

namespace quarn {
namespace {

// Field offsets of the file's header.
constexpr std::size_t k_at_magic = 0;
constexpr std::size_t k_at_slot_mask = 4;
constexpr std::size_t k_at_capacity = 12;
constexpr std::size_t k_at_formats = 16;
constexpr std::size_t k_at_offsets = 68;
constexpr std::size_t k_at_sizes = 276;
constexpr std::size_t k_at_vertex_length = 328;
constexpr std::size_t k_at_meshlet_length = 332;
// Each offset must equal the end of the field before it, so a changed slot count stops the build
// instead of shifting fields. With 52 slots: 16 + 52 = 68, 68 + 208 = 276, 276 + 52 = 328, 332 + 4
// = 336.
static_assert(k_at_offsets == k_at_formats + k_slot_count);
static_assert(k_at_sizes == k_at_offsets + 4 * k_slot_count);
static_assert(k_at_vertex_length == k_at_sizes + k_slot_count);
static_assert(k_vb_dump_header_size == k_at_meshlet_length + 4);

constexpr std::uint64_t k_vertex_header_bytes = 128;

// The targets are little-endian: a plain copy lays the numbers out as the file wants them.
template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    // The type of the argument sets the field's width, and `out` must already reach at + sizeof
    // value. A copy is needed because the 8-byte slot mask sits at offset 4, which is not aligned
    // for it.
    std::memcpy(out.data() + at, &value, sizeof value);
}

std::span<const std::uint8_t> capped(std::span<const std::uint8_t> bytes) {
    return bytes.first(std::min<std::uint64_t>(bytes.size(), k_vb_dump_range_max));
}

} // namespace

std::uint64_t vb_dump_vertex_bytes(const VbDumpHeader& header) {
    std::uint64_t length = k_vertex_header_bytes;
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        if ((header.slot_mask >> s & 1) != 0) {
            // The largest end wins, not the sum, so slots may lie in any order: offset 12128 with
            // 4 bytes for each of 1,000 vertices ends at 16128.
            const std::uint64_t end = std::uint64_t{header.slot_offsets[s]} +
                                      std::uint64_t{header.slot_sizes[s]} * header.vertex_capacity;
            length = std::max(length, end);
        }
    }
    return std::min(length, k_vb_dump_range_max);
}

std::uint64_t vb_dump_meshlet_bytes(std::uint32_t meshlet_elements) {
    return std::min(std::uint64_t{meshlet_elements} * 4, k_vb_dump_range_max);
}

std::vector<std::uint8_t> encode_vb_dump_file(const VbDumpHeader& header,
                                              std::span<const std::uint8_t> vertex_bytes,
                                              std::span<const std::uint8_t> meshlet_bytes) {
    const std::span<const std::uint8_t> vertices = capped(vertex_bytes);
    const std::span<const std::uint8_t> meshlets = capped(meshlet_bytes);
    std::vector<std::uint8_t> out(k_vb_dump_header_size + vertices.size() + meshlets.size());
    std::memcpy(out.data() + k_at_magic, "VBD1", 4);
    put(out, k_at_slot_mask, header.slot_mask);
    put(out, k_at_capacity, header.vertex_capacity);
    std::memcpy(out.data() + k_at_formats, header.slot_formats.data(), k_slot_count);
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        put(out, k_at_offsets + 4 * s, header.slot_offsets[s]);
    }
    std::memcpy(out.data() + k_at_sizes, header.slot_sizes.data(), k_slot_count);
    // The cast fixes the field at four bytes, where a size_t would write eight on a 64-bit target.
    // The cap keeps both lengths far below the 32-bit limit.
    put(out, k_at_vertex_length, static_cast<std::uint32_t>(vertices.size()));
    put(out, k_at_meshlet_length, static_cast<std::uint32_t>(meshlets.size()));
    std::copy(vertices.begin(), vertices.end(), out.begin() + k_vb_dump_header_size);
    std::copy(meshlets.begin(), meshlets.end(),
              out.begin() + static_cast<std::ptrdiff_t>(k_vb_dump_header_size + vertices.size()));
    return out;
}

} // namespace quarn
