#include "quarn/glb/decimate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quarn {

namespace {

constexpr int k_bisection_steps = 18;
constexpr float k_coarsest_divisor = 6.0f; // first grid: a sixth of the diagonal
constexpr float k_finest_divisor = 4096.0f;
// A mesh whose vertices all coincide still gets a grid.
constexpr float k_min_diagonal = 0.001f;
constexpr float k_uv_cells_per_unit = 8.0f;
constexpr float k_uv_cell_offset = 512.0f;
constexpr std::uint32_t k_unset = 0xFFFFFFFF;
// Buckets of triangles sharing their lowest vertex up to this size are compared pairwise.
constexpr std::size_t k_pairwise_bucket = 16;

// (coordinate - minimum) / s truncated toward zero with saturation; NaN gives 0.
std::int32_t grid_cell(float coordinate, float minimum, float s) {
    const float q = (coordinate - minimum) / s;
    if (std::isnan(q)) {
        return 0;
    }
    if (q >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (q <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(q);
}

std::uint16_t uv_cell(float c) {
    const float f = c * k_uv_cells_per_unit + k_uv_cell_offset;
    if (std::isnan(f)) {
        return 0;
    }
    return static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp(f, -32768.0f, 32767.0f)));
}

std::uint32_t dominant_group(const GlbMesh& mesh, std::size_t i,
                             std::span<const std::uint32_t> groups) {
    const std::array<std::uint16_t, 4> joints =
        i < mesh.joints.size() ? mesh.joints[i] : std::array<std::uint16_t, 4>{};
    const std::array<float, 4> w =
        i < mesh.weights.size() ? mesh.weights[i] : std::array<float, 4>{1, 0, 0, 0};
    int slot = 0;
    for (int k = 1; k < 4; ++k) {
        if (w[k] > w[slot]) {
            slot = k;
        }
    }
    const std::uint16_t joint = joints[slot];
    return joint < groups.size() ? groups[joint] : k_no_joint_group;
}

// Float bits in an unsigned order that follows the value; NaN first (its cell is 0, like the
// smallest coordinate's).
std::uint32_t ordered_bits(float f) {
    if (std::isnan(f)) {
        return 0;
    }
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return h;
}

// The mesh prepared once for all grids: vertices sorted by x, so that for any cell size the
// vertices of one x cell form one run (a slab) and clusters can be numbered slab by slab in a
// table that stays in cache.
struct Prepared {
    std::size_t vertex_count = 0;
    std::vector<float> x, y, z;           // by sorted position
    std::vector<std::uint64_t> kind;      // group, u cell and v cell, by sorted position
    std::vector<std::uint32_t> sorted_of; // vertex -> sorted position
    float min_x = 0, min_y = 0, min_z = 0;
    // Usable triangles (corners below the vertex count, three different vertices), corners as
    // sorted positions, and their source triangle numbers.
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<std::uint32_t> source;
    // 1 when an earlier usable triangle has the same three vertices.
    std::vector<std::uint8_t> has_twin;
};

void sort_by_x(const GlbMesh& mesh, std::vector<std::uint32_t>& order) {
    const std::size_t n = mesh.positions.size();
    std::vector<std::uint32_t> keys(n), tmp_keys(n), tmp(n);
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = ordered_bits(mesh.positions[i][0]);
        order[i] = static_cast<std::uint32_t>(i);
    }
    // Three stable passes of 11 bits.
    for (int shift = 0; shift < 32; shift += 11) {
        std::vector<std::uint32_t> count(2049, 0);
        for (std::size_t i = 0; i < n; ++i) {
            ++count[((keys[i] >> shift) & 0x7FF) + 1];
        }
        for (std::size_t b = 1; b < count.size(); ++b) {
            count[b] += count[b - 1];
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = count[(keys[i] >> shift) & 0x7FF]++;
            tmp_keys[slot] = keys[i];
            tmp[slot] = order[i];
        }
        keys.swap(tmp_keys);
        order.swap(tmp);
    }
}

