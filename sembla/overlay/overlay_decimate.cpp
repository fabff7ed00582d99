#include "sembla/overlay/overlay_decimate.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "sembla/overlay/raster_math.hpp"

namespace sembla {

namespace {

constexpr float k_first_position_grid = 192.0f;
constexpr float k_first_texture_grid = 32.0f;
constexpr float k_position_grid_step = 0.78f;
constexpr float k_texture_grid_step = 0.75f;
constexpr float k_min_position_grid = 48.0f;
constexpr float k_min_texture_grid = 8.0f;
// A flat or point-like box still gets a grid: no extent counts as less than this.
constexpr float k_min_extent = 1e-4f;
constexpr float k_tiny_square = 1e-12f;
constexpr std::uint32_t k_empty_bucket = 0xFFFFFFFF;

float largest_extent(const OverlaySlot& slot) {
    float e = k_min_extent;
    for (int k = 0; k < 3; ++k) {
        e = max_keep(e, max_keep(slot.bounds_max[k] - slot.bounds_min[k], k_min_extent));
    }
    return e;
}

std::int32_t position_cell(float coordinate, float minimum, float grid, float extent) {
    return saturate_to<std::int32_t>(floor_exact((coordinate - minimum) * grid / extent));
}

std::int16_t texture_cell(float t, float grid) {
    return saturate_to<std::int16_t>(floor_exact((t - floor_exact(t)) * grid));
}

OverlayClusterKey key_with_extent(const OverlaySlot& slot, const ClusterGrid& grid, float extent,
                                  const std::array<float, 3>& position,
                                  const std::array<float, 2>& uv, std::uint16_t part,
                                  const std::array<float, 3>& normal) {
    OverlayClusterKey key;
    key.cell_x = position_cell(position[0], slot.bounds_min[0], grid.position, extent);
    key.cell_y = position_cell(position[1], slot.bounds_min[1], grid.position, extent);
    key.cell_z = position_cell(position[2], slot.bounds_min[2], grid.position, extent);
    if (!slot.textures.empty()) {
        key.cell_u = texture_cell(uv[0], grid.texture);
        key.cell_v = texture_cell(uv[1], grid.texture);
    }
    key.part = part;
    key.facing = static_cast<std::uint8_t>(
        (normal[0] >= 0.0f ? 1 : 0) | (normal[1] >= 0.0f ? 2 : 0) | (normal[2] >= 0.0f ? 4 : 0));
    return key;
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t key_hash(const OverlayClusterKey& k) {
    const std::uint64_t a = (std::uint64_t{static_cast<std::uint32_t>(k.cell_x)} << 32) |
                            static_cast<std::uint32_t>(k.cell_y);
    const std::uint64_t b = (std::uint64_t{static_cast<std::uint32_t>(k.cell_z)} << 32) |
                            (std::uint64_t{static_cast<std::uint16_t>(k.cell_u)} << 16) |
                            static_cast<std::uint16_t>(k.cell_v);
    const std::uint64_t c = (std::uint64_t{k.part} << 8) | k.facing;
    return mix(a ^ mix(b ^ mix(c)));
}

// Per cluster: the sums of its members and the texture coordinate of its first member.
struct Cluster {
    std::array<float, 3> position_sum{};
    std::array<float, 3> normal_sum{};
    std::array<std::uint64_t, 3> color_sum{};
    std::uint32_t count = 0;
    std::array<float, 2> first_uv{};
};

// Clusters numbered by first appearance: an open-addressing table of cluster numbers with the
// high half of their hash (so that a probe rarely has to fetch another cluster's key), the keys
// kept once per cluster.
class ClusterMap {
public:
    explicit ClusterMap(std::size_t vertex_count) {
        std::size_t capacity = 16;
        while (capacity < vertex_count + vertex_count / 2) {
            capacity *= 2;
        }
        buckets_.assign(capacity, Bucket{k_empty_bucket, 0});
        keys_.reserve(vertex_count);
    }

    // Asks the processor for the bucket of `hash` ahead of its lookup.
    void prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&buckets_[hash & (buckets_.size() - 1)]);
    }

    // The cluster number of `key` (whose hash is `hash`), numbering a new key next.
    std::uint32_t find_or_add(const OverlayClusterKey& key, std::uint64_t hash) {
        const std::size_t mask = buckets_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Bucket& b = buckets_[at];
            if (b.cluster == k_empty_bucket) {
                b = {static_cast<std::uint32_t>(keys_.size()), tag};
                keys_.push_back(key);
                return b.cluster;
            }
            if (b.tag == tag && keys_[b.cluster] == key) {
                return b.cluster;
            }
        }
    }

private:
    struct Bucket {
        std::uint32_t cluster;
        std::uint32_t tag;
    };
    std::vector<Bucket> buckets_;
    std::vector<OverlayClusterKey> keys_;
};

// A vertex's key and hash, made ahead of the lookup.
struct Pending {
    OverlayClusterKey key;
    std::uint64_t hash = 0;
};
constexpr std::size_t k_lookahead = 16;

bool triangle_valid(const std::vector<std::uint32_t>& indices, std::size_t t, std::size_t n) {
    return indices[3 * t] < n && indices[3 * t + 1] < n && indices[3 * t + 2] < n;
}

std::uint16_t triangle_part(const OverlaySlot& slot, std::size_t t) {
    return t < slot.part_ids.size() ? slot.part_ids[t] : k_no_part;
}

