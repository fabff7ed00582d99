#include "quarn/mesh/decimate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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
// Once more than 1/16 of the triangles sit on single-vertex clusters, finding exact duplicate
// triangles once is cheaper than hashing those triangles in every grid.
constexpr std::size_t k_singles_for_twins = 16;
// Vertices and triangles are handled in blocks of this many, hash slots fetched ahead.
constexpr std::size_t k_block = 256;
// Packed cells keep the top bit clear, so that no key equals the empty marker of a set.
constexpr int k_packed_bits = 63;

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

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return h;
}

// The mesh prepared once for all grids.
struct Prepared {
    std::size_t vertex_count = 0;
    std::vector<std::uint64_t> kind;    // group, u cell and v cell of each vertex
    std::vector<std::uint32_t> kind_id; // the kind numbered densely
    std::vector<float> x, y, z;         // positions by axis, for the packed grids
    std::uint32_t kind_count = 0;
    float min_x = 0, min_y = 0, min_z = 0;
    float max_x = 0, max_y = 0, max_z = 0;
    // Usable triangles (corners below the vertex count, three different vertices), three
    // corners each, and their source triangle numbers (none kept when every triangle is usable).
    // Commonly every triangle is usable: then `corners` is a view of the source's own indices
    // (every grid reads them; a copy would only cost memory), else of `own_corners`.
    std::span<const std::uint32_t> corners;
    std::vector<std::uint32_t> own_corners;
    std::size_t triangle_count() const { return corners.size() / 3; }
    std::array<std::uint32_t, 3> triangle(std::size_t i) const {
        return {corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]};
    }
    std::vector<std::uint32_t> source;
    std::uint32_t source_of(std::uint32_t i) const { return source.empty() ? i : source[i]; }
    // 1 when an earlier usable triangle has the same three vertices; found only once a grid
    // has many triangles on single-vertex clusters (until then those are hashed like the rest).
    std::vector<std::uint8_t> has_twin;
    bool twins_ready = false;
};

// Marks each usable triangle whose vertex set an earlier one already had. Triangles are bucketed
// by their lowest vertex and large buckets sorted, so a fan around one vertex stays cheap.
void find_twins(const Prepared& p, std::vector<std::uint8_t>& out_twin) {
    const std::size_t vertex_count = p.vertex_count;
    std::vector<std::array<std::uint32_t, 3>> corners(p.triangle_count());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        corners[i] = p.triangle(i);
        std::sort(corners[i].begin(), corners[i].end());
    }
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

// Numbers the vertex kinds densely, so that a vertex's cell can be packed into 64 bits.
void number_kinds(Prepared& p) {
    const std::size_t n = p.kind.size();
    p.kind_id.resize(n);
    std::size_t cap = 64;
    std::vector<std::uint64_t> keys(cap);
    std::vector<std::uint32_t> ids(cap, k_unset);
    std::uint32_t count = 0;
    const auto place = [&](std::uint64_t key, std::uint32_t id) {
        for (std::size_t i = mix(key) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            if (ids[i] == k_unset) {
                keys[i] = key;
                ids[i] = id;
                return id;
            }
            if (keys[i] == key) {
                return ids[i];
            }
        }
    };
    std::uint64_t last = 0;
    std::uint32_t last_id = k_unset;
    for (std::size_t v = 0; v < n; ++v) {
        if (last_id != k_unset && p.kind[v] == last) {
            p.kind_id[v] = last_id;
            continue;
        }
        if ((count + 1) * 2 > cap) {
            std::vector<std::uint64_t> old_keys = std::move(keys);
            std::vector<std::uint32_t> old_ids = std::move(ids);
            cap *= 2;
            keys.assign(cap, 0);
            ids.assign(cap, k_unset);
            for (std::size_t i = 0; i < old_ids.size(); ++i) {
                if (old_ids[i] != k_unset) {
                    place(old_keys[i], old_ids[i]);
                }
            }
        }
        const std::uint32_t id = place(p.kind[v], count);
        count += id == count;
        p.kind_id[v] = id;
        last = p.kind[v];
        last_id = id;
    }
    p.kind_count = count;
}

