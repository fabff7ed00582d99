/*
 * Turns a parsed glTF mesh into overlay slots, either whole or one rig segment at a time. The
 * whole-mesh path filters the triangles, centres and scales the positions, copies the vertex
 * attributes, decodes the materials and reduces the result. The segment path keeps the piece's
 * local positions, looks up attributes and parts in the source mesh, and takes materials and
 * textures from the slot of the whole. Both keep the per-vertex lists parallel and one part per
 * triangle, and both reduce last, because textures affect which vertices may merge.
 */
#include "sembla/overlay/overlay_mesh_build.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "quarn/gltf/parse_glb.hpp"
#include "sembla/overlay/overlay_decimate.hpp"

namespace sembla {

namespace {

// Compared with a squared length, so it stands for a length of 1e-6.
constexpr float k_tiny_square = 1e-12f;
constexpr float k_infinity = std::numeric_limits<float>::infinity();
constexpr std::array<float, 3> k_up{0.0f, 1.0f, 0.0f};
constexpr std::array<float, 3> k_fallback_normal{0.0f, 0.0f, 1.0f};
constexpr std::array<std::uint8_t, 3> k_white{255, 255, 255};

bool finite3(const std::array<float, 3>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Smallest and largest corner; while nothing was added, +inf and -inf.
struct Bounds {
    // The inverted start lets the first finite point set both corners without a special case.
    std::array<float, 3> low{k_infinity, k_infinity, k_infinity};
    std::array<float, 3> high{-k_infinity, -k_infinity, -k_infinity};
    // NaN never moves a bound (both comparisons are false).
    void add(const std::array<float, 3>& p) {
        for (int k = 0; k < 3; ++k) {
            low[k] = p[k] < low[k] ? p[k] : low[k];
            high[k] = p[k] > high[k] ? p[k] : high[k];
        }
    }
    // Looking at x is enough when only finite points are added, since each of them sets all three
    // axes.
    bool empty() const { return !(low[0] <= high[0]); }
};

// A vertex without a normal gets the up vector, while one whose normal is too short or not finite
// gets +Z. Otherwise the normal is divided by its length: (0, 3, 4) has square 25 and becomes (0,
// 0.6, 0.8).
std::array<float, 3> unit_normal(const quarn::GlbMesh& mesh, std::size_t v) {
    const std::array<float, 3> n = v < mesh.normals.size() ? mesh.normals[v] : k_up;
    const float square = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // An infinite square would make every component NaN.
    if (!(square > k_tiny_square) || !std::isfinite(square)) {
        return k_fallback_normal;
    }
    const float length = std::sqrt(square);
    return {n[0] / length, n[1] / length, n[2] / length};
}

// Each component is replaced on its own, so (NaN, 0.5) becomes (0, 0.5).
std::array<float, 2> finite_uv(const quarn::GlbMesh& mesh, std::size_t v) {
    if (v >= mesh.uvs.size()) {
        return {0.0f, 0.0f};
    }
    const std::array<float, 2> uv = mesh.uvs[v];
    return {std::isfinite(uv[0]) ? uv[0] : 0.0f, std::isfinite(uv[1]) ? uv[1] : 0.0f};
}

std::array<std::uint8_t, 3> rgb(const quarn::GlbMesh& mesh, std::size_t v) {
    if (v >= mesh.colors.size()) {
        return k_white;
    }
    const std::uint32_t c = mesh.colors[v];
    // The lowest byte comes first and the top byte is dropped: 0xFF3366CC gives 0xCC, 0x66, 0x33.
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16)};
}

// The part of source triangle `t`: its material, or for a triangle without one 0xFFFF when there
// are no materials and 0 otherwise.
std::uint16_t part_of(const quarn::GlbMesh& mesh, std::uint64_t t, bool has_materials) {
    if (t < mesh.triangle_materials.size()) {
        return mesh.triangle_materials[t];
    }
    return has_materials ? 0 : k_no_part;
}

// Centred on the vertical axis, standing on 0, scaled; a vertex with a non-finite coordinate
// goes to the origin.
void place_positions(const quarn::GlbMesh& mesh, const Bounds& source, OverlaySlot& slot) {
    const float height = source.high[1] - source.low[1];
    const float s = overlay_mesh_scale(height > 0.0f ? height : 0.0f);
    // Halves first: the sum of two large coordinates could overflow.
    const float cx = source.low[0] * 0.5f + source.high[0] * 0.5f;
    // With a scale of 1, x from 2 to 4 has its centre at 3 and ends up at -1..1, and a lowest y of
    // 5 moves to 0.
    const float cz = source.low[2] * 0.5f + source.high[2] * 0.5f;
    Bounds placed;
    slot.positions.reserve(mesh.positions.size());
    for (const std::array<float, 3>& p : mesh.positions) {
        std::array<float, 3> q{0.0f, 0.0f, 0.0f};
        // Bad vertices are moved rather than removed, so the triangle indices stay valid without
        // renumbering. The origin is the centre of the placed mesh's base, so they do not stretch
        // the bounds.
        if (finite3(p)) {
            q = {(p[0] - cx) * s, (p[1] - source.low[1]) * s, (p[2] - cz) * s};
        }
        placed.add(q);
        slot.positions.push_back(q);
    }
    slot.bounds_min = placed.low;
    slot.bounds_max = placed.high;
}

// Entry i names the mesh vertex behind slot vertex i, so the list must be as long as the slot's
// positions and in the same order. The lists are appended to, hence one call per slot.
void copy_attributes(const quarn::GlbMesh& mesh, std::span<const std::uint32_t> source_vertices,
                     OverlaySlot& slot) {
    slot.normals.reserve(source_vertices.size());
    slot.uvs.reserve(source_vertices.size());
    slot.colors.reserve(source_vertices.size());
    for (const std::uint32_t v : source_vertices) {
        slot.normals.push_back(unit_normal(mesh, v));
        slot.uvs.push_back(finite_uv(mesh, v));
        slot.colors.push_back(rgb(mesh, v));
    }
}

// The kept triangles of the whole mesh, with their source triangle's part.
void keep_triangles(const quarn::GlbMesh& mesh, OverlaySlot& slot) {
    const std::uint64_t vertex_count = mesh.positions.size();
    // The division drops an incomplete last triangle: 8 indices give 2 triangles.
    const std::uint64_t triangles = mesh.indices.size() / 3;
    const bool has_materials = !mesh.materials.empty();
    for (std::uint64_t t = 0; t < triangles; ++t) {
        const std::uint32_t a = mesh.indices[3 * t];
        const std::uint32_t b = mesh.indices[3 * t + 1];
        const std::uint32_t c = mesh.indices[3 * t + 2];
        // A repeated corner makes a triangle without area, and an index past the vertices would be
        // read out of range by later steps.
        if (a == b || b == c || a == c || a >= vertex_count || b >= vertex_count ||
            c >= vertex_count) {
            continue;
        }
        slot.indices.insert(slot.indices.end(), {a, b, c});
        // The part is looked up by the source number t, not by the position among kept triangles:
        // if triangle 1 is dropped, triangle 2 moves into its place but keeps its own material.
        slot.part_ids.push_back(part_of(mesh, t, has_materials));
    }
}

// The identity list, which lets the whole mesh use the same attribute copy as a segment.
std::vector<std::uint32_t> every_vertex(std::size_t count) {
    std::vector<std::uint32_t> all(count);
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = static_cast<std::uint32_t>(i);
    }
    return all;
}

