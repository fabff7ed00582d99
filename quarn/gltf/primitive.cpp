/*
 * Appends the triangle primitives of each mesh instance to the parallel streams of one GlbMesh,
 * fully or not at all usable: on an error the mesh is left partly filled. append_primitives first
 * has plan_streams walk the JSON, to size the streams and settle whether normals and tangents are
 * generated. Then a fresh PrimitiveReader per primitive checks its accessors, writes vertices in
 * blocks, writes triangles, and last runs the generators over just that run. Vertices go before
 * triangles because they settle the winding, and normals before tangents because tangents are made
 * perpendicular to them. The readers share one VertexBlock and one scratch vector.
 */
#include "quarn/gltf/primitive.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "quarn/gltf/accessor.hpp"

namespace quarn {
namespace {

using Vec3 = std::array<float, 3>;

// glTF mode numbers. Primitives of the other modes, such as points and lines, are skipped without
// an error.
constexpr std::uint64_t k_mode_triangles = 4;
constexpr std::uint64_t k_mode_strip = 5;
constexpr std::uint64_t k_mode_fan = 6;

Vec3 sub(Vec3 a, Vec3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(Vec3 a, Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 scale(Vec3 a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
Vec3 add(Vec3 a, Vec3 b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Determinant of the upper-left 3x3, so translation plays no part. A negative value means the
// matrix mirrors: a scale of (-1, 1, 1) gives cross(c1, c2) = (1, 0, 0) and a result of -1.
float det3(const Mat4& m) {
    const Vec3 c0{m[0], m[1], m[2]}, c1{m[4], m[5], m[6]}, c2{m[8], m[9], m[10]};
    return dot(c0, cross(c1, c2));
}

// Four floats in one SSE register, for the per-vertex and per-triangle arithmetic. Each lane is
// computed by the same operations in the same order as the scalar expression it stands for, and
// these targets have no fused multiply-add, so every lane rounds exactly like the scalar form.
using F4 = float __attribute__((vector_size(16)));

// The copy goes through memcpy because the floats need not be aligned to 16 bytes. Four floats
// must be readable at p.
F4 load4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Touches three floats only, as the last Vec3 of an array has no fourth float behind it. Lane 3 is
// set to zero, which generate_tangents relies on.
F4 load3(const float* p) {
    return F4{p[0], p[1], p[2], 0.0f};
}
F4 splat(float x) {
    return F4{x, x, x, x};
}
// a x b in lanes 0..2.
F4 cross4(F4 a, F4 b) {
    // Each shuffle lists the source lane for each result lane, so the last line is the usual cross
    // product done for three lanes at once. For a = (1, 0, 0) and b = (0, 1, 0), a_yzx and b_zxy
    // are both (0, 0, 1) while the second product is zero, which gives (0, 0, 1).
    const F4 a_yzx = __builtin_shufflevector(a, a, 1, 2, 0, 3);
    const F4 a_zxy = __builtin_shufflevector(a, a, 2, 0, 1, 3);
    const F4 b_yzx = __builtin_shufflevector(b, b, 1, 2, 0, 3);
    const F4 b_zxy = __builtin_shufflevector(b, b, 2, 0, 1, 3);
    return a_yzx * b_zxy - a_zxy * b_yzx;
}
float dot3(F4 a, F4 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 xyz(F4 v) {
    return {v[0], v[1], v[2]};
}

// The four columns of a 4x4 matrix.
struct Columns {
    F4 c[4];
};

// Mat4 is stored column by column, so elements 12 to 14 hold the translation and land in c[3].
Columns columns_of(const Mat4& m) {
    return {{load4(&m[0]), load4(&m[4]), load4(&m[8]), load4(&m[12])}};
}

// vertex_matrix as columns; run once per vertex.
[[gnu::always_inline]] inline Columns vertex_columns(const Mat4& world, const SkinBinding* binding,
                                                     const std::array<std::uint16_t, 4>& joints,
                                                     const std::array<float, 4>& weights) {
    // Without a skin the instance's world matrix places the vertex.
    if (binding == nullptr) {
        return columns_of(world);
    }
    // A skin that is not baked leaves vertices where the file has them. write_vertices handles
    // this case with its fixed matrix and calls here only for baked skins.
    if (!binding->bake) {
        return columns_of(k_identity);
    }
    const float sum = weights[0] + weights[1] + weights[2] + weights[3];
    // The comparison is negated so that a NaN sum also ends here. A vertex with no usable weight
    // follows first_matrix instead of collapsing to the origin under an all-zero blend.
    if (!(sum > 1e-6f)) {
        return columns_of(binding->first_matrix);
    }
    Columns m{};
    for (int k = 0; k < 4; ++k) {
        // Negated again, so a NaN weight is skipped along with zero and negative ones.
        if (!(weights[k] > 0.0f)) {
            continue;
        }
        // A joint number past the skin's matrices falls back to first_matrix instead of reading
        // out of bounds. The weights are used as given, not rescaled, so they should already sum
        // to 1; write_vertices cleans them first.
        const Mat4& s = joints[k] < binding->skin_matrices.size()
                            ? binding->skin_matrices[joints[k]]
                            : binding->first_matrix;
        const F4 w = splat(weights[k]);
        for (int c = 0; c < 4; ++c) {
            m.c[c] += w * load4(&s[4 * c]);
        }
    }
    // Lane 3 is the bottom row. Weights that sum to slightly less or more than 1 would leave its
    // last entry off 1, so the row is set to exactly (0, 0, 0, 1) to keep the matrix affine.
    m.c[0][3] = 0, m.c[1][3] = 0, m.c[2][3] = 0, m.c[3][3] = 1;
    return m;
}

// The matrix times (p, 1), in lanes 0..2.
F4 transform_point(const Columns& m, const float* p) {
    return m.c[0] * p[0] + m.c[1] * p[1] + m.c[2] * p[2] + m.c[3];
}

// normal_matrix as three columns.
struct NormalColumns {
    F4 c[3];
};

// The cross products of the columns form the cofactor matrix, which is the inverse transpose times
// the determinant. No division is needed, so a flattening matrix causes no trouble, but the
// columns have arbitrary length and results must be normalized. A negative determinant would turn
// the directions round, hence the flip: a scale of (-1, 1, 1) gives diag(1, -1, -1) before it and
// diag(-1, 1, 1) after.
[[gnu::always_inline]] inline NormalColumns normal_columns(const Columns& m) {
    NormalColumns r{{cross4(m.c[1], m.c[2]), cross4(m.c[2], m.c[0]), cross4(m.c[0], m.c[1])}};
    if (dot3(m.c[0], r.c[0]) < 0.0f) {
        for (F4& c : r.c) {
            c = c * splat(-1.0f);
        }
    }
    return r;
}

// normalize_or of the normal columns times `d`.
[[gnu::always_inline]] inline Vec3 unit_direction(const NormalColumns& m, const float* d,
                                                  Vec3 fallback) {
    const F4 v = m.c[0] * d[0] + m.c[1] * d[1] + m.c[2] * d[2];
    const float len2 = dot3(v, v);
    // The limit applies to the squared length, so vectors up to about 1e-6 long count as having no
    // direction. NaN fails the negated comparison, and a length that overflowed to infinity is
    // caught by isfinite; both would otherwise spread NaN or zero vectors into the mesh.
    if (!(len2 > 1e-12f) || !std::isfinite(len2)) {
        return fallback;
    }
    return xyz(v * splat(1.0f / std::sqrt(len2)));
}

// Scalar counterpart of normal_columns, with the result packed column by column. A change to the
// arithmetic of one belongs in the other too, or normal_matrix will no longer agree with what the
// import writes.
[[gnu::always_inline]] inline Mat3 normal_matrix_of(const Mat4& m) {
    const Vec3 c0{m[0], m[1], m[2]}, c1{m[4], m[5], m[6]}, c2{m[8], m[9], m[10]};
    Vec3 r0 = cross(c1, c2), r1 = cross(c2, c0), r2 = cross(c0, c1);
    if (dot(c0, r0) < 0.0f) {
        r0 = scale(r0, -1), r1 = scale(r1, -1), r2 = scale(r2, -1);
    }
    return {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]};
}

// Uses the same thresholds as unit_direction, so both take the fallback for the same vectors.
[[gnu::always_inline]] inline Vec3 normalize_or_of(Vec3 v, Vec3 fallback) {
    const float len2 = dot(v, v);
    if (!(len2 > 1e-12f) || !std::isfinite(len2)) {
        return fallback;
    }
    return scale(v, 1.0f / std::sqrt(len2));
}

std::optional<std::uint64_t> attribute(const JsonValue* attributes, std::string_view name) {
    return json_index(json_get(attributes, name));
}

// Resolves an attribute accessor that must have `components` (or `alt`) components and at least
// `n` elements.
std::expected<AccessorView, GlbError> attribute_view(const PrimitiveInputs& in, std::uint64_t index,
                                                     std::uint64_t n, std::uint32_t components,
                                                     std::uint32_t alt = 0) {
    auto view = resolve_accessor(in.doc, in.bin, index);
    if (!view) {
        return view;
    }
    // An accessor may hold more than n elements; the surplus is ignored. Fewer would leave some
    // vertices without a value, so that fails.
    if ((view->components != components && view->components != alt) || view->count < n) {
        return std::unexpected(GlbError::BadAccessor);
    }
    return view;
}

bool is_triangle_mode(std::uint64_t mode) {
    return mode == k_mode_triangles || mode == k_mode_strip || mode == k_mode_fan;
}

// A primitive that gives no mode is a plain triangle list.
std::uint64_t mode_of(const JsonValue& primitive) {
    return json_index(json_get(primitive, "mode")).value_or(k_mode_triangles);
}

// The attributes of a primitive that is read, or none for one that is skipped (not a triangle
// mode, or no attributes object with a usable POSITION).
const JsonValue* read_attributes(const JsonValue& primitive) {
    if (!is_triangle_mode(mode_of(primitive))) {
        return nullptr;
    }
    const JsonValue* attributes = json_get(primitive, "attributes");
    if (attributes == nullptr || !attributes->is_object() || !attribute(attributes, "POSITION")) {
        return nullptr;
    }
    return attributes;
}

// Triangles formed by c entries. A list of 7 gives 2 with one entry left over, while a strip or
// fan of 5 gives 3. The test for 3 keeps c - 2 from wrapping round for unsigned counts of 0 and 1.
std::uint64_t triangles_of(std::uint64_t mode, std::uint64_t c) {
    return mode == k_mode_triangles ? c / 3 : c >= 3 ? c - 2 : 0;
}

// What the import will append, known from the document before any primitive is read: whether
// normals and tangents are generated for the whole mesh (any primitive read without them), so
// that nothing is computed for streams that are replaced, and the totals, so that the streams
// are allocated once at their size. A plan whose walk passes a bound belongs to an import that
// fails while reading (the same bounds are checked there on the same counts).
struct StreamPlan {
    bool generate_normals = false;
    bool generate_tangents = false;
};

// Works from the counts in the JSON alone and resolves no accessor, so a wrong count is only found
// later by the reader. If a bound is passed it returns before the reserve calls, so an excessive
// count allocates nothing here. The instances must name meshes that exist, as the mesh array is
// used without a check.
StreamPlan plan_streams(const PrimitiveInputs& in, GlbMesh& mesh) {
    StreamPlan plan;
    const JsonValue* meshes = json_get(in.doc, "meshes");
    const JsonValue* accessors = json_get(in.doc, "accessors");
    const OutputLimits limits = output_limits(in.bin ? in.bin->size() : 0);
    // A missing accessor or count contributes 0 here; whether that is an error is left to the
    // reader.
    auto count_of = [&](std::optional<std::uint64_t> accessor) -> std::uint64_t {
        const JsonValue* a = accessor && accessors != nullptr ? accessors->at(*accessor) : nullptr;
        return json_index(json_get(a, "count")).value_or(0);
    };
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t visits = 0;
    for (const MeshInstance& instance : in.instances) {
        const JsonValue* primitives = json_get(meshes->at(instance.mesh), "primitives");
        if (primitives == nullptr || !primitives->is_array()) {
            continue;
        }
        visits += primitives->size();
        if (visits > k_max_primitive_visits) {
            return plan;
        }
        for (std::size_t p = 0; p < primitives->size(); ++p) {
            const JsonValue& primitive = primitives->element(p);
            const JsonValue* attributes = read_attributes(primitive);
            if (attributes == nullptr) {
                continue;
            }
            // One primitive lacking the attribute settles it for the whole mesh, including
            // primitives walked earlier that do have it. That is why this walk has to finish
            // before the first vertex is written.
            plan.generate_normals |= !attribute(attributes, "NORMAL");
            plan.generate_tangents |= !attribute(attributes, "TANGENT");
            const std::uint64_t n = count_of(attribute(attributes, "POSITION"));
            const auto indices = json_index(json_get(primitive, "indices"));
            vertices += n;
            // Without an index accessor the vertices themselves are the entries, so their count
            // decides the number of triangles.
            triangles += triangles_of(mode_of(primitive), indices ? count_of(indices) : n);
            if (vertices > limits.vertices || triangles > limits.indices / 3) {
                return plan;
            }
        }
    }
    const std::size_t n = static_cast<std::size_t>(vertices);
    mesh.positions.reserve(n);
    mesh.normals.reserve(n);
    mesh.tangents.reserve(n);
    mesh.uvs.reserve(n);
    mesh.colors.reserve(n);
    mesh.joints.reserve(n);
    mesh.weights.reserve(n);
    mesh.indices.reserve(static_cast<std::size_t>(triangles * 3));
    mesh.triangle_materials.reserve(static_cast<std::size_t>(triangles));
    return plan;
}

// The streams of one primitive, resolved and checked so that every component of every element
// below the vertex count reads with the unchecked decoders.
struct PrimitiveStreams {
    AccessorView position;
    std::optional<AccessorView> joints;
    std::optional<AccessorView> weights;
    std::optional<AccessorView> normal;
    std::optional<AccessorView> tangent;
    std::optional<AccessorView> uv;
    std::optional<AccessorView> color;
    std::optional<AccessorView> indices; // none: the list 0 .. n - 1
    std::uint64_t index_count = 0;
};

// Vertices are decoded and finished this many at a time, in a block that stays in the cache.
constexpr std::size_t k_vertex_block = 256;

// Working space for one block, 76 bytes per vertex and 19456 bytes in all, allocated once in
// append_primitives. Nothing carries over between blocks, because write_vertices fills the first
// `count` entries of each array again before appending them.
struct VertexBlock {
    std::array<float, 3> position[k_vertex_block];
    std::array<float, 3> normal[k_vertex_block];
    std::array<float, 4> tangent[k_vertex_block];
    std::array<float, 2> uv[k_vertex_block];
    std::uint32_t color[k_vertex_block];
    std::array<std::uint16_t, 4> joints[k_vertex_block];
    std::array<float, 4> weights[k_vertex_block];
};

// Reads one primitive into the mesh; nothing when it is skipped.
class PrimitiveReader {
public:
    // Apart from the limits, which are computed here, the reader keeps references and a pointer,
    // so what is passed in must outlive it. It is built anew for each primitive, which resets the
    // counts and the mirrored flag.
    PrimitiveReader(const PrimitiveInputs& in, GlbMesh& mesh, const MeshInstance& instance,
                    const SkinBinding* binding, const StreamPlan& plan,
                    std::vector<std::array<float, 3>>& scratch, VertexBlock& block)
        : in_(in), limits_(output_limits(in.bin ? in.bin->size() : 0)), mesh_(mesh),
          instance_(instance), binding_(binding), plan_(plan), scratch_(scratch), block_(block) {}

    std::expected<void, GlbError> read(const JsonValue& primitive) {
        const JsonValue* attributes = read_attributes(primitive);
        if (attributes == nullptr) {
            return {};
        }
        PrimitiveStreams s;
        {
            auto position = resolve_accessor(in_.doc, in_.bin, *attribute(attributes, "POSITION"));
            if (!position) {
                return std::unexpected(position.error());
            }
            s.position = *position;
        }
        if (s.position.components != 3 || s.position.count < 1) {
            return std::unexpected(GlbError::BadAccessor);
        }
        n_ = s.position.count;
        // The new vertices start at the mesh's present end, and base_ is what turns the
        // primitive's own indices into mesh indices.
        base_ = mesh_.positions.size();
        // Comparing with the room left avoids a sum that could overflow. The subtraction itself
        // cannot wrap as long as the mesh is within the limit, which this same check maintains
        // from one primitive to the next.
        if (n_ > limits_.vertices - base_) {
            return std::unexpected(GlbError::BadAccessor);
        }
        const std::uint64_t mode = mode_of(primitive);
        // Needs n_, which the attribute counts are checked against, and sets triangles_, which the
        // run below and the triangle writers use.
        if (auto r = resolve_streams(attributes, primitive, mode, s); !r) {
            return r;
        }
        // Taken before anything is appended, while the current sizes still mark where this
        // primitive's vertices and triangles will begin.
        const VertexRun run{static_cast<std::size_t>(base_), static_cast<std::size_t>(n_),
                            mesh_.indices.size() / 3, static_cast<std::size_t>(triangles_)};
        // Has to run before write_triangles, because it sets mirrored_, which decides the order of
        // each triangle's corners.
        write_vertices(s);
        if (!write_triangles(primitive, mode, s)) {
            return std::unexpected(GlbError::BadAccessor);
        }
        // A primitive's triangles name only its own vertices, so each run is generated alone.
        if (plan_.generate_normals) {
            generate_normals(mesh_, run);
        }
        // Comes after the normals, since each tangent is made perpendicular to its vertex's
        // finished normal.
        if (plan_.generate_tangents) {
            generate_tangents(mesh_, run, scratch_);
        }
        return {};
    }

private:
    // Every stream of the primitive and its index list, checked before anything is written: the
    // element counts, the component counts, and the component types the readers decode (a read
    // of any other type fails the import, and every element below the vertex count is read).
    std::expected<void, GlbError> resolve_streams(const JsonValue* attributes,
                                                  const JsonValue& primitive, std::uint64_t mode,
                                                  PrimitiveStreams& s) {
        const auto fail = std::unexpected(GlbError::BadAccessor);
        struct Wanted {
            const char* name;
            std::optional<AccessorView>* out;
            std::uint32_t components;
            std::uint32_t alt;
        };
        // Each row gives an attribute, where its view goes, and the component counts it may have.
        // Only colors have a second choice, RGB or RGBA. An absent attribute leaves its view
        // empty, and write_vertices then supplies a default.
        const Wanted wanted[] = {
            {"JOINTS_0", &s.joints, 4, 0}, {"WEIGHTS_0", &s.weights, 4, 0},
            {"NORMAL", &s.normal, 3, 0},   {"TANGENT", &s.tangent, 4, 0},
            {"TEXCOORD_0", &s.uv, 2, 0},   {"COLOR_0", &s.color, 3, 4},
        };
        for (const Wanted& w : wanted) {
            if (const auto index = attribute(attributes, w.name)) {
                auto view = attribute_view(in_, *index, n_, w.components, w.alt);
                if (!view) {
                    return std::unexpected(view.error());
                }
                *w.out = *view;
            }
        }
        if ((s.joints && !is_uint_type(s.joints->component_type)) ||
            (s.color && !is_color_type(s.color->component_type))) {
            return fail;
        }
        // Without an index accessor each vertex is one entry, in order.
        s.index_count = n_;
        if (const auto index = json_index(json_get(primitive, "indices"))) {
            auto view = resolve_accessor(in_.doc, in_.bin, *index);
            if (!view) {
                return std::unexpected(view.error());
            }
            if (view->components != 1) {
                return fail;
            }
            // Every entry is read (used or not), so a list of another type fails unless empty.
            if (view->count > 0 && !is_uint_type(view->component_type)) {
                return fail;
            }
            s.indices = *view;
            s.index_count = view->count;
        }
        triangles_ = triangles_of(mode, s.index_count);
        // Dividing the room left avoids multiplying a triangle count taken from the file. With
        // room for 7 more indices, 7 / 3 = 2 triangles still fit.
        if (triangles_ > (limits_.indices - mesh_.indices.size()) / 3) {
            return fail;
        }
        return {};
    }

    // The vertices in blocks: each stream of a block is decoded in one tight loop, every vertex's
    // matrix is made once, and the finished block is appended to each stream in one copy (growing
    // a whole stream first would write it to memory twice: zeros, then the values).
    void write_vertices(const PrimitiveStreams& s) {
        const bool skinned = binding_ != nullptr;
        const bool baked = skinned && binding_->bake;
        // One flag covers the whole primitive. A baked skin is judged by first_matrix, even though
        // blended matrices may differ from vertex to vertex, and an unbaked skin moves nothing and
        // so mirrors nothing.
        if (!skinned) {
            mirrored_ = det3(instance_.world) < 0.0f;
        } else {
            mirrored_ = baked && det3(binding_->first_matrix) < 0.0f;
        }
        // The vertex matrix of every vertex when the skin is not baked, and its normal matrix.
        const Columns fixed = columns_of(skinned ? k_identity : instance_.world);
        const NormalColumns fixed_normal = normal_columns(fixed);
        // A stream the file supplies is not even decoded when the plan generates it for the whole
        // mesh.
        const bool read_normals = !plan_.generate_normals && s.normal;
        const bool read_tangents = !plan_.generate_tangents && s.tangent;
        // Streams that are generated afterwards start as the zero sums they are built from.
        const Vec3 normal_default = plan_.generate_normals ? Vec3{0, 0, 0} : Vec3{0, 0, 1};
        // The second value, like the (0, 0, 1) normal above, is needed only if the plan stopped
        // early at a bound. A complete plan would have seen that the stream is missing and turned
        // generation on.
        const std::array<float, 4> tangent_default = plan_.generate_tangents
                                                         ? std::array<float, 4>{0, 0, 0, 0}
                                                         : std::array<float, 4>{1, 0, 0, 1};
        const JointRule rule = joint_rule();
        VertexBlock& b = block_;

        for (std::size_t first = 0; first < n_; first += k_vertex_block) {
            const std::size_t count = std::min<std::size_t>(k_vertex_block, n_ - first);
            // Decoded values land in the block and are transformed there in place further down.
            decode_floats(s.position, first, count, b.position[0].data());
            if (s.joints) {
                decode_joints(*s.joints, first, count, b.joints);
            } else {
                std::fill_n(b.joints, count, std::array<std::uint16_t, 4>{0, 0, 0, 0});
            }
            if (s.weights) {
                decode_floats(*s.weights, first, count, b.weights[0].data());
                for (std::size_t i = 0; i < count; ++i) {
                    // Must happen before the matrices are blended, because vertex_columns does not
                    // rescale the weights.
                    b.weights[i] = cleaned_weights(b.weights[i]);
                }
            } else {
                std::fill_n(b.weights, count, std::array<float, 4>{0, 0, 0, 0});
            }
            if (read_normals) {
                decode_floats(*s.normal, first, count, b.normal[0].data());
            }
            if (read_tangents) {
                decode_floats(*s.tangent, first, count, b.tangent[0].data());
            }
            if (s.uv) {
                decode_floats(*s.uv, first, count, b.uv[0].data());
            } else {
                std::fill_n(b.uv, count, std::array<float, 2>{0, 0});
            }
            for (std::size_t i = 0; i < count; ++i) {
                // A vertex without a color is opaque white.
                b.color[i] = s.color ? load_color(*s.color, first + i) : 0xFFFFFFFFu;
            }

            for (std::size_t i = 0; i < count; ++i) {
                Columns blended;
                if (baked) {
                    blended = vertex_columns(instance_.world, binding_, b.joints[i], b.weights[i]);
                }
                // The matrix is per vertex only for baked skins. Otherwise all vertices share
                // `fixed` and its normal matrix, worked out once above.
                const Columns& m = baked ? blended : fixed;
                b.position[i] = xyz(transform_point(m, b.position[i].data()));
                if (read_normals || read_tangents) {
                    NormalColumns own;
                    if (baked) {
                        own = normal_columns(m);
                    }
                    const NormalColumns& nm = baked ? own : fixed_normal;
                    if (read_normals) {
                        b.normal[i] = unit_direction(nm, b.normal[i].data(), {0, 1, 0});
                    }
                    if (read_tangents) {
                        const std::array<float, 4>& t = b.tangent[i];
                        const Vec3 d = unit_direction(nm, t.data(), {1, 0, 0});
                        // Only the sign of the file's w is kept, as exactly 1 or -1. Zero and NaN
                        // give 1.
                        b.tangent[i] = {d[0], d[1], d[2], t[3] < 0.0f ? -1.0f : 1.0f};
                    }
                }
                // Must follow the blending above: skin_matrices is indexed by the skin's own joint
                // numbers, and this step replaces them with the mesh's.
                apply_joint_rule(rule, b.joints[i], b.weights[i]);
            }
            if (!read_normals) {
                std::fill_n(b.normal, count, normal_default);
            }
            if (!read_tangents) {
                std::fill_n(b.tangent, count, tangent_default);
            }
            append(mesh_.positions, b.position, count);
            append(mesh_.normals, b.normal, count);
            append(mesh_.tangents, b.tangent, count);
            append(mesh_.uvs, b.uv, count);
            append(mesh_.colors, b.color, count);
            append(mesh_.joints, b.joints, count);
            append(mesh_.weights, b.weights, count);
        }
    }

    // The block is still in the cache when the stream grows over it, so zeroing and copying cost
    // little beside the one write of each byte to memory.
    template <class T>
    static void append(std::vector<T>& to, const T* from, std::size_t count) {
        const std::size_t at = to.size();
        to.resize(at + count);
        // T has to be trivially copyable for this. resize may move the stream, so the destination
        // is taken from data() afterwards.
        std::memcpy(to.data() + at, from, count * sizeof(T));
    }

    // Components of `count` elements from `first` on, as floats, `components` per element.
    static void decode_floats(const AccessorView& view, std::size_t first, std::size_t count,
                              float* out) {
        const std::uint32_t components = view.components;
        const std::uint32_t type = view.component_type;
        const std::uint8_t* at = element_at(view, first);
        // Tightly packed floats need no conversion and are copied as one piece, for example three
        // components at a stride of 12. Interleaved data, such as the same three floats at a
        // stride of 32, or any other type goes through the loop below.
        if (type == static_cast<std::uint32_t>(ComponentType::F32) &&
            view.stride == 4u * components) {
            std::memcpy(out, at, count * components * sizeof(float));
            return;
        }
        const std::uint32_t size = component_bytes(type);
        for (std::size_t i = 0; i < count; ++i, at += view.stride) {
            for (std::uint32_t c = 0; c < components; ++c) {
                *out++ = decode_f32(at + c * size, type, view.normalized);
            }
        }
    }

    // Reads four components per element and treats them as unsigned integers without checking;
    // resolve_streams has already required both.
    static void decode_joints(const AccessorView& view, std::size_t first, std::size_t count,
                              std::array<std::uint16_t, 4>* out) {
        const std::uint32_t type = view.component_type;
        const std::uint32_t size = component_bytes(type);
        const std::uint8_t* at = element_at(view, first);
        for (std::size_t i = 0; i < count; ++i, at += view.stride) {
            for (std::uint32_t c = 0; c < 4; ++c) {
                out[i][c] = static_cast<std::uint16_t>(decode_uint(at + c * size, type));
            }
        }
    }

    // How the vertices' raw joints and weights become the mesh's (step by step below).
    struct JointRule {
        // Remap translates joint numbers through the skin's table, NoInfluence clears joints and
        // weights, Rigid ties the vertex wholly to one joint, and Raw leaves the decoded values
        // alone.
        enum Kind : std::uint8_t { Remap, NoInfluence, Rigid, Raw } kind = Raw;
        std::uint16_t rigid = 0;
    };

    // Chosen once per primitive, since it depends only on the instance. A skin takes precedence
    // over a rigid joint set for the node.
    JointRule joint_rule() const {
        if (binding_ != nullptr) {
            // A skin that lists no joints has nothing to bind to: joint 0 may not exist, so its
            // vertices carry no influence at all.
            return {binding_->joint_remap.empty() ? JointRule::NoInfluence : JointRule::Remap};
        }
        if (instance_.node && *instance_.node < in_.rigid_joints.size()) {
            const std::int32_t rigid = in_.rigid_joints[*instance_.node];
            // A negative entry means the node has no rigid joint, so its vertices keep their raw
            // values.
            if (rigid >= 0) {
                return {JointRule::Rigid, static_cast<std::uint16_t>(rigid)};
            }
        }
        return {JointRule::Raw};
    }

    void apply_joint_rule(const JointRule& rule, std::array<std::uint16_t, 4>& j,
                          std::array<float, 4>& w) const {
        switch (rule.kind) {
        case JointRule::Remap: {
            const std::vector<std::uint16_t>& remap = binding_->joint_remap;
            for (std::uint16_t& x : j) {
                // A joint number beyond the table becomes joint 0. Its weight is kept, so the
                // weights still sum to what they did.
                x = x < remap.size() ? remap[x] : 0;
            }
            break;
        }
        case JointRule::NoInfluence:
            j = {0, 0, 0, 0};
            w = {0, 0, 0, 0};
            break;
        case JointRule::Rigid:
            j = {rule.rigid, 0, 0, 0};
            w = {1, 0, 0, 0};
            break;
        case JointRule::Raw:
            break;
        }
    }

    // Weights that are negative, infinite or NaN count as 0; the rest are scaled to sum to 1, or
    // all become 0 when they sum to almost nothing.
    static std::array<float, 4> cleaned_weights(std::array<float, 4> w) {
        float sum = 0.0f;
        for (float& x : w) {
            // Cleaning comes before summing because a single NaN would spoil the sum. Weights (2,
            // -1, NaN, 2) become (2, 0, 0, 2) with sum 4, and end as (0.5, 0, 0, 0.5).
            x = std::isfinite(x) && x >= 0.0f ? x : 0.0f;
            sum += x;
        }
        for (float& x : w) {
            x = sum > 1e-6f ? x / sum : 0.0f;
        }
        return w;
    }

    static std::uint32_t load_color(const AccessorView& view, std::uint64_t v) {
        const std::uint8_t* at = element_at(view, v);
        const std::uint32_t size = component_bytes(view.component_type);
        // Alpha starts at 255, so a color with three components comes out opaque.
        std::uint32_t rgba = 0xFF000000u;
        for (std::uint32_t c = 0; c < view.components; ++c) {
            const std::uint8_t b = decode_color_byte(at + c * size, view.component_type);
            // Component c replaces byte c, with red lowest. A green of 0x80 on the starting value
            // clears bits 8 to 15 and gives 0xFF008000.
            rgba = (rgba & ~(0xFFu << (8 * c))) | (std::uint32_t{b} << (8 * c));
        }
        return rgba;
    }

    // The triangles of the index list; false when an entry (used or not) names no vertex of the
    // primitive.
    bool write_triangles(const JsonValue& primitive, std::uint64_t mode,
                         const PrimitiveStreams& s) {
        const auto material = json_index(json_get(primitive, "material"));
        // Ids are stored in 16 bits. A larger index is treated like a missing one, instead of
        // being cut down to some other material's number.
        const std::uint16_t material_id =
            material && *material < 65536 ? static_cast<std::uint16_t>(*material) : k_no_material;
        std::vector<std::uint32_t>& out = mesh_.indices;
        bool ok = true;
        // Indexed lists pick their entry type once here, so the loop inside write_list decodes
        // without a test per entry. The default case also receives an empty list of any other
        // type, from which nothing is read.
        if (mode == k_mode_triangles && s.indices) {
            switch (s.indices->component_type) {
            case 5121:
                ok = write_list<std::uint8_t>(*s.indices, out);
                break;
            case 5123:
                ok = write_list<std::uint16_t>(*s.indices, out);
                break;
            default:
                ok = write_list<std::uint32_t>(*s.indices, out);
                break;
            }
        } else {
            ok = write_strip_or_fan(mode, s, out);
        }
        // Keeps one material per triangle, so this stream stays a third as long as the indices.
        // After a failure the lengths may disagree, but then the import fails as well.
        mesh_.triangle_materials.resize(
            mesh_.triangle_materials.size() + static_cast<std::size_t>(triangles_), material_id);
        return ok;
    }

    // A plain list (mode 4), read once; the entries past the last whole triangle are checked too.
    template <class T>
    bool write_list(const AccessorView& view, std::vector<std::uint32_t>& out) const {
        const std::uint8_t* data = view.data.data();
        const std::uint64_t stride = view.stride;
        const std::uint64_t n = n_;
        const std::uint32_t base = static_cast<std::uint32_t>(base_);
        auto entry = [&](std::uint64_t k) {
            return std::uint64_t{accessor_detail::load<T>(data + k * stride)};
        };
        for (std::uint64_t t = 0; t < triangles_; ++t) {
            const std::uint64_t a = entry(3 * t), b = entry(3 * t + 1), d = entry(3 * t + 2);
            // The bitwise or evaluates all three tests and leaves one branch per triangle.
            // Triangles before the bad one have been pushed by then, and the caller turns the
            // false into an error.
            if ((a >= n) | (b >= n) | (d >= n)) {
                return false;
            }
            // push_triangle: mirrored instances keep their faces' front side.
            out.push_back(base + static_cast<std::uint32_t>(a));
            // Mirroring reverses the winding, so the last two corners trade places to undo it.
            // With base 10, entries 0, 1, 2 are written as 10, 11, 12, or as 10, 12, 11 when
            // mirrored.
            out.push_back(base + static_cast<std::uint32_t>(mirrored_ ? d : b));
            out.push_back(base + static_cast<std::uint32_t>(mirrored_ ? b : d));
        }
        // A list of 8 entries makes 2 triangles, and entries 6 and 7 are still checked here.
        for (std::uint64_t k = 3 * triangles_; k < view.count; ++k) {
            if (entry(k) >= n) {
                return false;
            }
        }
        return true;
    }

    // Strips, fans, and lists without an index accessor.
    bool write_strip_or_fan(std::uint64_t mode, const PrimitiveStreams& s,
                            std::vector<std::uint32_t>& out) const {
        const bool listed = s.indices.has_value();
        auto entry = [&](std::uint64_t k) -> std::uint64_t {
            return listed ? decode_uint(element_at(*s.indices, k), s.indices->component_type) : k;
        };
        // All entries are checked before any triangle is written, so `at` below can read them
        // without tests. An implied list needs no check, as its entries run from 0 to n_ - 1.
        if (listed) {
            for (std::uint64_t k = 0; k < s.index_count; ++k) {
                if (entry(k) >= n_) {
                    return false;
                }
            }
        }
        const std::uint32_t base = static_cast<std::uint32_t>(base_);
        auto at = [&](std::uint64_t k) { return base + static_cast<std::uint32_t>(entry(k)); };
        for (std::uint64_t t = 0; t < triangles_; ++t) {
            std::uint32_t a = 0, b = 0, d = 0;
            if (mode == k_mode_triangles) {
                a = at(3 * t), b = at(3 * t + 1), d = at(3 * t + 2);
            } else if (mode == k_mode_strip) {
                const std::uint64_t j = t + 2;
                // Each strip triangle shares an edge with the one before, which would reverse the
                // winding every other time, so odd ones swap their first two corners. Entries 0 to
                // 4 give (0, 1, 2), (2, 1, 3) and (2, 3, 4).
                if (j % 2 == 1) {
                    a = at(j - 1), b = at(j - 2), d = at(j);
                } else {
                    a = at(j - 2), b = at(j - 1), d = at(j);
                }
            } else {
                // Fan triangles all share entry 0: (0, 1, 2), then (0, 2, 3), and so on.
                a = at(0), b = at(t + 1), d = at(t + 2);
            }
            out.push_back(a);
            out.push_back(mirrored_ ? d : b);
            out.push_back(mirrored_ ? b : d);
        }
        return true;
    }

    const PrimitiveInputs& in_;
    const OutputLimits limits_;
    GlbMesh& mesh_;
    const MeshInstance& instance_;
    // Null for an instance without a skin.
    const SkinBinding* binding_;
    const StreamPlan& plan_;
    std::vector<std::array<float, 3>>& scratch_;
    VertexBlock& block_;
    // The vertex count of the primitive, which is also the exclusive bound for its indices. read
    // sets it and base_ before the other methods use them.
    std::uint64_t n_ = 0;
    std::uint64_t base_ = 0;
    std::uint64_t triangles_ = 0;
    // Set by write_vertices and read by both triangle writers.
    bool mirrored_ = false;
};

} // namespace

// Bounds on the whole import's output, which grow with the size of the binary chunk. Each is
// raised to its floor first and then held to its cap, so the cap wins if the two conflict. Without
// a chunk the callers pass 0 and get the floors.
OutputLimits output_limits(std::uint64_t bin_size) {
    auto limit = [](std::uint64_t proportional, std::uint64_t floor, std::uint64_t cap) {
        const std::uint64_t v = proportional > floor ? proportional : floor;
        return v < cap ? v : cap;
    };
    // Allows one vertex per byte and three indices per byte. The size is compared with the cap
    // before it is tripled, so 3 * bin_size is never computed for a size at which it could
    // overflow.
    return {limit(bin_size, k_min_vertex_limit, k_max_vertices),
            limit(bin_size > k_max_indices ? k_max_indices : 3 * bin_size, k_min_index_limit,
                  k_max_indices)};
}

// Goes through the same vertex_columns as the import, so for equal inputs it gives the matrix that
// was applied to a baked vertex. Weights should be cleaned and the joints still be the skin's own
// numbers, as they are there.
Mat4 vertex_matrix(const Mat4& world, const SkinBinding* binding,
                   const std::array<std::uint16_t, 4>& joints,
                   const std::array<float, 4>& weights) {
    const Columns m = vertex_columns(world, binding, joints, weights);
    Mat4 out;
    for (int c = 0; c < 4; ++c) {
        std::memcpy(&out[4 * c], &m.c[c], sizeof m.c[c]);
    }
    return out;
}

Mat3 normal_matrix(const Mat4& m) {
    return normal_matrix_of(m);
}

std::array<float, 3> normalize_or(std::array<float, 3> v, std::array<float, 3> fallback) {
    return normalize_or_of(v, fallback);
}

std::expected<void, GlbError> append_primitives(const PrimitiveInputs& in, GlbMesh& mesh) {
    const JsonValue* meshes = json_get(in.doc, "meshes");
    const StreamPlan plan = plan_streams(in, mesh);
    // Passed to each reader so that its storage is reused from one primitive to the next.
    std::vector<std::array<float, 3>> scratch;
    const auto block = std::make_unique<VertexBlock>();
    std::uint64_t visits = 0;
    for (const MeshInstance& instance : in.instances) {
        const SkinBinding* binding = nullptr;
        // A skin index without a binding is treated as no skin, and the instance is placed by its
        // world matrix.
        if (instance.skin && *instance.skin < in.bindings.size()) {
            binding = &in.bindings[static_cast<std::size_t>(*instance.skin)];
        }
        const JsonValue* primitives = json_get(meshes->at(instance.mesh), "primitives");
        if (primitives == nullptr || !primitives->is_array()) {
            continue;
        }
        // Counts primitives once per instance, including those that will be skipped: a mesh of 3
        // primitives used by 100 instances counts 300. This bounds the work even when nothing is
        // output.
        visits += primitives->size();
        if (visits > k_max_primitive_visits) {
            return std::unexpected(GlbError::BadAccessor);
        }
        for (std::size_t p = 0; p < primitives->size(); ++p) {
            PrimitiveReader reader(in, mesh, instance, binding, plan, scratch, *block);
            if (auto r = reader.read(primitives->element(p)); !r) {
                return r;
            }
        }
    }
    return {};
}

// Expects the run's normals to be zero, as write_vertices leaves them, and adds into them
// directly. The cross product's length is twice the triangle's area, so larger faces weigh more:
// edges (1, 0, 0) and (0, 1, 0) add (0, 0, 1), and edges twice as long add (0, 0, 4). The corners
// are already in their final order, so mirrored instances need no special case.
void generate_normals(GlbMesh& mesh, const VertexRun& run) {
    const std::size_t count = mesh.positions.size();
    Vec3* sums = mesh.normals.data();
    const std::uint32_t* indices = mesh.indices.data() + 3 * run.first_triangle;
    const Vec3* positions = mesh.positions.data();
    for (std::size_t t = 0; t < run.triangle_count; ++t) {
        const std::uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= count || i1 >= count || i2 >= count) {
            continue;
        }
        const Vec3& p0 = positions[i0];
        const Vec3 face = cross(sub(positions[i1], p0), sub(positions[i2], p0));
        sums[i0] = add(sums[i0], face);
        sums[i1] = add(sums[i1], face);
        sums[i2] = add(sums[i2], face);
    }
    for (std::size_t v = run.first_vertex; v < run.first_vertex + run.vertex_count; ++v) {
        // Turns the sums into unit normals in place. A vertex that no triangle uses, or whose
        // faces cancel out, gets (0, 0, 1).
        sums[v] = normalize_or_of(sums[v], {0, 0, 1});
    }
}

// Needs the run's positions, texture coordinates and finished normals, and tangents that start at
// zero. It sums a tangent and a bitangent per vertex over the triangles, then makes the tangent
// perpendicular to the normal and stores the handedness in w.
void generate_tangents(GlbMesh& mesh, const VertexRun& run,
                       std::vector<std::array<float, 3>>& scratch) {
    const std::size_t count = mesh.positions.size();
    const std::size_t first = run.first_vertex;
    // The tangent sums build up in the tangents themselves, the bitangent sums in `scratch`.
    std::array<float, 4>* tangents = mesh.tangents.data();
    // Sized for this run only and indexed by i - first, so the run's triangles must not name
    // vertices outside it.
    scratch.assign(run.vertex_count, Vec3{0, 0, 0});
    Vec3* bs = scratch.data();
    const std::uint32_t* indices = mesh.indices.data() + 3 * run.first_triangle;
    const Vec3* positions = mesh.positions.data();
    const std::array<float, 2>* uvs = mesh.uvs.data();
    for (std::size_t t = 0; t < run.triangle_count; ++t) {
        const std::uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= count || i1 >= count || i2 >= count) {
            continue;
        }
        const float du1 = uvs[i1][0] - uvs[i0][0], dv1 = uvs[i1][1] - uvs[i0][1];
        const float du2 = uvs[i2][0] - uvs[i0][0], dv2 = uvs[i2][1] - uvs[i0][1];
        const float det = du1 * dv2 - dv1 * du2;
        // det is twice the signed area of the triangle in texture space. Where it is close to zero
        // the texture gives no direction and dividing by it would blow up, so the triangle adds
        // nothing; the negated test drops NaN too.
        if (!(std::fabs(det) >= 1e-12f)) {
            continue;
        }
        const F4 p0 = load3(positions[i0].data());
        const F4 e1 = load3(positions[i1].data()) - p0;
        const F4 e2 = load3(positions[i2].data()) - p0;
        // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B by Cramer's rule.
        // With du1 = 1, dv1 = 0, du2 = 0 and dv2 = 1, det is 1 and the tangent is e1 and the
        // bitangent e2.
        const F4 inverse = splat(1.0f / det);
        // Lane 3 is zero throughout, so the tangent sums' w stays zero.
        const F4 tangent = (e1 * dv2 - e2 * dv1) * inverse;
        const F4 bitangent = (e2 * du1 - e1 * du2) * inverse;
        for (const std::uint32_t i : {i0, i1, i2}) {
            float* sum = tangents[i].data();
            const F4 t = load4(sum) + tangent;
            std::memcpy(sum, &t, sizeof t);
            Vec3& b = bs[i - first];
            b = {b[0] + bitangent[0], b[1] + bitangent[1], b[2] + bitangent[2]};
        }
    }
    const Vec3* normals = mesh.normals.data();
    for (std::size_t v = first; v < first + run.vertex_count; ++v) {
        const Vec3& n = normals[v];
        const Vec3 ts{tangents[v][0], tangents[v][1], tangents[v][2]};
        // Removes the part of the sum that lies along the normal. For n = (0, 0, 1) and ts = (3,
        // 0, 4) the dot product is 4, which leaves (3, 0, 0) and a unit tangent of (1, 0, 0).
        const Vec3 t = sub(ts, scale(n, dot(n, ts)));
        const float len2 = dot(t, t);
        if (len2 > 1e-12f && std::isfinite(len2)) {
            const Vec3 u = scale(t, 1.0f / std::sqrt(len2));
            // w is -1 where the summed bitangent points against cross(n, ts), as happens with
            // mirrored texture coordinates. Using ts instead of t changes nothing in principle,
            // since the part along n drops out of the cross product.
            const float w = dot(cross(n, ts), bs[v - first]) < 0.0f ? -1.0f : 1.0f;
            tangents[v] = {u[0], u[1], u[2], w};
        } else {
            // With no usable sum, any direction perpendicular to the normal has to do. The z axis
            // serves unless the normal lies close to it, where the cross product would nearly
            // vanish, so x is used then: n = (0, 0, 1) gives (0, -1, 0).
            const Vec3 axis = std::fabs(n[2]) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
            const Vec3 u = normalize_or_of(cross(axis, n), {1, 0, 0});
            tangents[v] = {u[0], u[1], u[2], 1.0f};
        }
    }
}

} // namespace quarn
