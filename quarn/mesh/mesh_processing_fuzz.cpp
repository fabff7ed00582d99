// libFuzzer target for the mesh processing that runs on parsed files: bone-name recognition,
// joint mapping and its report, vertex packing with meshlets, decimation and automatic skinning.
// Built and run by tools/fuzz.
//
// The input is read as: one byte of joint count, that many names (each up to a zero byte), one
// parent byte per joint (0xFF: none), then vertices of 3 floats and a byte of attributes, and
// the rest as triangle corners taken modulo a little more than the vertex count, so that some
// fall out of range. Every result is checked against the promises of its header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quarn/mesh/auto_skin.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/mesh/decimate.hpp"
#include "quarn/mesh/joint_mapping.hpp"
#include "quarn/mesh/packed_vertex.hpp"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float real() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits |= std::uint32_t{byte()} << (8 * i);
        }
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

void require(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::size_t joint_count = in.byte() % 40;
    std::vector<std::string> names(joint_count);
    for (std::string& name : names) {
        while (in.more()) {
            const std::uint8_t c = in.byte();
            if (c == 0) {
                break;
            }
            name.push_back(static_cast<char>(c));
        }
        (void)quarn::classify_bone_name(name);
    }
    std::vector<std::optional<std::uint16_t>> parents(joint_count);
    for (auto& parent : parents) {
        const std::uint8_t p = in.byte();
        if (p != 0xFF) {
            parent = static_cast<std::uint16_t>(p % 48);
        }
    }

    quarn::GlbMesh mesh;
    const std::size_t vertex_count = in.byte() % 64;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        mesh.positions.push_back({in.real(), in.real(), in.real()});
        const std::uint8_t a = in.byte();
        if (a & 1) {
            mesh.uvs.push_back({(a >> 1) / 16.0f, (a >> 4) / 8.0f});
        }
        if (a & 2) {
            mesh.joints.push_back({std::uint16_t(a % 7), std::uint16_t(a % 5), 0, 0});
            mesh.weights.push_back({(a >> 2) / 8.0f, (a >> 5) / 4.0f, 0, 0});
        }
    }
    while (in.more()) {
        mesh.indices.push_back(in.byte() % (vertex_count + 3));
    }
    mesh.joint_names = names;

    std::vector<std::array<float, 3>> binds(mesh.positions.begin(),
                                            mesh.positions.begin() +
                                                std::min(mesh.positions.size(), joint_count));
    const quarn::JointMapping mapping = quarn::map_skin_joints(names, parents, binds);
    require(mapping.recognised.size() == joint_count && mapping.mapped.size() == joint_count &&
            mapping.parents.size() == joint_count);
    (void)quarn::describe_joint_mapping(mapping, names);

    const quarn::PackedMesh packed = quarn::pack_glb_vertices(mesh);
    require(packed.vertices.size() == mesh.positions.size());
    for (const quarn::PackedVertex& v : packed.vertices) {
        require(v.weights[0] + v.weights[1] + v.weights[2] + v.weights[3] == 255);
    }
    for (const quarn::Meshlet& m : packed.meshlets) {
        require(m.vertices.size() <= 128 && m.triangles.size() <= 128 && !m.triangles.empty());
        for (const auto& t : m.triangles) {
            require(t[0] < m.vertices.size() && t[1] < m.vertices.size() &&
                    t[2] < m.vertices.size());
        }
        for (const std::uint32_t v : m.vertices) {
            require(v < mesh.positions.size());
        }
    }

    const std::vector<std::uint32_t> groups = {0, 1, 1, 2};
    const std::size_t budget = size % 17;
    const quarn::GlbMesh reduced = quarn::decimate_mesh(mesh, budget, groups);
    if (!mesh.positions.empty() && budget < mesh.indices.size() / 3) { // else an exact copy
        require(reduced.indices.size() % 3 == 0);
        require(reduced.triangle_materials.size() == reduced.indices.size() / 3);
        for (const std::uint32_t i : reduced.indices) {
            require(i < reduced.positions.size());
        }
    }

    quarn::GlbMesh skinned = mesh;
    quarn::auto_skin(skinned);
    for (const auto& j : skinned.joints) {
        for (const std::uint16_t k : j) {
            require(skinned.weights.empty() || skinned.joint_names.size() != 15 || k < 15);
        }
    }
    return 0;
}
