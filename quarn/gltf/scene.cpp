/*
 * Turns the JSON nodes and skins of a glTF document into flat, index-linked tables. The stages
 * feed each other through NodeGraph and Skins: build_node_graph fills parents and world matrices,
 * build_instances lists meshes and may rewrite those matrices, and build_skins reads them to
 * choose and bake poses. It therefore needs the graph as build_instances left it if skins are to
 * match the scene walk. The names, parents and rigid-joint tables come last, since they are
 * indexed by the merged joint list that build_skins creates. Broken references are mostly skipped
 * or replaced by identities, while passing a size limit or failing to read an accessor ends the
 * stage with an error.
 */
#include "quarn/gltf/scene.hpp"

#include <cmath>
#include <unordered_map>

#include "quarn/gltf/accessor.hpp"

namespace quarn {
namespace {

// The tables returned to callers use this same -1, as the header promises, so it cannot be changed
// here alone.
constexpr std::int32_t k_none = -1;

// A missing or non-array value counts as empty. Loops bounded by this size therefore never
// dereference a null pointer, which is why the callers below use element() without a check of
// their own.
std::uint64_t array_size(const JsonValue* v) {
    return v != nullptr && v->is_array() ? v->size() : 0;
}

// Spread of a point set: the largest per-axis extent over the finite coordinates.
struct Spread {
    // The bounds start inverted, so the first finite coordinate sets both. An axis that never gets
    // one keeps max below min, and value() skips it.
    double min[3] = {INFINITY, INFINITY, INFINITY};
    double max[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::uint64_t points = 0;
    void add(float x, float y, float z) {
        const float p[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
            if (std::isfinite(p[a])) {
                min[a] = p[a] < min[a] ? p[a] : min[a];
                max[a] = p[a] > max[a] ? p[a] : max[a];
            }
        }
        // A point counts even when some of its coordinates were not finite.
        ++points;
    }
    double value() const {
        if (points < 2) {
            return 0.0;
        }
        // The result is the longest side of the bounding box, not a distance: (0, 0, 0) and (1, 3,
        // 2) give 3.
        double best = 0.0;
        for (int a = 0; a < 3; ++a) {
            if (max[a] >= min[a]) {
                best = max[a] - min[a] > best ? max[a] - min[a] : best;
            }
        }
        return best;
    }
};

// Nearest node at or above each node that carries a merged joint, memoised so that long chains
// cost linear time; a cycle without a joint gives none, like a bounded climb would.
std::vector<std::int32_t> nearest_joint_table(const std::vector<std::int32_t>& joint_of_node,
                                              const std::vector<std::int32_t>& parents) {
    // Both tables are indexed by node and must have the same length.
    const std::size_t n = parents.size();
    enum : std::uint8_t { Open, Walking, Done };
    std::vector<std::uint8_t> state(n, Open);
    std::vector<std::int32_t> memo(n, k_none);
    std::vector<std::int32_t> path;
    for (std::size_t start = 0; start < n; ++start) {
        path.clear();
        std::int32_t u = static_cast<std::int32_t>(start);
        std::int32_t result = k_none;
        while (true) {
            if (u == k_none) {
                break;
            }
            // A finished node already holds the answer for everything above it, so the climb stops
            // here. This is what keeps the total cost linear.
            if (state[u] == Done) {
                result = memo[u];
                break;
            }
            // Every path is marked Done before the next start, so a Walking node can only belong
            // to the current climb, which has come back to itself.
            if (state[u] == Walking) {
                break; // a cycle with no joint on it
            }
            // The node itself is tested before its parent, so a joint is its own nearest joint. It
            // also ends a climb round a cycle that has a joint on it.
            if (joint_of_node[u] != k_none) {
                result = joint_of_node[u];
                memo[u] = result;
                state[u] = Done;
                break;
            }
            state[u] = Walking;
            path.push_back(u);
            u = parents[u];
        }
        // Every node passed on the way shares the result. If node 0 has parent 1, node 1 has
        // parent 2 and node 2 carries joint 5, the climb from 0 writes 5 for both 0 and 1.
        for (const std::int32_t p : path) {
            memo[p] = result;
            state[p] = Done;
        }
    }
    return memo;
}

// Inverts the joint list into a lookup by node. Joints with no node, or with a node index outside
// the graph, get no entry, and the first joint wins if two share a node.
std::vector<std::int32_t> joint_of_node_table(const Skins& skins, const NodeGraph& graph) {
    std::vector<std::int32_t> joint_of(graph.node_count, k_none);
    for (std::size_t i = 0; i < skins.joints.size(); ++i) {
        const auto& node = skins.joints[i].node;
        if (node && *node < graph.node_count && joint_of[*node] == k_none) {
            joint_of[*node] = static_cast<std::int32_t>(i);
        }
    }
    return joint_of;
}

} // namespace

// The product applies b first and then a, so a parent's world matrix goes on the left and the
// child's local matrix on the right.
Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // Column c of the result is a applied to column c of b. For translations of 1 and
                // 2 along x, element 12 is 1*2 + 1*1 = 3.
                s += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = s;
        }
    }
    return r;
}