// Each vertex's part: that of the first triangle using it. Walking the triangles backwards
// leaves the first one's part last.
std::vector<std::uint16_t> vertex_parts(const OverlaySlot& slot) {
    const std::size_t n = slot.positions.size();
    std::vector<std::uint16_t> parts(n, k_no_part);
    for (std::size_t t = slot.indices.size() / 3; t-- > 0;) {
        if (triangle_valid(slot.indices, t, n)) {
            const std::uint16_t part = triangle_part(slot, t);
            for (int k = 0; k < 3; ++k) {
                parts[slot.indices[3 * t + k]] = part;
            }
        }
    }
    return parts;
}

// The new vertex of a cluster, in `out` at index `at`.
void write_cluster_vertex(const Cluster& c, OverlaySlot& out, std::size_t at) {
    const float inverse = 1.0f / static_cast<float>(c.count);
    for (int k = 0; k < 3; ++k) {
        out.positions[at][k] = c.position_sum[k] * inverse;
    }
    const auto& ns = c.normal_sum;
    const float sq = ns[0] * ns[0] + ns[1] * ns[1] + ns[2] * ns[2];
    if (sq > k_tiny_square) {
        const float len = std::sqrt(sq);
        out.normals[at] = {ns[0] / len, ns[1] / len, ns[2] / len};
    } else {
        out.normals[at] = {0.0f, 0.0f, 1.0f};
    }
    // The average of bytes is at most 255: no clamp needed.
    for (int k = 0; k < 3; ++k) {
        out.colors[at][k] = static_cast<std::uint8_t>(c.color_sum[k] / c.count);
    }
    out.uvs[at] = c.first_uv;
}

// One pass at `grid`; false (slot unchanged) when it would leave fewer than 3 indices.
bool decimation_pass(OverlaySlot& slot, const ClusterGrid& grid) {
    const std::size_t n = slot.positions.size();
    const std::vector<std::uint16_t> parts = vertex_parts(slot);
    const float extent = largest_extent(slot);
    ClusterMap map(n);
    std::vector<std::uint32_t> cluster_of(n);
    std::vector<Cluster> clusters;
    // Keys are made a few vertices ahead of their lookup, so that the table's random reads
    // overlap instead of waiting one after the other.
    std::array<Pending, k_lookahead> ahead;
    const auto prepare = [&](std::size_t v) {
        Pending& p = ahead[v % k_lookahead];
        p.key = key_with_extent(slot, grid, extent, slot.positions[v], slot.uvs[v], parts[v],
                                slot.normals[v]);
        p.hash = key_hash(p.key);
        map.prefetch(p.hash);
    };
    for (std::size_t v = 0; v < n && v < k_lookahead; ++v) {
        prepare(v);
    }
    for (std::size_t v = 0; v < n; ++v) {
        const Pending p = ahead[v % k_lookahead];
        if (v + k_lookahead < n) {
            prepare(v + k_lookahead);
        }
        const std::uint32_t id = map.find_or_add(p.key, p.hash);
        if (id == clusters.size()) {
            clusters.emplace_back().first_uv = slot.uvs[v];
        }
        Cluster& c = clusters[id];
        for (int k = 0; k < 3; ++k) {
            c.position_sum[k] += slot.positions[v][k];
            c.normal_sum[k] += slot.normals[v][k];
            c.color_sum[k] += slot.colors[v][k];
        }
        ++c.count;
        cluster_of[v] = id;
    }

    std::vector<std::uint32_t> indices;
    std::vector<std::uint16_t> part_ids;
    const std::size_t triangles = slot.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!triangle_valid(slot.indices, t, n)) {
            continue;
        }
        const std::uint32_t a = cluster_of[slot.indices[3 * t]];
        const std::uint32_t b = cluster_of[slot.indices[3 * t + 1]];
        const std::uint32_t c = cluster_of[slot.indices[3 * t + 2]];
        if (a == b || b == c || a == c) {
            continue;
        }
        indices.insert(indices.end(), {a, b, c});
        part_ids.push_back(triangle_part(slot, t));
    }
    if (indices.size() < 3) {
        return false;
    }

    slot.positions.resize(clusters.size());
    slot.normals.resize(clusters.size());
    slot.uvs.resize(clusters.size());
    slot.colors.resize(clusters.size());
    // Cluster i's first member has an index of at least i, so vertex i is written over only
    // after every cluster below it was summed: the lists can be overwritten in place.
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        write_cluster_vertex(clusters[i], slot, i);
    }
    slot.positions.shrink_to_fit();
    slot.normals.shrink_to_fit();
    slot.uvs.shrink_to_fit();
    slot.colors.shrink_to_fit();
    slot.indices = std::move(indices);
    slot.part_ids = std::move(part_ids);
    return true;
}

} // namespace

ClusterGrid decimation_grid(std::uint32_t pass) {
    ClusterGrid grid{k_first_position_grid, k_first_texture_grid};
    for (std::uint32_t p = 1; p < pass; ++p) {
        grid.position = max_keep(grid.position * k_position_grid_step, k_min_position_grid);
        grid.texture = max_keep(grid.texture * k_texture_grid_step, k_min_texture_grid);
    }
    return grid;
}

OverlayClusterKey overlay_cluster_key(const OverlaySlot& slot, const ClusterGrid& grid,
                                      const std::array<float, 3>& position,
                                      const std::array<float, 2>& uv, std::uint16_t part,
                                      const std::array<float, 3>& normal) {
    return key_with_extent(slot, grid, largest_extent(slot), position, uv, part, normal);
}

std::uint32_t decimate_overlay_mesh(OverlaySlot& slot) {
    if (!overlay_slot_consistent(slot)) {
        return 0;
    }
    std::uint32_t passes = 0;
    while (slot.indices.size() > k_overlay_index_limit && passes < k_max_decimation_passes) {
        if (!decimation_pass(slot, decimation_grid(passes + 1))) {
            break;
        }
        ++passes;
    }
    return passes;
}

} // namespace sembla
