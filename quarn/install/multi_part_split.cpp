// The multi-part install's split: triangles grouped by the bone that mostly moves them, the
// groups given to the parts whose palettes serve them, and each part's buffers built.
#include <algorithm>
#include <cmath>
#include <map>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/colour_palette.hpp"
#include "quarn/mesh/meshlets.hpp"
#include "quarn/mesh/packed_vertex.hpp"
#include "quarn/mesh/triangle_order.hpp"

namespace quarn {

namespace {

// Applied when the meshlet table does not encode. That failure gives no byte count to measure the
// overshoot by, so the budget falls by a fixed step.
constexpr float k_encode_retry = 0.7f;
// A margin on top of the capacity ratio. With 9000 bytes of room for 10000, the multiplier takes
// 0.9 x 0.95 = 0.855, so the next attempt aims a little below the limit.
constexpr float k_overflow_retry = 0.95f;
constexpr float k_palette_columns = 256;

// A joint past the part's list costs k_missing_cost, so an odd joint value in the mesh makes the
// part a poor choice instead of reading out of bounds.
float joint_cost(const HostPart& part, std::uint16_t joint) {
    return joint < part.joint_costs.size() ? part.joint_costs[joint] : k_missing_cost;
}

// Slot 0 stands in for a joint past the list. Influences of zero weight pass through here too, so
// every one needs some valid answer.
std::uint16_t joint_slot(const HostPart& part, std::uint16_t joint) {
    return joint < part.joint_slots.size() ? part.joint_slots[joint] : 0;
}

// Groups come out in the order their key first appears, and each triangle lands in exactly one.
// Vertices are looked up without a bounds check, so every index must name an entry of `skin`.
// Triangle numbers count from the start of `indices`.
std::vector<TriangleGroup> group_triangles(std::span<const HostPart> hosts,
                                           std::span<const SkinTop4> skin,
                                           std::span<const std::uint32_t> indices,
                                           std::span<const SourceJoint> joints) {
    std::vector<TriangleGroup> groups;
    const std::size_t triangles = indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        // Only the first corner decides the group. Entry 0 is its heaviest joint because skin_top4
        // sorts by weight.
        const std::uint16_t dominant = skin[indices[3 * t]].joints[0];
        // Keyed by bone and not by mesh joint: two mesh joints matched to one bone share a group,
        // and all joints without a match share -1.
        const std::int32_t key = dominant < joints.size() && joints[dominant].found
                                     ? static_cast<std::int32_t>(joints[dominant].bone)
                                     : -1;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const TriangleGroup& g) { return g.key == key; });
        if (it == groups.end()) {
            groups.push_back({key, {}, std::vector<float>(hosts.size(), 0.0f)});
            // push_back may move the storage, so the iterator is taken again.
            it = groups.end() - 1;
        }
        it->triangles.push_back(static_cast<std::uint32_t>(t));
        for (std::size_t c = 0; c < 3; ++c) {
            const SkinTop4& s = skin[indices[3 * t + c]];
            for (std::size_t k = 0; k < 4; ++k) {
                // Written as a negation so that a not-a-number weight is skipped along with zero
                // and negative ones.
                if (!(s.weights[k] > 0)) {
                    continue;
                }
                // A group's cost for a host is the worst over every weighted joint of every
                // corner, not a mean. Joint costs 10 and 60 give 60, above k_good_cost, and one
                // joint the host lacks lifts the whole group to about 1e9.
                for (std::size_t h = 0; h < hosts.size(); ++h) {
                    const float cost = joint_cost(hosts[h], s.joints[k]);
                    if (cost > it->costs[h]) { // a not-a-number cost never wins
                        it->costs[h] = cost;
                    }
                }
            }
        }
    }
    return groups;
}

// Used for the debug log alone. `budgets` and the group's costs run parallel to `hosts`, while the
// number printed first is the part index.
std::string join_costs(const TriangleGroup& g, std::span<const HostPart> hosts,
                       std::span<const std::uint64_t> budgets) {
    std::string out;
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        out += rt::format(h == 0 ? "{}:{:.1}/{}" : " {}:{:.1}/{}", hosts[h].index, g.costs[h],
                          budgets[h]);
    }
    return out;
}