Prepared prepare(const GlbMesh& mesh, std::span<const std::uint32_t> groups) {
    Prepared p;
    const std::size_t n = mesh.positions.size();
    p.vertex_count = n;
    p.kind.resize(n);
    p.x.resize(n);
    p.y.resize(n);
    p.z.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        p.x[v] = mesh.positions[v][0];
        p.y[v] = mesh.positions[v][1];
        p.z[v] = mesh.positions[v][2];
    }
    for (std::size_t v = 0; v < n; ++v) {
        const std::array<float, 2> uv =
            v < mesh.uvs.size() ? mesh.uvs[v] : std::array<float, 2>{0, 0};
        p.kind[v] = std::uint64_t{dominant_group(mesh, v, groups)} << 32 |
                    std::uint64_t{uv_cell(uv[0])} << 16 | uv_cell(uv[1]);
    }

    const std::size_t triangle_count = mesh.indices.size() / 3;
    // Commonly every triangle is usable: then the list is one copy and its numbers are the
    // source's.
    std::size_t unusable = 0;
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const std::uint32_t a = mesh.indices[t * 3], b = mesh.indices[t * 3 + 1],
                            c = mesh.indices[t * 3 + 2];
        unusable += static_cast<std::size_t>((a >= n) | (b >= n) | (c >= n) | (a == b) | (b == c) |
                                             (a == c));
    }
    if (unusable == 0) {
        p.corners = std::span<const std::uint32_t>(mesh.indices.data(), triangle_count * 3);
        number_kinds(p);
        return p;
    }
    p.own_corners.reserve(3 * (triangle_count - unusable));
    p.source.reserve(triangle_count - unusable);
    for (std::size_t t = 0; t < triangle_count; ++t) {
        std::array<std::uint32_t, 3> c = {mesh.indices[t * 3], mesh.indices[t * 3 + 1],
                                          mesh.indices[t * 3 + 2]};
        if (c[0] >= n || c[1] >= n || c[2] >= n || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            continue; // never kept: a corner out of range, or a corner twice in one cluster
        }
        p.own_corners.insert(p.own_corners.end(), c.begin(), c.end());
        p.source.push_back(static_cast<std::uint32_t>(t));
    }
    p.corners = p.own_corners;
    number_kinds(p);
    return p;
}

// The cell of a vertex in one grid; vertices with equal keys form one cluster.
struct CellKey {
    std::uint64_t kind = 0; // group, u cell, v cell
    std::int32_t cx = 0, cy = 0, cz = 0;
    bool operator==(const CellKey&) const = default;
};

// Set in a vertex's cluster number when its cluster has more than one vertex.
constexpr std::uint32_t k_merged_bit = 0x80000000u;
// Cluster numbers fit below the merged bit.
constexpr std::size_t k_max_vertices = k_merged_bit - 1;

// Cluster numbers of one grid (in order of first appearance) and the size of each cluster.
struct Clusters {
    std::vector<std::uint32_t> id; // by vertex, with k_merged_bit
    std::vector<std::uint32_t> size;
};