// Inverts the 3x3 block by cofactors, then sends the translation t to minus the inverse block
// times t. A scale of 2 with translation (4, 0, 0) has determinant 8 and gives scale 0.5 with
// translation (-2, 0, 0), which takes 6 back to 1.
Mat4 invert_affine(const Mat4& m) {
    const double a = m[0], b = m[4], c = m[8];
    const double d = m[1], e = m[5], f = m[9];
    const double g = m[2], h = m[6], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // The determinant grows with the cube of the scale, so the threshold is very low: a uniform
    // scale of 1e-9 gives 1e-27 and is still inverted, while 1e-11 gives 1e-33 and yields the
    // identity.
    if (!std::isfinite(det) || std::fabs(det) < 1e-30) {
        return k_identity;
    }
    // Rows of the inverse block (adjugate / det).
    const double r00 = (e * i - f * h) / det, r01 = (c * h - b * i) / det,
                 r02 = (b * f - c * e) / det;
    const double r10 = (f * g - d * i) / det, r11 = (a * i - c * g) / det,
                 r12 = (c * d - a * f) / det;
    const double r20 = (d * h - e * g) / det, r21 = (b * g - a * h) / det,
                 r22 = (a * e - b * d) / det;
    const double tx = m[12], ty = m[13], tz = m[14];
    Mat4 r{};
    r[0] = static_cast<float>(r00), r[4] = static_cast<float>(r01), r[8] = static_cast<float>(r02);
    r[1] = static_cast<float>(r10), r[5] = static_cast<float>(r11), r[9] = static_cast<float>(r12);
    r[2] = static_cast<float>(r20), r[6] = static_cast<float>(r21), r[10] = static_cast<float>(r22);
    r[12] = static_cast<float>(-(r00 * tx + r01 * ty + r02 * tz));
    r[13] = static_cast<float>(-(r10 * tx + r11 * ty + r12 * tz));
    r[14] = static_cast<float>(-(r20 * tx + r21 * ty + r22 * tz));
    r[15] = 1.0f;
    return r;
}