// Views into storage that split_over_parts keeps alive across all attempts. Positions and skin
// must cover every index; normals, uvs and colours may be shorter and get defaults.
struct PartInputs {
    std::span<const FitPoint> positions;
    std::span<const FitPoint> normals;
    std::span<const std::array<float, 2>> uvs;
    std::span<const std::uint32_t> colours;
    std::span<const SkinTop4> skin;
    std::span<const std::uint32_t> indices;
    bool flip = false;
};

// Retry means the part's multiplier was lowered and another attempt may fit; Failed ends the
// split, since a smaller budget is not expected to help.
enum class BuildOutcome { Built, Retry, Failed };

// Gathers the triangles assigned to `host`, renumbers their vertices densely, encodes both buffers
// and measures them against the capacity. `multiplier` belongs to this host and is changed only on
// Retry.
BuildOutcome build_part(const HostPart& h, std::size_t host, const BufferCapacity& capacity,
                        const PartInputs& in, std::span<const std::uint64_t> assignment,
                        float& multiplier, std::vector<BuiltPart>& out) {
    std::map<std::uint32_t, std::uint32_t> local;
    std::vector<std::uint32_t> order; // mesh vertex per local vertex
    std::vector<std::uint32_t> triangles;
    for (std::size_t t = 0; t < assignment.size(); ++t) {
        if (assignment[t] != host) {
            continue;
        }
        // Swapping the last two corners reverses the winding while the first corner stays put.
        const std::array<std::size_t, 3> corners =
            in.flip ? std::array<std::size_t, 3>{0, 2, 1} : std::array<std::size_t, 3>{0, 1, 2};
        for (const std::size_t c : corners) {
            const std::uint32_t v = in.indices[3 * t + c];
            // A vertex gets the next local number when first met. Triangles (7,9,4) and (9,4,2)
            // give order 7,9,4,2 and local indices 0,1,2 and 1,2,3, so shared corners are stored
            // once per part.
            const auto [it, fresh] = local.try_emplace(v, static_cast<std::uint32_t>(order.size()));
            if (fresh) {
                order.push_back(v);
            }
            triangles.push_back(it->second);
        }
    }
    const std::size_t n = order.size();
    std::vector<FitPoint> positions(n), normals(n);
    std::vector<std::array<float, 2>> uvs(n, {0, 0});
    // Vertices without a colour keep all channels at full.
    std::vector<std::uint32_t> colours(n, 0xFFFFFFFF);
    std::vector<std::array<std::uint16_t, 4>> slots(n);
    std::vector<std::array<float, 4>> weights(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = order[i];
        positions[i] = in.positions[v];
        normals[i] = v < in.normals.size() ? in.normals[v] : FitPoint{0, 1, 0};
        if (v < in.uvs.size()) {
            uvs[i] = in.uvs[v];
        }
        if (v < in.colours.size()) {
            colours[i] = in.colours[v];
        }
        weights[i] = in.skin[v].weights;
        for (std::size_t k = 0; k < 4; ++k) {
            // Slots are specific to this host's palette, so a vertex used by two parts is encoded
            // separately for each.
            slots[i][k] = joint_slot(h, in.skin[v].joints[k]);
        }
    }
    const auto layout = read_vertex_layout(h.geometry.vertex_format, h.geometry.vertex_buffer);
    if (!layout) {
        return BuildOutcome::Failed;
    }
    VertexEncodeOptions options{install_settings().lod_offset, install_settings().npc_mid_ch25};
    auto encoded =
        encode_vertices(*layout, {positions, normals, uvs, colours, slots, weights}, options);
    if (!encoded) {
        set_native_mesh_message(
            rt::format("comp[{}] vertex buffer could not be built ({} vertices)", h.index, n));
        return BuildOutcome::Failed;
    }
    // Sorting by Morton order puts triangles that are close in space next to each other before
    // they are cut into meshlets. The vertices are already encoded in local order, so from here
    // only the triangle list may be rearranged.
    morton_order_triangles(positions, triangles);
    const std::vector<Meshlet> meshlets = build_meshlets(positions, n, triangles);
    auto table = encode_meshlet_table(n, meshlets);
    // Nothing is added to `out` on this path; the Retry makes the caller clear the list and start
    // the attempt again.
    if (!table) {
        multiplier *= k_encode_retry;
        return BuildOutcome::Retry;
    }
    const std::uint64_t vertex_bytes = encoded->bytes.size();
    const std::uint64_t meshlet_bytes = 4ull * table->words.size();
    rt::debug_log("native_mesh: multi part comp[{}] verts={} tris={} vb {}/{} md {}/{}", h.index, n,
                  triangles.size() / 3, vertex_bytes, capacity.vertex_bytes, meshlet_bytes,
                  capacity.meshlet_bytes);
    BuildOutcome outcome = BuildOutcome::Built;
    if (vertex_bytes > capacity.vertex_bytes || meshlet_bytes > capacity.meshlet_bytes) {
        // The tighter buffer sets the step. Vertex room 8000 for 10000 is 0.8 and meshlet room
        // 3000 for 4000 is 0.75, so the multiplier takes 0.95 x 0.75 = 0.7125. With no meshlet
        // bytes and no meshlet room the ratio is 0/0, and the vertex ratio is used alone.
        const float rv =
            static_cast<float>(capacity.vertex_bytes) / static_cast<float>(vertex_bytes);
        const float rm =
            static_cast<float>(capacity.meshlet_bytes) / static_cast<float>(meshlet_bytes);
        multiplier *= k_overflow_retry * (std::isnan(rm) ? rv : std::min(rv, rm));
        outcome = BuildOutcome::Retry;
    }
    // An overflowing part is added as well, but its Retry outcome keeps the list from being
    // returned.
    out.push_back({std::move(*encoded), std::move(table->words), table->descriptor_word, host,
                   static_cast<std::uint32_t>(n),
                   static_cast<std::uint32_t>(triangles.size() / 3)});
    return outcome;
}

