// The GLB the host renderer gets for one rig piece or gizmo: one node, one mesh with one indexed
// triangle primitive (positions, normals, RGBA colours) and one material.
//
// The output is byte for byte predictable: the JSON is a fixed text without white space, its
// members in a fixed order, with the numbers filled in, padded with spaces to a multiple of 4;
// the BIN chunk holds the 16-bit indices (padded with zeros to a multiple of 4), then the
// position, normal and colour blocks, padded with zeros to a multiple of 4.
//
// Floats are written in the shortest decimal form that reads back to the same 32-bit value,
// never with an exponent ("0.6", "1", "-0", "340282350000000000000000000000000000000"). JSON
// has no form for infinity or NaN, so such a value is written as 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

struct RigGlbInput {
    std::span<const float> positions; // three per vertex
    std::span<const float> normals;   // three per vertex
    std::span<const float> colors;    // four per vertex, R G B A in 0..1
    std::span<const std::uint16_t> indices;
    std::uint64_t vertex_count = 0; // the count of all three attribute accessors
    std::array<float, 3> bounds_min{};
    std::array<float, 3> bounds_max{};
    std::array<float, 4> base_color{1, 1, 1, 1};
    float metallic = 0;
    float roughness = 0.6f;
};

// The whole GLB file. The attribute blocks are copied as given. Empty only when the file would
// not fit the format's 32-bit lengths (4 GiB), which no rig piece comes near.
std::vector<std::uint8_t> write_rig_glb(const RigGlbInput& input);

// Appends a float as the writer's JSON writes it.
void append_json_float(std::string& out, float value);

} // namespace quarn