Mat4 node_local_matrix(const JsonValue& node) {
    const JsonValue* matrix = json_get(node, "matrix");
    // An array here wins over translation, rotation and scale, even when its length is wrong.
    if (matrix != nullptr && matrix->is_array()) {
        Mat4 m = k_identity;
        if (matrix->size() == 16) {
            for (std::size_t i = 0; i < 16; ++i) {
                // An element that is not a number keeps the identity's value in that place.
                if (matrix->element(i).is_number()) {
                    m[i] = static_cast<float>(matrix->element(i).number());
                }
            }
        }
        return m;
    }
    const auto t = json_vec3(json_get(node, "translation"), {0, 0, 0});
    auto q = json_vec4(json_get(node, "rotation"), {0, 0, 0, 1});
    const auto s = json_vec3(json_get(node, "scale"), {1, 1, 1});
    // The rotation formula below holds only for unit quaternions. Unnormalised, (0, 0, 2, 0) would
    // make the first element 1 - 2*4 = -7 instead of -1. A quaternion of nearly zero length is
    // left undivided, and all zeros then give no rotation, because each diagonal term stays 1.
    const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (len2 > 1e-12f) {
        const float len = std::sqrt(len2);
        for (float& v : q) {
            v /= len;
        }
    }
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Each group of four is a column, and each scale factor multiplies a whole column, so scale
    // acts before rotation. A quarter turn about z, (0, 0, 0.707, 0.707), makes the first column
    // (0, 1, 0), which takes x to y.
    return Mat4{(1 - 2 * (y * y + z * z)) * s[0],
                2 * (x * y + w * z) * s[0],
                2 * (x * z - w * y) * s[0],
                0,
                2 * (x * y - w * z) * s[1],
                (1 - 2 * (x * x + z * z)) * s[1],
                2 * (y * z + w * x) * s[1],
                0,
                2 * (x * z + w * y) * s[2],
                2 * (y * z - w * x) * s[2],
                (1 - 2 * (x * x + y * y)) * s[2],
                0,
                t[0],
                t[1],
                t[2],
                1};
}

std::expected<NodeGraph, GlbError> build_node_graph(const JsonValue& doc) {
    const JsonValue* nodes = json_get(doc, "nodes");
    NodeGraph g;
    g.node_count = array_size(nodes);
    // This check comes before the tables are allocated, and it also keeps every node index within
    // the signed 32-bit type used for parents.
    if (g.node_count > k_max_nodes) {
        return std::unexpected(GlbError::BadAccessor);
    }
    const std::size_t n = static_cast<std::size_t>(g.node_count);
    g.parents.assign(n, k_none);
    g.world.assign(n, k_identity);
    for (std::size_t i = 0; i < n; ++i) {
        const JsonValue* children = json_get(nodes->element(i), "children");
        for (std::size_t k = 0; k < array_size(children); ++k) {
            const auto child = json_index(&children->element(k));
            // A child index outside the node array is ignored. Nothing here stops a node from
            // naming itself or an ancestor, so the climb below has to cope with cycles.
            if (child && *child < n) {
                g.parents[*child] = static_cast<std::int32_t>(i);
            }
        }
    }
    // World matrices need the parent's first, but nodes may come in any order. Each unfinished
    // node therefore climbs to a root or a finished ancestor, collecting the chain, and the
    // matrices are then multiplied from the top down.
    std::vector<std::uint8_t> done(n, 0);
    std::vector<std::int32_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i] != 0) {
            continue;
        }
        chain.clear();
        std::int32_t u = static_cast<std::int32_t>(i);
        Mat4 start = k_identity;
        while (true) {
            chain.push_back(u);
            const std::int32_t p = g.parents[u];
            // A chain without a cycle holds at most n nodes, so reaching n + 1 entries proves that
            // one repeats. The node where the climb stops is then treated as a root.
            if (p == k_none || chain.size() >= n + 1) {
                break;
            }
            if (done[p] != 0) {
                start = g.world[p];
                break;
            }
            u = p;
        }
        // Going backwards visits ancestors first. For a chain 5, 3, 1 with local matrices L, node
        // 1 gets L1, node 3 gets L1*L3 and node 5 gets L1*L3*L5.
        for (std::size_t k = chain.size(); k-- > 0;) {
            const std::int32_t node = chain[k];
            if (done[node] != 0) {
                continue; // a cycle repeats its first node at the far end
            }
            start = mat4_mul(start, node_local_matrix(nodes->element(node)));
            g.world[node] = start;
            done[node] = 1;
        }
    }
    return g;
}