// Open-addressed table from cell key to cluster number, grown as clusters appear. Entries of
// earlier grids are ignored by their stamp, so nothing is cleared between grids.
class CellTable {
public:
    void next_grid(std::size_t expected) {
        if (entries_.empty() || expected * 2 > entries_.size()) {
            std::size_t cap = 1024;
            while (cap < expected * 2) {
                cap *= 2;
            }
            entries_.assign(cap, Entry{});
            stamp_ = 0;
        }
        used_ = 0;
        if (++stamp_ == 0) { // wrapped: clear once
            std::fill(entries_.begin(), entries_.end(), Entry{});
            stamp_ = 1;
        }
    }
    // Makes room for `more` new cells, so that slots found before they are inserted stay valid.
    void reserve_for(std::size_t more) {
        while ((used_ + more) * 2 > entries_.size()) {
            grow();
        }
    }
    std::size_t slot_of(const CellKey& key) const { return hash(key) & (entries_.size() - 1); }
    void prefetch(std::size_t slot) const { __builtin_prefetch(&entries_[slot]); }
    // The cluster number of the cell whose probe starts at `slot`; a new cell gets `next`.
    std::uint32_t find(const CellKey& key, std::size_t slot, std::uint32_t next) {
        for (std::size_t i = slot;; i = (i + 1) & (entries_.size() - 1)) {
            Entry& e = entries_[i];
            if (e.stamp != stamp_) {
                e = {key, stamp_, next};
                ++used_;
                return next;
            }
            if (e.key == key) {
                return e.id;
            }
        }
    }

private:
    struct Entry {
        CellKey key{};
        std::uint32_t stamp = 0;
        std::uint32_t id = 0;
    };
    static std::size_t hash(const CellKey& k) {
        return static_cast<std::size_t>(
            mix(k.kind * 0xC2B2AE3D27D4EB4Full ^
                std::uint64_t{std::uint32_t(k.cx)} * 0x165667B19E3779F9ull ^
                std::uint64_t{std::uint32_t(k.cy)} * 0x85EBCA77C2B2AE63ull ^
                std::uint64_t{std::uint32_t(k.cz)}));
    }
    void grow() {
        std::vector<Entry> old;
        old.swap(entries_);
        entries_.assign(old.size() * 2, Entry{});
        const std::uint32_t live = stamp_;
        stamp_ = 1;
        for (const Entry& e : old) {
            if (e.stamp != live) {
                continue;
            }
            for (std::size_t i = hash(e.key) & (entries_.size() - 1);;
                 i = (i + 1) & (entries_.size() - 1)) {
                if (entries_[i].stamp != stamp_) {
                    entries_[i] = {e.key, stamp_, e.id};
                    break;
                }
            }
        }
    }
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
    std::uint32_t stamp_ = 0;
};

struct Workspace {
    Clusters clusters;
    CellTable cells;
};