// For each built part, reports the highest cost among the groups with at least one triangle there.
// A group spilled over two parts therefore counts for both.
std::string split_summary(std::span<const HostPart> hosts, std::span<const BuiltPart> built,
                          std::span<const TriangleGroup> groups,
                          std::span<const std::uint64_t> assignment) {
    std::string out;
    for (std::size_t b = 0; b < built.size(); ++b) {
        const std::size_t h = built[b].host;
        float worst = 0;
        for (const TriangleGroup& g : groups) {
            const bool on = std::any_of(g.triangles.begin(), g.triangles.end(),
                                        [&](std::uint32_t t) { return assignment[t] == h; });
            if (on && g.costs[h] > worst) {
                worst = g.costs[h];
            }
        }
        out +=
            rt::format(b == 0 ? "comp[{}] {}v/{}t cost<={:.1}" : ", comp[{}] {}v/{}t cost<={:.1}",
                       hosts[h].index, built[b].vertex_count, built[b].triangle_count, worst);
    }
    return out;
}

} // namespace

// Orders a vertex's four influences by falling weight, which group_triangles relies on for the
// dominant joint. A vertex past either list is bound fully to joint 0. Weights are not rescaled to
// sum to 1.
SkinTop4 skin_top4(const GlbMesh& mesh, std::size_t vertex) {
    std::array<float, 4> w = {1, 0, 0, 0};
    std::array<std::uint16_t, 4> j = {0, 0, 0, 0};
    if (vertex < mesh.weights.size() && vertex < mesh.joints.size()) {
        w = mesh.weights[vertex];
        j = mesh.joints[vertex];
    }
    // Positions are sorted instead of weights so that each joint moves with its weight; the stable
    // sort keeps ties in file order.
    std::array<std::size_t, 4> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
    SkinTop4 out;
    for (std::size_t k = 0; k < 4; ++k) {
        out.weights[k] = w[order[k]];
        out.joints[k] = j[order[k]];
    }
    // With no positive weight, the first joint after sorting takes the full weight and the joints
    // stay as they are.
    if (!(out.weights[0] > 0)) {
        out.weights = {1, 0, 0, 0};
    }
    return out;
}