// Tries three rules in turn and returns the first list that is not empty. A document without
// meshes gives an empty list, which is a success.
std::expected<std::vector<MeshInstance>, GlbError> build_instances(const JsonValue& doc,
                                                                   NodeGraph& graph) {
    const auto fail = std::unexpected(GlbError::BadAccessor);
    const JsonValue* nodes = json_get(doc, "nodes");
    const std::uint64_t n = graph.node_count;
    const std::uint64_t mesh_count = array_size(json_get(doc, "meshes"));
    std::vector<MeshInstance> out;
    // Returns false only when the instance limit is reached. A node with no mesh, or with a mesh
    // index out of range, is passed over and returns true, so it does not end the walk.
    auto emit_for_node = [&](std::uint64_t node, const Mat4& world) -> bool {
        const auto mesh = json_index(json_get(nodes->element(node), "mesh"));
        if (!mesh || *mesh >= mesh_count) {
            return true;
        }
        if (out.size() >= k_max_instances) {
            return false;
        }
        out.push_back({node, json_index(json_get(nodes->element(node), "skin")), *mesh, world});
        return true;
    };

    // Rule 1: the scene walk, depth first in document order.
    const JsonValue* scenes = json_get(doc, "scenes");
    if (scenes != nullptr && scenes->is_array() && scenes->size() > 0) {
        // A missing scene index, or one out of range, selects the first scene.
        std::uint64_t scene_index = json_index(json_get(doc, "scene")).value_or(0);
        if (scene_index >= scenes->size()) {
            scene_index = 0;
        }
        const JsonValue* roots = json_get(scenes->element(scene_index), "nodes");
        if (roots != nullptr && roots->is_array()) {
            struct Entry {
                std::uint32_t node;
                std::uint32_t depth;
            };
            struct PathStep {
                std::uint32_t node;
                Mat4 world;
            };
            std::vector<Entry> stack;
            std::vector<PathStep> path; // ancestors of the entry being visited
            // Marks exactly the nodes now in path, so that the ancestor test takes constant time.
            // The two must be updated together.
            std::vector<std::uint8_t> on_path(n, 0);
            std::uint64_t pushes = 0;
            auto push_children = [&](const JsonValue* list, std::uint32_t depth) -> bool {
                // Children are pushed last to first because the stack pops the newest entry first,
                // which restores document order.
                for (std::size_t k = array_size(list); k-- > 0;) {
                    const auto child = json_index(&list->element(k));
                    // A child that is its own ancestor would be walked again and again: cut it.
                    if (!child || *child >= n || on_path[*child] != 0) {
                        continue;
                    }
                    // The limit counts pushes, so it also bounds the size of the stack. A node
                    // reachable by several routes counts once for each.
                    if (++pushes > k_max_scene_visits) {
                        return false;
                    }
                    stack.push_back({static_cast<std::uint32_t>(*child), depth});
                }
                return true;
            };
            if (!push_children(roots, 0)) {
                return fail;
            }
            while (!stack.empty()) {
                const Entry e = stack.back();
                stack.pop_back();
                // An entry at depth d has exactly d ancestors, so anything deeper belongs to a
                // finished branch. With root A, its children B and C, and D under B, visiting C at
                // depth 1 cuts the path from A, B, D to A.
                while (path.size() > e.depth) {
                    on_path[path.back().node] = 0;
                    path.pop_back();
                }
                // This may refer into path, so it must not be used after the push_back below,
                // which can move the elements.
                const Mat4& parent = path.empty() ? k_identity : path.back().world;
                const Mat4 world = mat4_mul(parent, node_local_matrix(nodes->element(e.node)));
                // A node reached by several routes keeps the matrix of its last visit here, while
                // each instance keeps the one from its own visit.
                graph.world[e.node] = world;
                if (!emit_for_node(e.node, world)) {
                    return fail;
                }
                path.push_back({e.node, world});
                // The flag must be set before the children are pushed, or a node that names itself
                // as a child would not be cut.
                on_path[e.node] = 1;
                if (!push_children(json_get(nodes->element(e.node), "children"), e.depth + 1)) {
                    return fail;
                }
            }
        }
    }
    if (!out.empty()) {
        return out;
    }
    // Rule 2: every node with a mesh, placed by its parent chain.
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!emit_for_node(i, graph.world[i])) {
            return fail;
        }
    }
    if (!out.empty()) {
        return out;
    }
    // Rule 3: every mesh at the origin.
    if (mesh_count > k_max_instances) {
        return fail;
    }
    for (std::uint64_t m = 0; m < mesh_count; ++m) {
        // With neither node nor skin, the mesh is placed untransformed.
        out.push_back({std::nullopt, std::nullopt, m, k_identity});
    }
    return out;
}

