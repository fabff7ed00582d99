// One game geometry's addresses and counts in one guarded pass: the snapshot every installer,
// probe and dump of the in-game mesh install starts from.
//
// Safe on any address: a pointer is followed only when plausible (a user address and a multiple
// of 4), and every field is read through the guarded readers, so a geometry the game has freed,
// or records that are stale, give zeros where they would have been read, never a fault. The
// snapshot is taken at one instant on the home thread and used at once.
#pragma once

#include <cstdint>

namespace quarn {

// The fields in the order the install's records keep them. An address "as read" is the word the
// game holds, plausible or not; a value read through a pointer that is not plausible, or from a
// field that does not read, is 0.
struct GeometryInfo {
    std::uint64_t found = 0;               // 1: the geometry address was plausible
    std::uint64_t geometry = 0;            //
    std::uint64_t vertex_buffer = 0;       // geometry +0x08, as read
    std::uint64_t vertex_data = 0;         // vertex buffer +0x18, any value
    std::uint64_t index_buffer = 0;        // geometry +0x10, as read
    std::uint64_t index_gpu_address = 0;   // index buffer +0x38
    std::uint64_t vertex_format = 0;       // geometry +0x20 (the declaration), as read
    std::uint64_t slot_mask = 0;           // declaration +0x08
    std::uint64_t pre_skin_data = 0;       // geometry +0x38, copied without being followed
    std::uint64_t meshlet_descriptor = 0;  // geometry +0x40, as read
    std::uint64_t meshlet_buffer = 0;      // descriptor +0x00, as read
    std::uint64_t descriptor_word = 0;     // descriptor +0x08
    std::uint64_t meshlet_gpu_address = 0; // meshlet buffer +0x38
    std::uint32_t vertex_count = 0;        // vertex buffer +0x08
    std::uint32_t index_count = 0;         // index buffer +0x08
    std::uint32_t meshlet_count = 0;       // descriptor word & 0x7FFF
    std::uint16_t vertex_stride = 0;       // vertex buffer +0x0C & 0xFFF
    std::uint16_t index_stride = 0;        // index buffer +0x0C & 0xFFF
    friend constexpr bool operator==(const GeometryInfo&, const GeometryInfo&) = default;
};

// The snapshot of the geometry at `geometry`: found 0 and nothing else set when the address is
// not plausible; otherwise found 1 with every field that reads.
GeometryInfo read_geometry_info(std::uint64_t geometry);

} // namespace quarn