void assign_clusters(const Prepared& p, const GlbMesh& mesh, float s, Workspace& w) {
    const std::size_t n = p.vertex_count;
    w.cells.next_grid(w.clusters.size.size());
    w.clusters.id.resize(n);
    w.clusters.size.clear();
    // Neighbouring vertices mostly share a cell: the previous vertex's cell is tried first.
    // The table is probed a block at a time, its slots fetched ahead, as it rarely fits a cache.
    CellKey last{};
    std::uint32_t last_id = k_unset;
    std::array<CellKey, k_block> keys;
    std::array<std::size_t, k_block> slots;
    for (std::size_t start = 0; start < n; start += k_block) {
        const std::size_t count = std::min(k_block, n - start);
        w.cells.reserve_for(count);
        for (std::size_t j = 0; j < count; ++j) {
            const auto& pos = mesh.positions[start + j];
            keys[j] = {p.kind[start + j], grid_cell(pos[0], p.min_x, s),
                       grid_cell(pos[1], p.min_y, s), grid_cell(pos[2], p.min_z, s)};
            slots[j] = w.cells.slot_of(keys[j]);
            w.cells.prefetch(slots[j]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t v = start + j;
            const CellKey& key = keys[j];
            std::uint32_t id;
            if (last_id != k_unset && key == last) {
                id = last_id;
            } else {
                const auto next = static_cast<std::uint32_t>(w.clusters.size.size());
                id = w.cells.find(key, slots[j], next);
                if (id == next) {
                    w.clusters.size.push_back(0);
                }
                last = key;
                last_id = id;
            }
            ++w.clusters.size[id];
            w.clusters.id[v] = id;
        }
    }
    for (std::uint32_t& id : w.clusters.id) {
        if (w.clusters.size[id] > 1) {
            id |= k_merged_bit;
        }
    }
}

// Marks an empty slot; no cluster number or packed cell has all bits set.
constexpr std::uint64_t k_empty = ~std::uint64_t{0};

// Set of sorted cluster triples, grown as needed.
class TripleSet {
public:
    void reset(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) {
            cap *= 2;
        }
        slots_.assign(cap, Triple{k_empty, 0, 0});
        recent_.fill(Triple{k_empty, 0, 0});
        used_ = 0;
    }
    // Cluster numbers or packed cells; never k_empty.
    using Triple = std::array<std::uint64_t, 3>;
    // Makes room for `more` triples, so that slots found before they are inserted stay valid.
    void reserve_for(std::size_t more) {
        while ((used_ + more) * 2 > slots_.size()) {
            grow();
        }
    }
    std::size_t slot_of(const Triple& t) const {
        return static_cast<std::size_t>(
                   mix((t[0] * 0x9E3779B97F4A7C15ull ^ t[1]) * 0xC2B2AE3D27D4EB4Full ^ t[2])) &
               (slots_.size() - 1);
    }
    void prefetch(std::size_t slot) const { __builtin_prefetch(&slots_[slot]); }
    // True when the triple was not in the set; its probe starts at `slot`.
    bool insert(const Triple& t, std::size_t slot) {
        // Repeats are mostly close in triangle order: a small cache of recent triples in the
        // set answers them without touching the large table.
        Triple& recent = recent_[static_cast<std::size_t>(
            (t[0] * 0x9E3779B97F4A7C15ull ^ t[1] * 0x85EBCA77ull ^ t[2]) >> 56)];
        if (recent == t) {
            return false;
        }
        recent = t;
        if (place(t, slot)) {
            ++used_;
            return true;
        }
        return false;
    }

private:
    bool place(const Triple& t, std::size_t slot) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot;; i = (i + 1) & mask) {
            if (slots_[i][0] == k_empty) {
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
        slots_.assign(old.size() * 2, Triple{k_empty, 0, 0});
        for (const Triple& t : old) {
            if (t[0] != k_empty) {
                place(t, slot_of(t));
            }
        }
    }
    std::vector<Triple> slots_;
    std::array<Triple, 256> recent_{};
    std::size_t used_ = 0;
};