// Works skin by skin: it finds the inverse binds, decides whether to bake the node pose into the
// vertices, then maps each local joint to the merged list. Bindings stay in the order of the
// file's skins, so a skin index is also a binding index.
std::expected<Skins, GlbError> build_skins(const JsonValue& doc,
                                           std::optional<std::span<const std::uint8_t>> bin,
                                           const NodeGraph& graph) {
    const auto fail = std::unexpected(GlbError::BadAccessor);
    Skins out;
    const JsonValue* skins = json_get(doc, "skins");
    const std::uint64_t skin_count = array_size(skins);
    if (skin_count == 0) {
        return out;
    }
    if (skin_count > k_max_skins) {
        return fail;
    }
    const std::uint64_t n = graph.node_count;
    // The references of all skins are totalled first, so that too many are refused before any
    // per-joint table is allocated.
    std::uint64_t joint_refs = 0;
    std::uint64_t most_joints = 0;
    for (std::uint64_t s = 0; s < skin_count; ++s) {
        const std::uint64_t count = array_size(json_get(skins->element(s), "joints"));
        joint_refs += count;
        most_joints = count > most_joints ? count : most_joints;
    }
    if (joint_refs > k_max_skin_joint_refs) {
        return fail;
    }

    // One read per inverse-bind accessor: the matrices a skin can use and the bind spread over
    // all of them.
    struct BindSet {
        std::vector<Mat4> matrices;
        double spread = 0.0;
    };
    std::vector<BindSet> bind_sets;
    std::uint64_t binds_read = 0;
    std::unordered_map<std::uint64_t, std::size_t> bind_set_of_accessor;
    std::vector<std::int32_t> merged_of_node(n, k_none);
    std::unordered_map<std::uint64_t, std::int32_t> merged_of_far_node;
    out.bindings.reserve(skin_count);

    for (std::uint64_t s = 0; s < skin_count; ++s) {
        const JsonValue& skin = skins->element(s);
        const JsonValue* joints = json_get(skin, "joints");
        const std::uint64_t local_count = array_size(joints);

        const BindSet* binds = nullptr;
        if (const auto accessor = json_index(json_get(skin, "inverseBindMatrices"))) {
            auto found = bind_set_of_accessor.find(*accessor);
            if (found == bind_set_of_accessor.end()) {
                const auto view = resolve_accessor(doc, bin, *accessor);
                if (!view) {
                    return std::unexpected(view.error());
                }
                if (view->components != 16) {
                    return fail;
                }
                // The count is added and checked before the elements are read, so an oversized
                // accessor costs no decoding.
                binds_read += view->count;
                if (binds_read > k_max_inverse_binds_read) {
                    return fail;
                }
                BindSet set;
                // No skin can use more matrices than the largest joint count, so the rest are
                // measured but not stored. With 100 matrices and at most 60 joints, 60 are kept
                // and all 100 count towards the spread.
                const std::uint64_t keep = view->count < most_joints ? view->count : most_joints;
                set.matrices.reserve(static_cast<std::size_t>(keep));
                Spread spread;
                for (std::uint64_t e = 0; e < view->count; ++e) {
                    Mat4 m;
                    for (std::uint32_t c = 0; c < 16; ++c) {
                        const auto v = read_component_f32(*view, e, c);
                        if (!v) {
                            return fail;
                        }
                        m[c] = *v;
                    }
                    // Inverting an inverse bind gives the joint's bind transform, whose
                    // translation is the joint's position in bind space.
                    const Mat4 bind = invert_affine(m);
                    spread.add(bind[12], bind[13], bind[14]);
                    if (e < keep) {
                        set.matrices.push_back(m);
                    }
                }
                set.spread = spread.value();
                bind_sets.push_back(std::move(set));
                found = bind_set_of_accessor.emplace(*accessor, bind_sets.size() - 1).first;
            }
            // The pointer is taken after any push_back and used only for this skin, because a
            // later push_back may move the sets.
            binds = &bind_sets[found->second];
        }

        std::vector<std::optional<std::uint64_t>> refs(static_cast<std::size_t>(local_count));
        Spread node_spread;
        bool any_in_range = false;
        for (std::uint64_t j = 0; j < local_count; ++j) {
            refs[j] = json_index(&joints->element(j));
            if (refs[j] && *refs[j] < n) {
                const Mat4& w = graph.world[*refs[j]];
                node_spread.add(w[12], w[13], w[14]);
                any_in_range = true;
            }
        }
        // Without an inverse-bind accessor the spread is zero, so the exception below cannot apply
        // and baking depends only on having a joint in range.
        const double bind_spread = binds == nullptr ? 0.0 : binds->spread;
        bool bake = false;
        // Example: binds spread over 1.6 units while all joint nodes sit at one point. Baking
        // would pull the vertices towards that point, so they stay in bind space. A single joint
        // never qualifies, since one point has no spread to compare.
        if (bind_spread >= 1e-4 && node_spread.value() < 1e-4 && local_count >= 2) {
            bake = false; // joints all at the origin: the file's bind space is the real pose
        } else if (local_count == 0) {
            bake = false;
        } else {
            bake = any_in_range;
        }

        SkinBinding binding;
        binding.bake = bake;
        binding.joint_remap.reserve(static_cast<std::size_t>(local_count));
        binding.skin_matrices.reserve(static_cast<std::size_t>(local_count));
        for (std::uint64_t j = 0; j < local_count; ++j) {
            const bool in_range = refs[j] && *refs[j] < n;
            const Mat4& w = in_range ? graph.world[*refs[j]] : k_identity;
            // Joints beyond the end of the accessor use the identity. The cut to the largest joint
            // count never causes this, since j is below that count.
            const Mat4& b =
                binds != nullptr && j < binds->matrices.size() ? binds->matrices[j] : k_identity;
            // One matrix is pushed for every local joint, baked or not, so skin_matrices and
            // joint_remap stay parallel.
            binding.skin_matrices.push_back(bake ? mat4_mul(w, b) : k_identity);
            // A node reference merges with an earlier entry of the same node, in range or not;
            // an empty reference always makes its own entry.
            std::int32_t merged = k_none;
            if (refs[j] && in_range) {
                merged = merged_of_node[*refs[j]];
            } else if (refs[j]) {
                // An index beyond the node array cannot address merged_of_node, so these
                // references are matched through a map instead.
                const auto found = merged_of_far_node.find(*refs[j]);
                merged = found == merged_of_far_node.end() ? k_none : found->second;
            }
            if (merged == k_none) {
                if (out.joints.size() >= k_max_merged_joints) {
                    return fail;
                }
                merged = static_cast<std::int32_t>(out.joints.size());
                // Baked vertices already stand in the node pose, so the new inverse bind undoes
                // the node's world matrix. With the node at height 2 and a file bind of -1, a
                // vertex at 1 is baked to 2, and the new bind is -2. Only the first reference to a
                // node sets this value; later ones just reuse the index.
                out.joints.push_back({refs[j], refs[j] && bake ? invert_affine(w) : b});
                if (refs[j] && in_range) {
                    merged_of_node[*refs[j]] = merged;
                } else if (refs[j]) {
                    merged_of_far_node.emplace(*refs[j], merged);
                }
            }
            // The limit above keeps every merged index at 65,535 or below, so it fits in 16 bits.
            binding.joint_remap.push_back(static_cast<std::uint16_t>(merged));
        }
        binding.first_matrix =
            binding.skin_matrices.empty() ? k_identity : binding.skin_matrices[0];
        out.bindings.push_back(std::move(binding));
    }
    return out;
}

