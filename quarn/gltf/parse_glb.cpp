/*
 * Turns the bytes of a GLB file into one mesh by running the import stages in a fixed order:
 * container, UTF-8 check, JSON, node graph, instances, skins, primitives, then materials and joint
 * tables. Later stages take the results of earlier ones, and the first error is returned at once.
 * Reading materials has no error to report, so it waits until the geometry is accepted.
 */
#include "quarn/gltf/parse_glb.hpp"

#include <string_view>

#include "quarn-rt/utf8.hpp"
#include "quarn/gltf/container.hpp"
#include "quarn/gltf/json.hpp"
#include "quarn/gltf/material.hpp"
#include "quarn/gltf/primitive.hpp"
#include "quarn/gltf/scene.hpp"

namespace quarn {

std::expected<GlbMesh, GlbError> parse_glb(std::span<const std::uint8_t> bytes) {
    const auto chunks = read_glb_container(bytes);
    if (!chunks) {
        return std::unexpected(chunks.error());
    }
    const std::string_view json(reinterpret_cast<const char*>(chunks->json.data()),
                                chunks->json.size());
    if (!rt::is_valid_utf8(json)) {
        return std::unexpected(GlbError::BadJson);
    }
    const auto parsed = parse_json(json);
    if (!parsed) {
        return std::unexpected(GlbError::BadJson);
    }
    const JsonValue& doc = parsed->root();
    const JsonValue* meshes = json_get(doc, "meshes");
    // A missing, non-array or empty list ends here, ahead of any error in the nodes or skins.
    if (meshes == nullptr || !meshes->is_array() || meshes->size() == 0) {
        return std::unexpected(GlbError::NoTriangles);
    }

    auto graph = build_node_graph(doc);
    if (!graph) {
        return std::unexpected(graph.error());
    }
    const auto instances = build_instances(doc, *graph);
    if (!instances) {
        return std::unexpected(instances.error());
    }
    const auto skins = build_skins(doc, chunks->bin, *graph);
    if (!skins) {
        return std::unexpected(skins.error());
    }
    const std::vector<std::int32_t> rigid = rigid_joint_table(*skins, *graph);

    GlbMesh mesh;
    const PrimitiveInputs inputs{doc, chunks->bin, *instances, skins->bindings, rigid};
    if (auto r = append_primitives(inputs, mesh); !r) {
        return std::unexpected(r.error());
    }
    // append_primitives can succeed without emitting anything, for example when the file holds
    // only lines, so the empty result is turned into an error here.
    if (mesh.positions.empty() || mesh.indices.size() < 3) {
        return std::unexpected(GlbError::NoTriangles);
    }
    mesh.materials = read_materials(doc, chunks->bin);
    mesh.joint_names = joint_names_of(doc, *skins, *graph);
    mesh.joint_parents = joint_parents_of(*skins, *graph);
    mesh.inverse_bind_matrices.reserve(skins->joints.size());
    // Keeps the order of the merged joints, so that one joint index serves the names, parents and
    // matrices alike.
    for (const MergedJoint& joint : skins->joints) {
        mesh.inverse_bind_matrices.push_back(joint.inverse_bind);
    }
    mesh.y_up = true;
    return mesh;
}

} // namespace quarn