// Marks each usable triangle whose vertex set an earlier one already had. Triangles are bucketed
// by their lowest vertex, so the work stays linear even for a fan around one vertex.
void find_twins(const std::vector<std::array<std::uint32_t, 3>>& corners, std::size_t vertex_count,
                std::vector<std::uint8_t>& out_twin) {
    const std::size_t n = corners.size();
    out_twin.assign(n, 0);
    std::vector<std::uint32_t> start(vertex_count + 1, 0);
    for (const auto& c : corners) {
        ++start[c[0] + 1];
    }
    for (std::size_t v = 1; v <= vertex_count; ++v) {
        start[v] += start[v - 1];
    }
    std::vector<std::uint32_t> bucket(n);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        bucket[fill[corners[i][0]]++] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const std::span<std::uint32_t> members(bucket.data() + start[v], start[v + 1] - start[v]);
        if (members.size() < 2) {
            continue;
        }
        const auto same = [&](std::uint32_t a, std::uint32_t b) {
            return corners[a][1] == corners[b][1] && corners[a][2] == corners[b][2];
        };
        if (members.size() <= k_pairwise_bucket) {
            for (std::size_t i = 1; i < members.size(); ++i) {
                for (std::size_t j = 0; j < i && out_twin[members[i]] == 0; ++j) {
                    out_twin[members[i]] = same(members[i], members[j]);
                }
            }
            continue;
        }
        std::sort(members.begin(), members.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (corners[a][1] != corners[b][1]) {
                return corners[a][1] < corners[b][1];
            }
            if (corners[a][2] != corners[b][2]) {
                return corners[a][2] < corners[b][2];
            }
            return a < b;
        });
        for (std::size_t i = 1; i < members.size(); ++i) {
            out_twin[members[i]] = same(members[i], members[i - 1]);
        }
    }
}

Prepared prepare(const GlbMesh& mesh, std::span<const std::uint32_t> groups) {
    Prepared p;
    const std::size_t n = mesh.positions.size();
    p.vertex_count = n;
    std::vector<std::uint32_t> order;
    sort_by_x(mesh, order);
    p.x.resize(n);
    p.y.resize(n);
    p.z.resize(n);
    p.kind.resize(n);
    p.sorted_of.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t v = order[k];
        const auto& pos = mesh.positions[v];
        p.x[k] = pos[0];
        p.y[k] = pos[1];
        p.z[k] = pos[2];
        const std::array<float, 2> uv =
            v < mesh.uvs.size() ? mesh.uvs[v] : std::array<float, 2>{0, 0};
        p.kind[k] = std::uint64_t{dominant_group(mesh, v, groups)} << 32 |
                    std::uint64_t{uv_cell(uv[0])} << 16 | uv_cell(uv[1]);
        p.sorted_of[v] = static_cast<std::uint32_t>(k);
    }

    const std::size_t triangle_count = mesh.indices.size() / 3;
    std::vector<std::array<std::uint32_t, 3>> by_vertex; // sorted vertex numbers, for twins
    for (std::size_t t = 0; t < triangle_count; ++t) {
        std::array<std::uint32_t, 3> c = {mesh.indices[t * 3], mesh.indices[t * 3 + 1],
                                          mesh.indices[t * 3 + 2]};
        if (c[0] >= n || c[1] >= n || c[2] >= n || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            continue; // never kept: a corner out of range, or a corner twice in one cluster
        }
        p.triangles.push_back({p.sorted_of[c[0]], p.sorted_of[c[1]], p.sorted_of[c[2]]});
        p.source.push_back(static_cast<std::uint32_t>(t));
        std::sort(c.begin(), c.end());
        by_vertex.push_back(c);
    }
    find_twins(by_vertex, n, p.has_twin);
    return p;
}

// Cluster numbers of one grid: any numbering (the slab's), the size of each cluster.
struct Clusters {
    std::vector<std::uint32_t> id; // by sorted position
    std::vector<std::uint32_t> size;
};

// Open-addressed table from cell key to cluster number; entries of earlier slabs are ignored by
// their stamp, so nothing is cleared between slabs.
class CellTable {
public:
    void prepare(std::size_t keys) {
        std::size_t cap = 16;
        while (cap < keys * 2) {
            cap *= 2;
        }
        if (cap > entries_.size()) {
            entries_.assign(cap, Entry{});
            stamp_ = 0;
        }
        mask_ = cap - 1; // entries past the mask keep older stamps: stale for later passes
    }
    void next_slab() {
        if (++stamp_ == 0) { // wrapped: clear once
            for (Entry& e : entries_) {
                e.stamp = 0;
            }
            stamp_ = 1;
        }
    }
    // The cluster number of the key; `next` is given to a new key and then advanced.
    std::uint32_t find(std::uint64_t kind, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                       std::uint32_t& next, bool& out_new) {
        const std::uint64_t h = mix(kind * 0xC2B2AE3D27D4EB4Full ^
                                    std::uint64_t{std::uint32_t(cx)} * 0x165667B19E3779F9ull ^
                                    std::uint64_t{std::uint32_t(cy)} * 0x85EBCA77C2B2AE63ull ^
                                    std::uint64_t{std::uint32_t(cz)});
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Entry& e = entries_[i];
            if (e.stamp != stamp_) {
                e = {kind, cx, cy, cz, stamp_, next};
                out_new = true;
                return next++;
            }
            if (e.kind == kind && e.cx == cx && e.cy == cy && e.cz == cz) {
                out_new = false;
                return e.id;
            }
        }
    }