std::vector<std::string> joint_names_of(const JsonValue& doc, const Skins& skins,
                                        const NodeGraph& graph) {
    const JsonValue* nodes = json_get(doc, "nodes");
    std::vector<std::string> names;
    names.reserve(skins.joints.size());
    for (std::size_t i = 0; i < skins.joints.size(); ++i) {
        const auto& node = skins.joints[i].node;
        // An index below node_count implies that the node array exists, provided the graph was
        // built from the same document.
        const JsonValue* name =
            node && *node < graph.node_count ? json_get(nodes->element(*node), "name") : nullptr;
        if (name != nullptr && name->is_string()) {
            names.emplace_back(name->text());
        } else {
            // The number is the position in the merged list, not the node index. Names taken from
            // the file are not made unique.
            std::string text = "joint_";
            text += std::to_string(i);
            names.push_back(std::move(text));
        }
    }
    return names;
}

std::vector<std::optional<std::uint16_t>> joint_parents_of(const Skins& skins,
                                                           const NodeGraph& graph) {
    const std::vector<std::int32_t> nearest =
        nearest_joint_table(joint_of_node_table(skins, graph), graph.parents);
    const std::size_t count = skins.joints.size();
    std::vector<std::int32_t> parent(count, k_none);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& node = skins.joints[i].node;
        if (node && *node < graph.node_count && graph.parents[*node] != k_none) {
            // The search starts at the parent node, because starting at the joint's own node would
            // return the joint itself.
            parent[i] = nearest[graph.parents[*node]];
        }
    }
    // Drop the link that closes each parent cycle, so every consumer's climb ends.
    enum : std::uint8_t { Open, Walking, Done };
    std::vector<std::uint8_t> state(count, Open);
    std::vector<std::int32_t> path;
    for (std::size_t start = 0; start < count; ++start) {
        path.clear();
        std::int32_t u = static_cast<std::int32_t>(start);
        while (u != k_none && state[u] == Open) {
            state[u] = Walking;
            path.push_back(u);
            u = parent[u];
        }
        // Meeting a Walking joint means that the last joint on the path links back into it. For 0
        // to 1 to 2 to 0, the path is 0, 1, 2 and the link from 2 is dropped, leaving 2 as the
        // root. A joint that is its own parent is cut the same way.
        if (u != k_none && state[u] == Walking) {
            parent[path.back()] = k_none;
        }
        for (const std::int32_t p : path) {
            state[p] = Done;
        }
    }
    std::vector<std::optional<std::uint16_t>> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (parent[i] != k_none) {
            out[i] = static_cast<std::uint16_t>(parent[i]);
        }
    }
    return out;
}

// Unlike joint_parents_of, the lookup includes the node itself, so a node that is a joint maps to
// its own merged index.
std::vector<std::int32_t> rigid_joint_table(const Skins& skins, const NodeGraph& graph) {
    return nearest_joint_table(joint_of_node_table(skins, graph), graph.parents);
}

} // namespace quarn