// A greedy assignment: each group goes whole to the cheapest good part with room, and is cut up
// only when none can hold it. Good means a cost below k_good_cost. No answer is given when the
// triangles outnumber the room.
std::optional<std::vector<std::uint64_t>> group_components(std::span<const TriangleGroup> groups,
                                                           std::span<const std::uint64_t> budgets,
                                                           std::size_t triangle_count) {
    // Counted down as groups are placed. `budgets` stays untouched because a part with a zero
    // budget is excluded from the start, unlike one that has merely filled up.
    std::vector<std::uint64_t> remaining(budgets.begin(), budgets.end());
    std::vector<std::uint64_t> assignment(triangle_count, k_unassigned);
    const auto good_parts = [&](const TriangleGroup& g) {
        std::size_t n = 0;
        for (std::size_t p = 0; p < budgets.size() && p < g.costs.size(); ++p) {
            n += budgets[p] != 0 && g.costs[p] < k_good_cost ? 1 : 0;
        }
        return n;
    };
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Groups with the fewest good parts choose first, before a more flexible group can use up
    // their only option. Among equals the larger goes first, while there is still room to keep it
    // whole.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::size_t ga = good_parts(groups[a]), gb = good_parts(groups[b]);
        if (ga != gb) {
            return ga < gb;
        }
        return groups[a].triangles.size() > groups[b].triangles.size();
    });
    for (const std::size_t gi : order) {
        const TriangleGroup& g = groups[gi];
        std::vector<std::size_t> candidates;
        for (std::size_t p = 0; p < budgets.size() && p < g.costs.size(); ++p) {
            if (budgets[p] != 0) {
                candidates.push_back(p);
            }
        }
        // Sorted anew for each group, since equal costs are settled by the room left, and that
        // changes with every placement.
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            if (g.costs[a] < g.costs[b]) {
                return true;
            }
            if (g.costs[b] < g.costs[a]) {
                return false;
            }
            return remaining[a] > remaining[b];
        });
        std::vector<std::size_t> good, rest;
        for (const std::size_t p : candidates) {
            (g.costs[p] < k_good_cost ? good : rest).push_back(p);
        }
        // The first fit in cost order wins. For 4 triangles with costs 10 and 20 and room for 3
        // and 5, the whole group goes to the second part instead of being split.
        const auto whole = std::find_if(good.begin(), good.end(), [&](std::size_t p) {
            return remaining[p] >= g.triangles.size();
        });
        if (whole != good.end()) {
            for (const std::uint32_t t : g.triangles) {
                if (t < triangle_count) {
                    assignment[t] = *whole;
                }
            }
            remaining[*whole] -= g.triangles.size();
            continue;
        }
        // Poor parts are reached only by spilling, after every good part is full, even if one of
        // them could hold the group whole.
        good.insert(good.end(), rest.begin(), rest.end());
        std::size_t next = 0;
        for (const std::uint32_t t : g.triangles) {
            // Room only shrinks while a group is being placed, so a part found full can be passed
            // for good.
            while (next < good.size() && remaining[good[next]] == 0) {
                ++next;
            }
            if (next == good.size()) {
                return std::nullopt;
            }
            if (t < triangle_count) {
                assignment[t] = good[next];
            }
            // Charged even when the triangle number was past the count and not written, matching
            // the whole-group case above.
            --remaining[good[next]];
        }
    }
    return assignment;
}

