// The glTF scene graph and skins: node matrices, world matrices, the mesh instances to emit, and
// one merged joint list for all skins of the file, with names, parents and inverse binds.
//
// Safe on untrusted input: node cycles are cut, the scene walk is bounded in visits and
// instances, the node, skin and joint tables are bounded (the k_max_* limits below; beyond them
// the import fails with code 6), and every ancestor walk is memoised, so a hostile graph costs
// time and memory in proportion to the file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/gltf/json.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// 4x4, column-major, column vectors; elements 12, 13, 14 are the translation.
using Mat4 = std::array<float, 16>;

inline constexpr Mat4 k_identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// 262,144 nodes are far beyond any character or prop; bounds the per-node tables (~20 MiB).
inline constexpr std::uint64_t k_max_nodes = 1u << 18;
// Walking a node graph that is not a tree can multiply visits without end; a real scene visits
// each node about once.
inline constexpr std::uint64_t k_max_scene_visits = 1u << 20;
// Each instance copies a whole mesh; far beyond any character made of many parts.
inline constexpr std::uint64_t k_max_instances = 1u << 16;
// Skin bindings hold a matrix per joint reference; far beyond any real rig (a few hundred each).
inline constexpr std::uint64_t k_max_skins = 1u << 16;
inline constexpr std::uint64_t k_max_skin_joint_refs = 1u << 18;
// Inverse-bind accessors of different indices may alias the same data; this bounds the matrices
// read over all of them (a real file reads one per joint).
inline constexpr std::uint64_t k_max_inverse_binds_read = 1u << 20;
// The merged joint list is addressed by 16-bit joint indices.
inline constexpr std::uint64_t k_max_merged_joints = 1u << 16;

Mat4 mat4_mul(const Mat4& a, const Mat4& b);

// Inverse of the affine part (computed in doubles; the identity when the 3x3 block is singular or
// not finite). The last row of `m` is ignored; the result's is (0, 0, 0, 1).
Mat4 invert_affine(const Mat4& m);

// The node's `matrix` (16 numbers; other lengths give the identity) or its T x R x S.
Mat4 node_local_matrix(const JsonValue& node);

// Per-node data: parent (last node in order that names it as a child) and world matrix.
struct NodeGraph {
    std::uint64_t node_count = 0;
    std::vector<std::int32_t> parents; // -1 for none
    std::vector<Mat4> world;
};

// Code 6 when the file has more than k_max_nodes nodes.
std::expected<NodeGraph, GlbError> build_node_graph(const JsonValue& doc);

struct MeshInstance {
    std::optional<std::uint64_t> node;
    std::optional<std::uint64_t> skin; // not checked against the skin count
    std::uint64_t mesh = 0;            // below the number of meshes
    Mat4 world = k_identity;
};

// The active scene's walk (overwriting the world matrices of the nodes it visits), else every
// node with a mesh, else every mesh at the origin. Code 6 beyond the visit or instance bounds.
std::expected<std::vector<MeshInstance>, GlbError> build_instances(const JsonValue& doc,
                                                                   NodeGraph& graph);

struct SkinBinding {
    std::vector<std::uint16_t> joint_remap; // merged index of each local joint
    std::vector<Mat4> skin_matrices;        // bind space to baked pose, one per local joint
    Mat4 first_matrix = k_identity;
    bool bake = false;
};

struct MergedJoint {
    std::optional<std::uint64_t> node;
    Mat4 inverse_bind = k_identity;
};

struct Skins {
    std::vector<SkinBinding> bindings;
    std::vector<MergedJoint> joints;
};

// Each inverse-bind accessor is read once, however many skins name it. Code 5 or 6 from the
// accessor, code 6 for one that is not 16 components, or beyond the skin and joint bounds.
std::expected<Skins, GlbError> build_skins(const JsonValue& doc,
                                           std::optional<std::span<const std::uint8_t>> bin,
                                           const NodeGraph& graph);

std::vector<std::string> joint_names_of(const JsonValue& doc, const Skins& skins,
                                        const NodeGraph& graph);
// Parents are the nearest ancestor joints; a parent link that would close a cycle (only in
// files whose node graph has one) is dropped, so every parent chain ends.
std::vector<std::optional<std::uint16_t>> joint_parents_of(const Skins& skins,
                                                           const NodeGraph& graph);
// For every node, the nearest joint at or above it, or -1.
std::vector<std::int32_t> rigid_joint_table(const Skins& skins, const NodeGraph& graph);

} // namespace quarn