// Walks the usable triangles in source order and reports each kept one. A triangle whose three
// clusters are single vertices can only repeat a triangle with the same vertices (known from
// `has_twin` once found); every other one is checked against the set of triples kept so far.
// Either way the same triangles are kept. Stops early (returning false) once more than `limit`
// triangles are kept. `out_kept`, when given, receives the kept triangles' numbers in
// `p.corners`; `out_singles` counts the triangles on three single-vertex clusters.
bool walk_kept(const Prepared& p, const Clusters& c, std::size_t limit, TripleSet& seen,
               std::vector<std::uint32_t>* out_kept, std::size_t& out_singles) {
    enum : std::uint8_t { Collapsed, Singles, Merged };
    std::size_t kept = 0;
    out_singles = 0;
    seen.reset(std::min(p.triangle_count(),
                        limit == std::numeric_limits<std::size_t>::max() ? 1024 : limit + 1));
    std::array<std::uint8_t, k_block> kinds;
    std::array<TripleSet::Triple, k_block> triples;
    std::array<std::size_t, k_block> slots;
    const std::size_t total = p.triangle_count();
    for (std::size_t start = 0; start < total; start += k_block) {
        const std::size_t count = std::min(k_block, total - start);
        seen.reserve_for(count);
        for (std::size_t j = 0; j < count; ++j) {
            const std::array<std::uint32_t, 3> t = p.triangle(start + j);
            std::uint32_t a = c.id[t[0]], b = c.id[t[1]], d = c.id[t[2]];
            if (a == b || b == d || a == d) {
                kinds[j] = Collapsed;
                continue;
            }
            const bool singles = ((a | b | d) & k_merged_bit) == 0;
            out_singles += singles;
            if (singles && p.twins_ready) {
                kinds[j] = Singles;
                continue;
            }
            a &= ~k_merged_bit;
            b &= ~k_merged_bit;
            d &= ~k_merged_bit;
            if (a > b) {
                std::swap(a, b);
            }
            if (b > d) {
                std::swap(b, d);
            }
            if (a > b) {
                std::swap(a, b);
            }
            kinds[j] = Merged;
            triples[j] = {a, b, d};
            slots[j] = seen.slot_of(triples[j]);
            seen.prefetch(slots[j]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            bool keep = false;
            if (kinds[j] == Singles) {
                keep = p.has_twin[start + j] == 0;
            } else if (kinds[j] == Merged) {
                keep = seen.insert(triples[j], slots[j]);
            }
            if (!keep) {
                continue;
            }
            if (out_kept != nullptr) {
                out_kept->push_back(static_cast<std::uint32_t>(start + j));
            }
            if (++kept > limit) {
                return false;
            }
        }
    }
    return true;
}

// The triangles kept so far in one packed grid, 8 bytes each: a 32-bit tag of the triple's
// hash and the triangle's number, so that the table stays small; a tag match is confirmed on
// the triangle's own cells. Sized for the limit of the pass, so it never grows. `Key` is the
// width of the packed cells: 32 bits when they fit, halving the memory each grid reads.
template <class Key>
class KeptTriangles {
public:
    using Triple = std::array<Key, 3>;
    static constexpr Key k_no_key = static_cast<Key>(~Key{0});
    void reset(std::size_t most) {
        std::size_t cap = 16;
        while (cap < most * 2) {
            cap *= 2;
        }
        table_.assign(cap, 0);
        recent_.fill(Triple{k_no_key, 0, 0});
    }
    static std::uint64_t hash(const Triple& t) {
        return mix((std::uint64_t{t[0]} * 0x9E3779B97F4A7C15ull ^ t[1]) * 0xC2B2AE3D27D4EB4Full ^
                   t[2]);
    }
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&table_[h & (table_.size() - 1)]); }
    // True when no kept triangle has the cells `t`; then triangle `tri` is kept.
    bool insert(const Triple& t, std::uint64_t h, std::uint32_t tri, const Prepared& p,
                std::span<const Key> keys) {
        Triple& recent = recent_[static_cast<std::size_t>(h >> 24) & (k_recent - 1)];
        if (recent == t) {
            return false;
        }
        recent = t;
        const std::uint64_t tag = h >> 32;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t e = table_[i];
            if (e == 0) {
                table_[i] = tag << 32 | (std::uint64_t{tri} + 1);
                return true;
            }
            if (e >> 32 == tag && cells_of(p, keys, std::uint32_t(e) - 1) == t) {
                return false;
            }
        }
    }
    // The sorted cells of a triangle's corners.
    static Triple cells_of(const Prepared& p, std::span<const Key> keys, std::uint32_t tri) {
        const std::array<std::uint32_t, 3> c = p.triangle(tri);
        Triple t{keys[c[0]], keys[c[1]], keys[c[2]]};
        if (t[0] > t[1]) {
            std::swap(t[0], t[1]);
        }
        if (t[1] > t[2]) {
            std::swap(t[1], t[2]);
        }
        if (t[0] > t[1]) {
            std::swap(t[0], t[1]);
        }
        return t;
    }

private:
    static constexpr std::size_t k_recent = 256;
    std::vector<std::uint64_t> table_;
    std::array<Triple, k_recent> recent_{};
};

// Bits of each field of a packed cell in one grid; nothing when cells cannot be packed.
struct PackedLayout {
    int bx = 0, by = 0, bz = 0;
    int total = 0;
};