quarn::FrameworkError segment_error() {
    return quarn::FrameworkError::invalid_argument("a rig segment could not be built");
}

// Checks what is used as an index without further tests: one source vertex per local position,
// each within the mesh, and local indices within the piece. The source triangles are not checked
// here, because a missing or too large number falls back to the default part.
bool piece_consistent(const quarn::GlbMesh& mesh, const quarn::RigSegmentMesh& piece) {
    const std::size_t vertices = piece.local_positions.size();
    if (vertices == 0 || piece.source_vertices.size() != vertices ||
        piece.local_indices.size() <= 2) {
        return false;
    }
    for (const std::uint32_t v : piece.source_vertices) {
        if (v >= mesh.positions.size()) {
            return false;
        }
    }
    for (const std::uint32_t i : piece.local_indices) {
        if (i >= vertices) {
            return false;
        }
    }
    return true;
}

} // namespace

float overlay_mesh_scale(float height) {
    // Near-flat meshes are left out because dividing by a tiny height would blow them up. A NaN
    // height fails the comparisons and keeps the scale 1.
    if (height > k_flat_height && (height > k_max_kept_height || height < k_min_kept_height)) {
        return k_normalised_height / height;
    }
    return 1.0f;
}

std::expected<OverlaySlot, quarn::GlbError> normalise_overlay_mesh(const quarn::GlbMesh& mesh) {
    if (mesh.positions.empty() || mesh.indices.size() < 3) {
        return std::unexpected(quarn::GlbError::NoTriangles);
    }
    Bounds source;
    for (const std::array<float, 3>& p : mesh.positions) {
        // A vertex with one bad coordinate is skipped whole; its other two would otherwise shift
        // the centre, although the vertex itself goes to the origin.
        if (finite3(p)) {
            source.add(p);
        }
    }
    if (source.empty()) {
        return std::unexpected(quarn::GlbError::NoTriangles);
    }
    OverlaySlot slot;
    // Done before the placement, so a mesh without a usable triangle fails before any vertex is
    // processed. Dropping triangles leaves the vertices alone, so unused ones remain.
    keep_triangles(mesh, slot);
    if (slot.indices.empty()) {
        return std::unexpected(quarn::GlbError::NoTriangles);
    }
    place_positions(mesh, source, slot);
    copy_attributes(mesh, every_vertex(mesh.positions.size()), slot);
    return slot;
}