// Budgets are estimates, so the split assigns, builds and measures, then repeats with lower
// multipliers for the parts that overflowed. Hosts, capacities and bytes per vertex are parallel
// lists, and `input.mesh` must be set.
std::optional<SplitResult> split_over_parts(std::span<const HostPart> hosts,
                                            const SplitInput& input) {
    const GlbMesh& mesh = *input.mesh;
    const std::size_t vertex_count = mesh.positions.size();
    const std::size_t triangles = mesh.indices.size() / 3;
    // Cut to whole triangles; one or two leftover indices are ignored.
    const std::span<const std::uint32_t> indices(mesh.indices.data(), triangles * 3);
    SplitResult result;
    std::vector<std::array<float, 2>> uvs;
    if (input.use_palette) {
        const ColourPalette palette = build_colour_palette(mesh.colors);
        // The palette is taken only with one index per colour; otherwise the mesh's own texture
        // coordinates are used.
        if (!palette.colours.empty() && palette.indices.size() == mesh.colors.size()) {
            result.palette = palette.colours;
            uvs.resize(vertex_count, {0, 0});
            for (std::size_t v = 0; v < vertex_count && v < palette.indices.size(); ++v) {
                // The half step aims at the centre of a column, away from its neighbours: index 3
                // gives 3.5 / 256 = 0.01367.
                uvs[v] = {(static_cast<float>(palette.indices[v]) + 0.5f) / k_palette_columns,
                          0.5f};
            }
        }
    }
    const std::span<const std::array<float, 2>> uv_list =
        result.palette.empty() ? std::span<const std::array<float, 2>>(mesh.uvs) : uvs;
    std::vector<SkinTop4> skin(vertex_count);
    for (std::size_t v = 0; v < vertex_count; ++v) {
        skin[v] = skin_top4(mesh, v);
    }
    const std::vector<TriangleGroup> groups = group_triangles(hosts, skin, indices, input.joints);
    const PartInputs in{input.positions, input.normals, uv_list, mesh.colors, skin,
                        indices,         input.flip};
    // Kept across attempts, so reductions accumulate for each host.
    std::vector<float> multipliers(hosts.size(), 1.0f);
    // The meshlet estimate changes only with the mesh, not with the attempt.
    const float meshlet_bytes = pack_vertex_records(mesh);
    const float per_triangle =
        static_cast<float>(vertex_count) / static_cast<float>(std::max<std::size_t>(triangles, 1));
    const std::string no_fit =
        rt::format("the model ({} triangles, {} vertices) does not fit the character's outfit "
                   "buffers",
                   triangles, vertex_count);
    for (std::size_t attempt = 1; attempt <= k_split_attempts; ++attempt) {
        const std::vector<std::uint64_t> budgets =
            part_triangle_budgets(hosts, install_settings().hosts, input.capacities,
                                  input.bytes_per_vertex, meshlet_bytes, per_triangle, multipliers);
        const auto assignment = group_components(groups, budgets, triangles);
        // No further attempt is made: multipliers only go down, so later budgets could not hold
        // more.
        if (!assignment) {
            set_native_mesh_message(no_fit);
            return std::nullopt;
        }
        if (rt::debug_enabled()) {
            for (const TriangleGroup& g : groups) {
                // Names just the part of the group's first triangle, so a spilled group's other
                // parts do not show in this line.
                const std::uint64_t first = (*assignment)[g.triangles.front()];
                rt::log("native_mesh: group bone#{} tris={} -> comp[{}] costs [{}]", g.key,
                        g.triangles.size(), first < hosts.size() ? hosts[first].index : 0u,
                        join_costs(g, hosts, budgets));
            }
        }
        result.parts.clear();
        bool retry = false;
        for (std::size_t h = 0; h < hosts.size(); ++h) {
            if (std::find(assignment->begin(), assignment->end(), h) == assignment->end()) {
                continue;
            }
            // The loop goes on after a Retry so that every overflowing part lowers its own
            // multiplier within the same attempt.
            const BuildOutcome o = build_part(hosts[h], h, input.capacities[h], in, *assignment,
                                              multipliers[h], result.parts);
            if (o == BuildOutcome::Failed) {
                return std::nullopt;
            }
            retry = retry || o == BuildOutcome::Retry;
        }
        if (!retry) {
            rt::log("native_mesh: split over {} outfit parts: {}", result.parts.size(),
                    split_summary(hosts, result.parts, groups, *assignment));
            return result;
        }
    }
    set_native_mesh_message(no_fit);
    return std::nullopt;
}

} // namespace quarn