std::optional<PackedLayout> packed_layout(const Prepared& p, float s) {
    const auto bits_for = [](std::int64_t largest) {
        return largest <= 0 ? 0 : static_cast<int>(std::bit_width(std::uint64_t(largest)));
    };
    // Cells grow with the coordinate, so the cell of the largest coordinate is the largest.
    const std::int32_t top_x = grid_cell(p.max_x, p.min_x, s);
    const std::int32_t top_y = grid_cell(p.max_y, p.min_y, s);
    const std::int32_t top_z = grid_cell(p.max_z, p.min_z, s);
    // A saturated top (an infinite extent, or a diagonal that overflowed to the minimum grid)
    // would leave other cells beyond the 32-bit range.
    constexpr std::int32_t k_saturated = std::numeric_limits<std::int32_t>::max();
    if (top_x < 0 || top_y < 0 || top_z < 0 || top_x == k_saturated || top_y == k_saturated ||
        top_z == k_saturated) {
        return std::nullopt;
    }
    PackedLayout l{bits_for(top_x), bits_for(top_y), bits_for(top_z), 0};
    l.total = l.bx + l.by + l.bz + bits_for(std::int64_t{p.kind_count} - 1);
    if (l.total > k_packed_bits) {
        return std::nullopt;
    }
    return l;
}

// The cells of every vertex in one grid packed into keys, each its cluster's name.
template <class Key>
void pack_cells(const Prepared& p, float s, const PackedLayout& layout, std::vector<Key>& keys) {
    const int bx = layout.bx, by = layout.by, bz = layout.bz;
    const std::size_t n = p.vertex_count;
    keys.resize(n);
    // Here every cell lies in [0, top] (the coordinate is at least the minimum and at most the
    // maximum) or is NaN, which gives cell 0: so the cell is the plain truncation of a NaN-free
    // quotient. Cells and packing are separate loops over a block, each several vertices at a
    // time.
    const float* px = p.x.data();
    const float* py = p.y.data();
    const float* pz = p.z.data();
    const std::uint32_t* kind = p.kind_id.data();
    Key* out = keys.data();
    const float lx = p.min_x, ly = p.min_y, lz = p.min_z;
    constexpr std::size_t k_cell_block = 1024;
    std::array<std::uint32_t, k_cell_block> cx, cy, cz;
    for (std::size_t start = 0; start < n; start += k_cell_block) {
        const std::size_t count = std::min(k_cell_block, n - start);
        for (std::size_t j = 0; j < count; ++j) {
            const float qx = (px[start + j] - lx) / s;
            const float qy = (py[start + j] - ly) / s;
            const float qz = (pz[start + j] - lz) / s;
            cx[j] = std::uint32_t(std::int32_t(qx == qx ? qx : 0.0f));
            cy[j] = std::uint32_t(std::int32_t(qy == qy ? qy : 0.0f));
            cz[j] = std::uint32_t(std::int32_t(qz == qz ? qz : 0.0f));
        }
        for (std::size_t j = 0; j < count; ++j) {
            out[start + j] = static_cast<Key>(
                ((Key{kind[start + j]} << bx | cx[j]) << by | cy[j]) << bz | cz[j]);
        }
    }
}