private:
    struct Entry {
        std::uint64_t kind = 0;
        std::int32_t cx = 0, cy = 0, cz = 0;
        std::uint32_t stamp = 0;
        std::uint32_t id = 0;
    };
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
    std::uint32_t stamp_ = 0;
};

struct Workspace {
    Clusters clusters;
    std::vector<std::int32_t> cx;
    CellTable cells;
};

void assign_clusters(const Prepared& p, float s, Workspace& w) {
    const std::size_t n = p.vertex_count;
    w.cx.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        w.cx[k] = grid_cell(p.x[k], p.min_x, s);
    }
    // Sorted x gives non-decreasing cells (rounding and truncation keep the order; NaN sorts
    // first and has cell 0 like the minimum). Should that ever not hold, the whole mesh becomes
    // one slab keyed by all three cells, which is still exact.
    bool monotone = true;
    std::size_t longest = n == 0 ? 0 : 1;
    std::size_t run = 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (w.cx[k] < w.cx[k - 1]) {
            monotone = false;
            break;
        }
        run = w.cx[k] == w.cx[k - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    if (!monotone) {
        longest = n;
    }
    w.cells.prepare(longest);
    w.clusters.id.resize(n);
    w.clusters.size.clear();
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 || (monotone && w.cx[k] != w.cx[k - 1])) {
            w.cells.next_slab();
        }
        bool fresh = false;
        const std::uint32_t id =
            w.cells.find(p.kind[k], monotone ? 0 : w.cx[k], grid_cell(p.y[k], p.min_y, s),
                         grid_cell(p.z[k], p.min_z, s), next, fresh);
        if (fresh) {
            w.clusters.size.push_back(0);
        }
        ++w.clusters.size[id];
        w.clusters.id[k] = id;
    }
}

// Set of sorted cluster triples.
class TripleSet {
public:
    void reset(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) {
            cap *= 2;
        }
        slots_.assign(cap, Triple{k_unset, 0, 0});
        used_ = 0;
    }
    // True when the triple was not in the set.
    bool insert(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        if (place({a, b, c})) {
            ++used_;
            return true;
        }
        return false;
    }

private:
    using Triple = std::array<std::uint32_t, 3>;
    bool place(const Triple& t) {
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t h =
            mix((std::uint64_t{t[0]} << 32 | t[1]) * 0x9E3779B97F4A7C15ull ^ t[2]);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            if (slots_[i][0] == k_unset) {
                slots_[i] = t;
                return true;
            }
            if (slots_[i] == t) {
                return false;
            }
        }
    }
    void grow() {
        std::vector<Triple> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Triple{k_unset, 0, 0});
        for (const Triple& t : old) {
            if (t[0] != k_unset) {
                place(t);
            }
        }
    }
    std::vector<Triple> slots_;
    std::size_t used_ = 0;
};

// Walks the usable triangles in source order and reports each kept one. A triangle whose three
// clusters are single vertices can only repeat a triangle with the same vertices (known from
// `has_twin`); every other one is checked against the set of triples kept so far. Stops early
// (returning false) once more than `limit` triangles are kept. `out_kept`, when given, receives
// the kept triangles' numbers in `p.triangles`.
bool walk_kept(const Prepared& p, const Clusters& c, std::size_t limit, TripleSet& seen,
               std::vector<std::uint32_t>* out_kept) {
    std::size_t kept = 0;
    seen.reset(std::min(p.triangles.size(),
                        limit == std::numeric_limits<std::size_t>::max() ? 1024 : limit + 1));
    for (std::size_t i = 0; i < p.triangles.size(); ++i) {
        const auto& t = p.triangles[i];
        std::uint32_t a = c.id[t[0]], b = c.id[t[1]], d = c.id[t[2]];
        if (a == b || b == d || a == d) {
            continue;
        }
        bool keep;
        if (c.size[a] == 1 && c.size[b] == 1 && c.size[d] == 1) {
            keep = p.has_twin[i] == 0;
        } else {
            if (a > b) {
                std::swap(a, b);
            }
            if (b > d) {
                std::swap(b, d);
            }
            if (a > b) {
                std::swap(a, b);
            }
            keep = seen.insert(a, b, d);
        }
        if (keep) {
            if (out_kept != nullptr) {
                out_kept->push_back(static_cast<std::uint32_t>(i));
            }
            if (++kept > limit) {
                return false;
            }
        }
    }
    return true;
}