std::expected<BuiltOverlaySlot, quarn::GlbError> build_overlay_slot(const quarn::GlbMesh& mesh,
                                                                    TextureDecoder decoder) {
    std::expected<OverlaySlot, quarn::GlbError> geometry = normalise_overlay_mesh(mesh);
    if (!geometry) {
        return std::unexpected(geometry.error());
    }
    BuiltOverlaySlot built;
    built.slot = std::move(*geometry);
    OverlayMaterials materials = decode_overlay_materials(mesh.materials, decoder);
    built.slot.materials = std::move(materials.materials);
    built.slot.textures = std::move(materials.textures);
    built.decode_attempts = materials.decode_attempts;
    // Needs the textures in place: without them the reduction ignores texture seams and would
    // merge vertices across them.
    built.reduction_passes = decimate_overlay_mesh(built.slot);
    return built;
}

// A parse error is passed on unchanged, so callers see one error type for reading and for
// building.
std::expected<BuiltOverlaySlot, quarn::GlbError>
load_overlay_slot(std::span<const std::uint8_t> file, TextureDecoder decoder) {
    const std::expected<quarn::GlbMesh, quarn::GlbError> mesh = quarn::parse_glb(file);
    if (!mesh) {
        return std::unexpected(mesh.error());
    }
    return build_overlay_slot(*mesh, decoder);
}

// The piece is neither centred nor scaled, so its vertices stay in the segment's local space. Of
// the slot for the whole mesh only materials and textures are used, so it does not matter whether
// that slot's geometry was already reduced.
quarn::Result<OverlaySlot> build_segment_slot(const quarn::GlbMesh& mesh,
                                              const quarn::RigSegmentMesh& piece,
                                              const OverlaySlot& whole) {
    if (!piece_consistent(mesh, piece)) {
        return std::unexpected(segment_error());
    }
    OverlaySlot slot;
    slot.positions = piece.local_positions;
    Bounds bounds;
    for (const std::array<float, 3>& p : slot.positions) {
        bounds.add(p);
    }
    for (int k = 0; k < 3; ++k) {
        // An axis without any number keeps a zero bound.
        slot.bounds_min[k] = bounds.low[k] <= bounds.high[k] ? bounds.low[k] : 0.0f;
        // An axis with nothing but NaN still has its inverted start, low +inf and high -inf, which
        // fails the comparison and gives 0.
        slot.bounds_max[k] = bounds.low[k] <= bounds.high[k] ? bounds.high[k] : 0.0f;
    }
    copy_attributes(mesh, piece.source_vertices, slot);
    const std::size_t triangles = piece.local_indices.size() / 3;
    // Cuts a remainder that the consistency check lets through: 7 indices become 6, matching the
    // parts added per whole triangle.
    slot.indices.assign(piece.local_indices.begin(),
                        piece.local_indices.begin() + static_cast<std::ptrdiff_t>(3 * triangles));
    const bool has_materials = !whole.materials.empty();
    slot.part_ids.reserve(triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        // Two lookups lead to the part: local triangle t gives a source triangle, and that gives
        // its material. Past the end of the list the same default applies as for a triangle
        // without a material.
        slot.part_ids.push_back(t < piece.source_triangles.size()
                                    ? part_of(mesh, piece.source_triangles[t], has_materials)
                                    : (has_materials ? std::uint16_t{0} : k_no_part));
    }
    slot.materials = whole.materials;
    slot.textures = whole.textures;
    // Each segment is measured against the index limit on its own, so small pieces of a large mesh
    // can keep their full detail.
    decimate_overlay_mesh(slot);
    return slot;
}

} // namespace sembla