// The triangles kept in one packed grid, counted (and listed, when asked) in source order.
// Triangles whose corners lie in three different cells are live; the kept ones are the live
// ones whose cells no earlier live triangle had. Stops (false) once more than `limit` are kept.
template <class Key>
bool walk_packed_kept(const Prepared& p, std::span<const Key> keys, std::size_t limit,
                      KeptTriangles<Key>& seen, std::vector<std::uint32_t>* out_kept) {
    const std::size_t total = p.triangle_count();
    std::size_t kept = 0;
    seen.reset(std::min(total, limit + 1));
    // Most triangles collapse: the first loop only picks out the others, without branches.
    std::array<std::uint32_t, k_block> live;
    std::array<typename KeptTriangles<Key>::Triple, k_block> triples;
    std::array<std::uint64_t, k_block> hashes;
    for (std::size_t start = 0; start < total; start += k_block) {
        const std::size_t count = std::min(k_block, total - start);
        const std::uint32_t* corners = p.corners.data() + 3 * start;
        std::size_t live_count = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const Key a = keys[corners[3 * j]], b = keys[corners[3 * j + 1]],
                      d = keys[corners[3 * j + 2]];
            live[live_count] = static_cast<std::uint32_t>(start + j);
            live_count += static_cast<std::size_t>((a != b) & (b != d) & (a != d));
        }
        for (std::size_t i = 0; i < live_count; ++i) {
            triples[i] = KeptTriangles<Key>::cells_of(p, keys, live[i]);
            hashes[i] = KeptTriangles<Key>::hash(triples[i]);
            seen.prefetch(hashes[i]);
        }
        for (std::size_t i = 0; i < live_count; ++i) {
            if (!seen.insert(triples[i], hashes[i], live[i], p, keys)) {
                continue;
            }
            if (out_kept != nullptr) {
                out_kept->push_back(live[i]);
            }
            if (++kept > limit) {
                return false;
            }
        }
    }
    return true;
}

// One grid tested without numbering its clusters: each vertex's cell packed into a key is its
// cluster's name, so the vertices need no table at all and only triangles on three different
// cells are hashed. Returns whether at most `limit` triangles are kept; `out_kept`, when given,
// receives the kept triangles' numbers.
template <class Key>
bool packed_grid_walk(const Prepared& p, float s, const PackedLayout& layout, std::size_t limit,
                      std::vector<Key>& keys, KeptTriangles<Key>& seen,
                      std::vector<std::uint32_t>* out_kept) {
    pack_cells(p, s, layout, keys);
    return walk_packed_kept<Key>(p, keys, limit, seen, out_kept);
}

// Packed cells of one grid, 32 or 64 bits wide.
struct PackedWork {
    std::vector<std::uint32_t> keys32;
    std::vector<std::uint64_t> keys64;
    KeptTriangles<std::uint32_t> kept32;
    KeptTriangles<std::uint64_t> kept64;
};

// One grid tested on packed cells; nothing when they do not fit (then the numbered path runs).
// `wide` forces 64-bit keys (the final grid numbers its clusters from them).
std::optional<bool> packed_grid_fits(const Prepared& p, float s, std::size_t limit, PackedWork& w,
                                     std::vector<std::uint32_t>* out_kept = nullptr,
                                     bool wide = false) {
    const std::optional<PackedLayout> layout = packed_layout(p, s);
    if (!layout) {
        return std::nullopt;
    }
    if (!wide && layout->total < 32) {
        return packed_grid_walk(p, s, *layout, limit, w.keys32, w.kept32, out_kept);
    }
    return packed_grid_walk(p, s, *layout, limit, w.keys64, w.kept64, out_kept);
}

