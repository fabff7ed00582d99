// glTF primitives into the single vertex and triangle streams of a GlbMesh, in one common space,
// with strips and fans made plain triangles, mirrored winding reversed, and normals and tangents
// generated where the file lacks them.
//
// Safe on untrusted input: every accessor is resolved and checked before it is read, every index
// is checked against its primitive, and the running vertex and index totals are checked in 64
// bits against output_limits() before anything is allocated for them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "quarn/gltf/json.hpp"
#include "quarn/gltf/scene.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Far above any character mesh (a detailed one has a few hundred thousand vertices); bounds the
// output at about 300 MiB of vertex streams whatever instancing the file asks for.
inline constexpr std::uint64_t k_max_vertices = 1u << 22;
// 8M triangles, for the same reason.
inline constexpr std::uint64_t k_max_indices = 3u * (1u << 23);
// Below the caps above, the output also stays in proportion to the BIN chunk: one vertex and
// three indices per BIN byte (a position takes at least 3 bytes, so even the most compact file
// may instance its geometry three times, a float one twelve times), and never less than these
// floors, so small files are never refused for it.
inline constexpr std::uint64_t k_min_vertex_limit = 1u << 16;
inline constexpr std::uint64_t k_min_index_limit = 3u << 16;

// Primitives are visited once per instance, skipped ones included; far beyond any real file,
// and it keeps a mesh of a million empty primitives, instanced, from taking hours.
inline constexpr std::uint64_t k_max_primitive_visits = 1u << 20;

struct OutputLimits {
    std::uint64_t vertices = 0;
    std::uint64_t indices = 0;
};

// The vertex and index totals allowed for a file whose BIN chunk has `bin_size` bytes.
OutputLimits output_limits(std::uint64_t bin_size);

using Mat3 = std::array<float, 9>; // column-major

struct PrimitiveInputs {
    const JsonValue& doc;
    std::optional<std::span<const std::uint8_t>> bin;
    const std::vector<MeshInstance>& instances;
    const std::vector<SkinBinding>& bindings;
    const std::vector<std::int32_t>& rigid_joints; // per node, -1 for none
};

// Appends every triangle primitive of every instance, then the normals and tangents that the
// file lacks: when any primitive read has no NORMAL (TANGENT), those of the whole mesh are
// generated. Code 5 or 6 on an accessor problem or when the totals pass their bounds.
std::expected<void, GlbError> append_primitives(const PrimitiveInputs& in, GlbMesh& mesh);

// The matrix that carries one vertex into the common space.
Mat4 vertex_matrix(const Mat4& world, const SkinBinding* binding,
                   const std::array<std::uint16_t, 4>& joints, const std::array<float, 4>& weights);

// A positive multiple of the inverse transpose of the upper 3x3 block (cofactors, sign-fixed),
// so normals keep their side under mirroring and non-uniform scale once normalised.
Mat3 normal_matrix(const Mat4& m);

std::array<float, 3> normalize_or(std::array<float, 3> v, std::array<float, 3> fallback);

// A run of the mesh's vertices and the run of triangles that use them (and no other vertex),
// as one primitive appends them.
struct VertexRun {
    std::size_t first_vertex = 0;
    std::size_t vertex_count = 0;
    std::size_t first_triangle = 0;
    std::size_t triangle_count = 0;
};

// Area-weighted normals of the run's vertices from its triangles; unused vertices get (0, 0, 1).
// The run's normals must be zero on entry: they are the sums.
void generate_normals(GlbMesh& mesh, const VertexRun& run);
// Tangents of the run's vertices from the uv gradients of its triangles, orthogonal to the
// normals, handedness in w. The run's tangents must be zero on entry: they are the sums.
// `scratch` is working memory, kept by the caller between runs.
void generate_tangents(GlbMesh& mesh, const VertexRun& run,
                       std::vector<std::array<float, 3>>& scratch);

} // namespace quarn
