// libFuzzer target for the avatar rig cut and the GLB of each piece, built and run by tools/fuzz.
//
// An input that starts with "glTF" is parsed as a whole file and cut at scale 1. Any other input
// builds a skinned mesh directly, so that the fuzzer reaches the cut without first finding a
// valid file: one byte of joint count, then per joint a name byte (from a small list of rig
// names, some unknown), a parent byte and a height byte; one byte of scale; then vertices of a
// height byte, four joint bytes (some beyond the joint list) and four weight bytes (some NaN),
// until a zero byte; the rest as triangle corners taken modulo a little more than the vertex
// count. Every result is checked against the promises of the headers.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quarn/gltf/parse_glb.hpp"
#include "quarn/rig/rig_cut.hpp"
#include "quarn/rig/segment_glb.hpp"

namespace {

using namespace quarn;

constexpr const char* k_names[] = {
    "Hips",         "Spine",   "Spine1",   "Chest",      "Neck",     "Head",
    "LeftShoulder", "LeftArm", "LeftHand", "RightUpLeg", "RightLeg", "RightFoot",
    "root",         "Jaw",     "Eye_L",    "thing",      "",         "mixamorig:LeftForeArm",
    "SKEL_L_Toe0"};

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

float special(std::uint8_t b, float scale) {
    switch (b) {
    case 255:
        return std::numeric_limits<float>::quiet_NaN();
    case 254:
        return std::numeric_limits<float>::infinity();
    case 253:
        return std::numeric_limits<float>::max();
    default:
        return static_cast<float>(b) * scale;
    }
}

GlbMesh built_mesh(Reader& in, float& out_scale) {
    GlbMesh mesh;
    const std::size_t joints = in.byte() % 40;
    for (std::size_t j = 0; j < joints; ++j) {
        mesh.joint_names.emplace_back(k_names[in.byte() % std::size(k_names)]);
        const std::uint8_t parent = in.byte();
        mesh.joint_parents.push_back(parent == 0xFF ? std::nullopt
                                                    : std::optional<std::uint16_t>(parent % 48));
        const float y = special(in.byte(), 0.01f);
        mesh.inverse_bind_matrices.push_back(
            {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.01f * static_cast<float>(j), -y, 0, 1});
    }
    out_scale = special(in.byte(), 0.02f);
    while (in.more()) {
        const std::uint8_t h = in.byte();
        if (h == 0) {
            break;
        }
        mesh.positions.push_back(
            {0.01f * static_cast<float>(mesh.positions.size() % 50), special(h, 0.01f), 0});
        std::array<std::uint16_t, 4> influence{};
        std::array<float, 4> weight{};
        for (int k = 0; k < 4; ++k) {
            influence[k] = static_cast<std::uint16_t>(in.byte() % (joints + 3));
        }
        for (int k = 0; k < 4; ++k) {
            weight[k] = special(in.byte(), 1.0f / 250.0f);
        }
        mesh.joints.push_back(influence);
        mesh.weights.push_back(weight);
    }
    const std::size_t range = mesh.positions.size() + 2;
    while (in.more()) {
        mesh.indices.push_back(static_cast<std::uint32_t>(in.byte() % range));
    }
    return mesh;
}

void check_glb(const std::vector<std::uint8_t>& glb) {
    std::uint32_t total = 0;
    std::uint32_t json = 0;
    if (glb.size() < 28) {
        std::abort();
    }
    std::memcpy(&total, glb.data() + 8, 4);
    std::memcpy(&json, glb.data() + 12, 4);
    if (total != glb.size() || json % 4 != 0 || glb.size() % 4 != 0 || 28 + json > glb.size()) {
        std::abort();
    }
    // The text is ASCII without control characters and has no word for a non-finite value.
    const std::string text(reinterpret_cast<const char*>(glb.data()) + 20, json);
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            std::abort();
        }
    }
    if (text.find("NaN") != std::string::npos || text.find("inf") != std::string::npos) {
        std::abort();
    }
}

void check_cut(const GlbMesh& mesh, const RigCut& cut) {
    if (cut.segments.empty() || cut.segments.size() > k_max_rig_segments ||
        cut.meshes.size() != cut.segments.size()) {
        std::abort();
    }
    for (std::size_t s = 0; s < cut.segments.size(); ++s) {
        const RigSegmentMesh& piece = cut.meshes[s];
        const std::size_t n = piece.source_vertices.size();
        if (n == 0 || n > k_max_segment_vertices || piece.local_positions.size() != n ||
            cut.segments[s].vertex_count != n ||
            piece.local_indices.size() != 3 * piece.source_triangles.size() ||
            cut.segments[s].has_child != cut.segments[s].has_direction) {
            std::abort();
        }
        for (const std::uint32_t v : piece.source_vertices) {
            if (v >= mesh.positions.size()) {
                std::abort();
            }
        }
        for (const std::uint32_t i : piece.local_indices) {
            if (i >= n) {
                std::abort();
            }
        }
        check_glb(rig_segment_glb(mesh, piece));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GlbMesh mesh;
    float scale = 1.0f;
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
        auto parsed = parse_glb(std::span<const std::uint8_t>(data, size));
        if (!parsed) {
            return 0;
        }
        mesh = std::move(*parsed);
    } else {
        Reader in{data, size};
        mesh = built_mesh(in, scale);
    }
    const auto cut = cut_avatar_rig(mesh, scale);
    if (cut) {
        check_cut(mesh, *cut);
    }
    return 0;
}