// Numbers the clusters of packed cells in order of first appearance, for the final grid.
void number_packed_clusters(std::span<const std::uint64_t> keys, Clusters& out) {
    const std::size_t n = keys.size();
    out.id.resize(n);
    out.size.clear();
    std::size_t cap = 1024;
    std::vector<std::uint64_t> table_keys(cap, k_empty);
    std::vector<std::uint32_t> table_ids(cap);
    const auto slot_of = [&](std::uint64_t key) { return mix(key) & (cap - 1); };
    const auto grow = [&] {
        std::vector<std::uint64_t> old_keys = std::move(table_keys);
        std::vector<std::uint32_t> old_ids = std::move(table_ids);
        cap *= 2;
        table_keys.assign(cap, k_empty);
        table_ids.assign(cap, 0);
        for (std::size_t i = 0; i < old_keys.size(); ++i) {
            if (old_keys[i] == k_empty) {
                continue;
            }
            std::size_t j = slot_of(old_keys[i]);
            while (table_keys[j] != k_empty) {
                j = (j + 1) & (cap - 1);
            }
            table_keys[j] = old_keys[i];
            table_ids[j] = old_ids[i];
        }
    };
    std::array<std::size_t, k_block> slots;
    std::uint64_t last = k_empty;
    std::uint32_t last_id = 0;
    for (std::size_t start = 0; start < n; start += k_block) {
        const std::size_t count = std::min(k_block, n - start);
        while ((out.size.size() + count) * 2 > cap) {
            grow();
        }
        for (std::size_t j = 0; j < count; ++j) {
            slots[j] = slot_of(keys[start + j]);
            __builtin_prefetch(&table_keys[slots[j]]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint64_t key = keys[start + j];
            if (key != last) {
                std::size_t i = slots[j];
                while (table_keys[i] != key && table_keys[i] != k_empty) {
                    i = (i + 1) & (cap - 1);
                }
                if (table_keys[i] == k_empty) {
                    table_keys[i] = key;
                    table_ids[i] = static_cast<std::uint32_t>(out.size.size());
                    out.size.push_back(0);
                }
                last = key;
                last_id = table_ids[i];
            }
            ++out.size[last_id];
            out.id[start + j] = last_id;
        }
    }
}

float diagonal(const GlbMesh& mesh, std::array<float, 3>& out_min, std::array<float, 3>& out_max) {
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
    out_max = hi;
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
        auto& sum = centroid[c.id[v] & ~k_merged_bit];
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
        const std::uint32_t id = c.id[v] & ~k_merged_bit;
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
        const std::uint32_t t = p.source_of(i);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t rep = representative[c.id[mesh.indices[t * 3 + k]] & ~k_merged_bit];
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
    if (mesh.positions.empty() || max_triangles >= mesh.indices.size() / 3 ||
        mesh.positions.size() > k_max_vertices) {
        return mesh;
    }
    Prepared p = prepare(mesh, joint_groups);
    std::array<float, 3> lo{}, top{};
    const float d = diagonal(mesh, lo, top);
    p.max_x = top[0];
    p.max_y = top[1];
    p.max_z = top[2];
    p.min_x = lo[0];
    p.min_y = lo[1];
    p.min_z = lo[2];

    Workspace w;
    TripleSet seen;
    PackedWork packed;
    float best = d / k_coarsest_divisor;
    bool found = false; // a bisection grid met the budget
    float hi = best;
    float low = d / k_finest_divisor;
    for (int step = 0; step < k_bisection_steps; ++step) {
        const float mid = (low + hi) / 2.0f;
        std::optional<bool> fits = packed_grid_fits(p, mid, max_triangles, packed);
        if (!fits) {
            assign_clusters(p, mesh, mid, w);
            std::size_t singles = 0;
            fits = walk_kept(p, w.clusters, max_triangles, seen, nullptr, singles);
            if (!p.twins_ready && singles > p.triangle_count() / k_singles_for_twins) {
                find_twins(p, p.has_twin);
                p.twins_ready = true;
            }
        }
        if (*fits) {
            best = mid;
            hi = mid;
            found = true;
        } else {
            low = mid;
        }
    }
    // The chosen grid once more, now keeping its triangles and numbering its clusters.
    std::vector<std::uint32_t> kept;
    const std::size_t most = found ? max_triangles : p.triangle_count();
    if (packed_grid_fits(p, best, most, packed, &kept, true)) {
        number_packed_clusters(packed.keys64, w.clusters);
    } else {
        kept.clear();
        assign_clusters(p, mesh, best, w);
        std::size_t singles = 0;
        walk_kept(p, w.clusters, std::numeric_limits<std::size_t>::max(), seen, &kept, singles);
    }
    return build_output(mesh, p, w.clusters, kept);
}

} // namespace quarn