float diagonal(const GlbMesh& mesh, std::array<float, 3>& out_min) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& pos : mesh.positions) {
        for (int k = 0; k < 3; ++k) {
            if (pos[k] < lo[k]) {
                lo[k] = pos[k];
            }
            if (pos[k] > hi[k]) {
                hi[k] = pos[k];
            }
        }
    }
    out_min = lo;
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float sq = dx * dx + dy * dy + dz * dz;
    if (!(sq > 0.0f) || !std::isfinite(sq)) {
        return k_min_diagonal;
    }
    return std::max(std::sqrt(sq), k_min_diagonal);
}

template <class T>
void gather(const std::vector<T>& from, std::span<const std::uint32_t> picks, std::vector<T>& to) {
    if (from.empty()) {
        return;
    }
    to.reserve(picks.size());
    for (std::uint32_t v : picks) {
        if (v < from.size()) {
            to.push_back(from[v]);
        }
    }
}

GlbMesh build_output(const GlbMesh& mesh, const Prepared& p, const Clusters& c,
                     std::span<const std::uint32_t> kept) {
    const std::size_t n = p.vertex_count;
    const std::size_t cluster_count = c.size.size();
    // Centroids: sums in vertex order.
    std::vector<std::array<float, 3>> centroid(cluster_count, {0, 0, 0});
    for (std::size_t v = 0; v < n; ++v) {
        auto& sum = centroid[c.id[p.sorted_of[v]]];
        for (int k = 0; k < 3; ++k) {
            sum[k] += mesh.positions[v][k];
        }
    }
    for (std::size_t id = 0; id < cluster_count; ++id) {
        const auto count = static_cast<float>(c.size[id]);
        for (int k = 0; k < 3; ++k) {
            centroid[id][k] /= count;
        }
    }
    // Representatives: the member nearest to the centroid, the lowest vertex on a tie.
    std::vector<std::uint32_t> representative(cluster_count, k_unset);
    std::vector<float> best(cluster_count, 0.0f);
    for (std::size_t v = 0; v < n; ++v) {
        const std::uint32_t id = c.id[p.sorted_of[v]];
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float e = mesh.positions[v][k] - centroid[id][k];
            d += e * e;
        }
        if (representative[id] == k_unset || d < best[id]) {
            representative[id] = static_cast<std::uint32_t>(v);
            best[id] = d;
        }
    }

    GlbMesh out;
    std::vector<std::uint32_t> out_number(n, k_unset);
    std::vector<std::uint32_t> picks;
    out.indices.reserve(kept.size() * 3);
    out.triangle_materials.reserve(kept.size());
    for (std::uint32_t i : kept) {
        const std::uint32_t t = p.source[i];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t rep = representative[c.id[p.sorted_of[mesh.indices[t * 3 + k]]]];
            if (out_number[rep] == k_unset) {
                out_number[rep] = static_cast<std::uint32_t>(picks.size());
                picks.push_back(rep);
            }
            out.indices.push_back(out_number[rep]);
        }
        out.triangle_materials.push_back(
            t < mesh.triangle_materials.size() ? mesh.triangle_materials[t] : k_no_material);
    }
    gather(mesh.positions, picks, out.positions);
    gather(mesh.normals, picks, out.normals);
    gather(mesh.tangents, picks, out.tangents);
    gather(mesh.uvs, picks, out.uvs);
    gather(mesh.colors, picks, out.colors);
    gather(mesh.joints, picks, out.joints);
    gather(mesh.weights, picks, out.weights);
    out.joint_names = mesh.joint_names;
    out.joint_parents = mesh.joint_parents;
    out.inverse_bind_matrices = mesh.inverse_bind_matrices;
    out.materials = mesh.materials;
    out.y_up = mesh.y_up;
    return out;
}

} // namespace

GlbMesh decimate_mesh(const GlbMesh& mesh, std::size_t max_triangles,
                      std::span<const std::uint32_t> joint_groups) {
    if (mesh.positions.empty() || max_triangles >= mesh.indices.size() / 3) {
        return mesh;
    }
    Prepared p = prepare(mesh, joint_groups);
    std::array<float, 3> lo{};
    const float d = diagonal(mesh, lo);
    p.min_x = lo[0];
    p.min_y = lo[1];
    p.min_z = lo[2];

    Workspace w;
    TripleSet seen;
    float best = d / k_coarsest_divisor;
    float hi = best;
    float low = d / k_finest_divisor;
    for (int step = 0; step < k_bisection_steps; ++step) {
        const float mid = (low + hi) / 2.0f;
        assign_clusters(p, mid, w);
        if (walk_kept(p, w.clusters, max_triangles, seen, nullptr)) {
            best = mid;
            hi = mid;
        } else {
            low = mid;
        }
    }
    assign_clusters(p, best, w);
    std::vector<std::uint32_t> kept;
    walk_kept(p, w.clusters, std::numeric_limits<std::size_t>::max(), seen, &kept);
    return build_output(mesh, p, w.clusters, kept);
}

} // namespace quarn
