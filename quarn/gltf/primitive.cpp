#include "quarn/gltf/primitive.hpp"

#include <cmath>

#include "quarn/gltf/accessor.hpp"

namespace quarn {
namespace {

using Vec3 = std::array<float, 3>;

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

Vec3 mul3(const Mat3& m, Vec3 v) {
    return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
            m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}

float det3(const Mat4& m) {
    const Vec3 c0{m[0], m[1], m[2]}, c1{m[4], m[5], m[6]}, c2{m[8], m[9], m[10]};
    return dot(c0, cross(c1, c2));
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
    if ((view->components != components && view->components != alt) || view->count < n) {
        return std::unexpected(GlbError::BadAccessor);
    }
    return view;
}

// Reads one primitive into the mesh; nothing when it is skipped.
class PrimitiveReader {
public:
    PrimitiveReader(const PrimitiveInputs& in, GlbMesh& mesh, const MeshInstance& instance,
                    const SkinBinding* binding, bool* normals_missing, bool* tangents_missing)
        : in_(in), limits_(output_limits(in.bin ? in.bin->size() : 0)), mesh_(mesh),
          instance_(instance), binding_(binding), normals_missing_(normals_missing),
          tangents_missing_(tangents_missing) {}

    std::expected<void, GlbError> read(const JsonValue& primitive) {
        const auto fail = std::unexpected(GlbError::BadAccessor);
        std::uint64_t mode = json_index(json_get(primitive, "mode")).value_or(k_mode_triangles);
        if (mode != k_mode_triangles && mode != k_mode_strip && mode != k_mode_fan) {
            return {};
        }
        const JsonValue* attributes = json_get(primitive, "attributes");
        const auto position_index = attribute(attributes, "POSITION");
        if (attributes == nullptr || !attributes->is_object() || !position_index) {
            return {};
        }
        const auto positions = resolve_accessor(in_.doc, in_.bin, *position_index);
        if (!positions) {
            return std::unexpected(positions.error());
        }
        if (positions->components != 3 || positions->count < 1) {
            return fail;
        }
        n_ = positions->count;
        base_ = mesh_.positions.size();
        if (n_ > limits_.vertices - base_) {
            return fail;
        }
        if (auto r = read_joints_and_weights(attributes); !r) {
            return r;
        }
        if (auto r = read_positions(*positions); !r) {
            return r;
        }
        if (auto r = read_normals_and_tangents(attributes); !r) {
            return r;
        }
        if (auto r = read_uvs_and_colors(attributes); !r) {
            return r;
        }
        append_joints();
        return read_triangles(primitive, mode);
    }

private:
    std::expected<void, GlbError> read_joints_and_weights(const JsonValue* attributes) {
        const auto fail = std::unexpected(GlbError::BadAccessor);
        raw_joints_.assign(static_cast<std::size_t>(n_), {0, 0, 0, 0});
        weights_.assign(static_cast<std::size_t>(n_), {0, 0, 0, 0});
        if (const auto index = attribute(attributes, "JOINTS_0")) {
            const auto view = attribute_view(in_, *index, n_, 4);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const auto j = read_component_uint(*view, v, c);
                    if (!j) {
                        return fail;
                    }
                    raw_joints_[v][c] = static_cast<std::uint16_t>(*j);
                }
            }
        }
        if (const auto index = attribute(attributes, "WEIGHTS_0")) {
            const auto view = attribute_view(in_, *index, n_, 4);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                std::array<float, 4> w{};
                float sum = 0.0f;
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const auto x = read_component_f32(*view, v, c);
                    if (!x) {
                        return fail;
                    }
                    w[c] = std::isfinite(*x) && *x >= 0.0f ? *x : 0.0f;
                    sum += w[c];
                }
                for (float& x : w) {
                    x = sum > 1e-6f ? x / sum : 0.0f;
                }
                weights_[v] = w;
            }
        }
        return {};
    }

    bool skinned() const { return binding_ != nullptr; }

    Mat4 matrix_of(std::uint64_t v) const {
        return vertex_matrix(instance_.world, binding_, raw_joints_[v], weights_[v]);
    }

    std::expected<void, GlbError> read_positions(const AccessorView& view) {
        if (!skinned()) {
            mirrored_ = det3(instance_.world) < 0.0f;
        } else {
            mirrored_ = binding_->bake && det3(binding_->first_matrix) < 0.0f;
        }
        mesh_.positions.resize(static_cast<std::size_t>(base_ + n_));
        for (std::uint64_t v = 0; v < n_; ++v) {
            float p[3];
            for (std::uint32_t c = 0; c < 3; ++c) {
                const auto x = read_component_f32(view, v, c);
                if (!x) {
                    return std::unexpected(GlbError::BadAccessor);
                }
                p[c] = *x;
            }
            const Mat4 m = matrix_of(v);
            mesh_.positions[base_ + v] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                                          m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                                          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        }
        return {};
    }

    std::expected<void, GlbError> read_direction(const AccessorView& view, std::uint64_t v,
                                                 const Mat3& fixed, Vec3 fallback, Vec3* out) {
        Vec3 d;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const auto x = read_component_f32(view, v, c);
            if (!x) {
                return std::unexpected(GlbError::BadAccessor);
            }
            d[c] = *x;
        }
        const Mat3 m = skinned() ? normal_matrix(matrix_of(v)) : fixed;
        *out = normalize_or(mul3(m, d), fallback);
        return {};
    }

    std::expected<void, GlbError> read_normals_and_tangents(const JsonValue* attributes) {
        const Mat3 fixed = normal_matrix(instance_.world);
        mesh_.normals.resize(static_cast<std::size_t>(base_ + n_), {0, 0, 1});
        if (const auto index = attribute(attributes, "NORMAL")) {
            const auto view = attribute_view(in_, *index, n_, 3);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                if (auto r = read_direction(*view, v, fixed, {0, 1, 0}, &mesh_.normals[base_ + v]);
                    !r) {
                    return r;
                }
            }
        } else {
            *normals_missing_ = true;
        }
        mesh_.tangents.resize(static_cast<std::size_t>(base_ + n_), {1, 0, 0, 1});
        if (const auto index = attribute(attributes, "TANGENT")) {
            const auto view = attribute_view(in_, *index, n_, 4);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                Vec3 t;
                if (auto r = read_direction(*view, v, fixed, {1, 0, 0}, &t); !r) {
                    return r;
                }
                const auto w = read_component_f32(*view, v, 3);
                if (!w) {
                    return std::unexpected(GlbError::BadAccessor);
                }
                mesh_.tangents[base_ + v] = {t[0], t[1], t[2], *w < 0.0f ? -1.0f : 1.0f};
            }
        } else {
            *tangents_missing_ = true;
        }
        return {};
    }

    std::expected<void, GlbError> read_uvs_and_colors(const JsonValue* attributes) {
        const auto fail = std::unexpected(GlbError::BadAccessor);
        mesh_.uvs.resize(static_cast<std::size_t>(base_ + n_), {0, 0});
        if (const auto index = attribute(attributes, "TEXCOORD_0")) {
            const auto view = attribute_view(in_, *index, n_, 2);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                const auto u = read_component_f32(*view, v, 0);
                const auto t = read_component_f32(*view, v, 1);
                if (!u || !t) {
                    return fail;
                }
                mesh_.uvs[base_ + v] = {*u, *t};
            }
        }
        mesh_.colors.resize(static_cast<std::size_t>(base_ + n_), 0xFFFFFFFFu);
        if (const auto index = attribute(attributes, "COLOR_0")) {
            const auto view = attribute_view(in_, *index, n_, 3, 4);
            if (!view) {
                return std::unexpected(view.error());
            }
            for (std::uint64_t v = 0; v < n_; ++v) {
                std::uint32_t rgba = 0xFF000000u;
                for (std::uint32_t c = 0; c < view->components; ++c) {
                    const auto b = read_color_byte(*view, v, c);
                    if (!b) {
                        return fail;
                    }
                    rgba = (rgba & ~(0xFFu << (8 * c))) | (std::uint32_t{*b} << (8 * c));
                }
                mesh_.colors[base_ + v] = rgba;
            }
        }
        return {};
    }

    void append_joints() {
        const std::size_t end = static_cast<std::size_t>(base_ + n_);
        mesh_.joints.resize(end);
        mesh_.weights.resize(end);
        std::int32_t rigid = -1;
        if (!skinned() && instance_.node && *instance_.node < in_.rigid_joints.size()) {
            rigid = in_.rigid_joints[*instance_.node];
        }
        for (std::uint64_t v = 0; v < n_; ++v) {
            std::array<std::uint16_t, 4> j = raw_joints_[v];
            std::array<float, 4> w = weights_[v];
            if (skinned() && binding_->joint_remap.empty()) {
                // A skin that lists no joints has nothing to bind to: joint 0 may not exist, so
                // the vertex carries no influence at all.
                j = {0, 0, 0, 0};
                w = {0, 0, 0, 0};
            } else if (skinned()) {
                for (std::uint16_t& x : j) {
                    x = x < binding_->joint_remap.size() ? binding_->joint_remap[x] : 0;
                }
            } else if (rigid >= 0) {
                j = {static_cast<std::uint16_t>(rigid), 0, 0, 0};
                w = {1, 0, 0, 0};
            }
            mesh_.joints[base_ + v] = j;
            mesh_.weights[base_ + v] = w;
        }
    }

    std::expected<void, GlbError> read_triangles(const JsonValue& primitive, std::uint64_t mode) {
        const auto fail = std::unexpected(GlbError::BadAccessor);
        const auto material = json_index(json_get(primitive, "material"));
        const std::uint16_t material_id =
            material && *material < 65536 ? static_cast<std::uint16_t>(*material) : k_no_material;

        std::optional<AccessorView> view;
        std::uint64_t c = n_;
        if (const auto index = json_index(json_get(primitive, "indices"))) {
            auto resolved = resolve_accessor(in_.doc, in_.bin, *index);
            if (!resolved) {
                return std::unexpected(resolved.error());
            }
            if (resolved->components != 1) {
                return fail;
            }
            view = *resolved;
            c = view->count;
        }
        const std::uint64_t triangles = mode == k_mode_triangles ? c / 3 : c >= 3 ? c - 2 : 0;
        if (triangles > (limits_.indices - mesh_.indices.size()) / 3) {
            return fail;
        }
        // Every entry must name a vertex of this primitive, used or not. The list is read once;
        // its length is bounded by the index limit checked above.
        if (view) {
            local_indices_.resize(static_cast<std::size_t>(c));
            for (std::uint64_t k = 0; k < c; ++k) {
                const auto i = read_component_uint(*view, k, 0);
                if (!i || *i >= n_) {
                    return fail;
                }
                local_indices_[k] = *i;
            }
        }
        const std::uint32_t base = static_cast<std::uint32_t>(base_);
        const bool listed = view.has_value();
        auto at = [&](std::uint64_t k) -> std::uint32_t {
            return base + (listed ? local_indices_[k] : static_cast<std::uint32_t>(k));
        };
        const std::size_t first = mesh_.indices.size();
        mesh_.indices.resize(first + static_cast<std::size_t>(triangles) * 3);
        std::uint32_t* out = mesh_.indices.data() + first;
        for (std::uint64_t t = 0; t < triangles; ++t) {
            std::uint32_t a = 0, b = 0, d = 0;
            if (mode == k_mode_triangles) {
                a = at(3 * t), b = at(3 * t + 1), d = at(3 * t + 2);
            } else if (mode == k_mode_strip) {
                const std::uint64_t j = t + 2;
                if (j % 2 == 1) {
                    a = at(j - 1), b = at(j - 2), d = at(j);
                } else {
                    a = at(j - 2), b = at(j - 1), d = at(j);
                }
            } else {
                a = at(0), b = at(t + 1), d = at(t + 2);
            }
            // push_triangle: mirrored instances keep their faces' front side.
            out[3 * t] = a;
            out[3 * t + 1] = mirrored_ ? d : b;
            out[3 * t + 2] = mirrored_ ? b : d;
        }
        mesh_.triangle_materials.resize(
            mesh_.triangle_materials.size() + static_cast<std::size_t>(triangles), material_id);
        return {};
    }

    const PrimitiveInputs& in_;
    const OutputLimits limits_;
    GlbMesh& mesh_;
    const MeshInstance& instance_;
    const SkinBinding* binding_;
    bool* normals_missing_;
    bool* tangents_missing_;
    std::uint64_t n_ = 0;
    std::uint64_t base_ = 0;
    bool mirrored_ = false;
    std::vector<std::array<std::uint16_t, 4>> raw_joints_;
    std::vector<std::array<float, 4>> weights_;
    std::vector<std::uint32_t> local_indices_;
};

} // namespace

OutputLimits output_limits(std::uint64_t bin_size) {
    auto limit = [](std::uint64_t proportional, std::uint64_t floor, std::uint64_t cap) {
        const std::uint64_t v = proportional > floor ? proportional : floor;
        return v < cap ? v : cap;
    };
    return {limit(bin_size, k_min_vertex_limit, k_max_vertices),
            limit(bin_size > k_max_indices ? k_max_indices : 3 * bin_size, k_min_index_limit,
                  k_max_indices)};
}

Mat4 vertex_matrix(const Mat4& world, const SkinBinding* binding,
                   const std::array<std::uint16_t, 4>& joints,
                   const std::array<float, 4>& weights) {
    if (binding == nullptr) {
        return world;
    }
    if (!binding->bake) {
        return k_identity;
    }
    const float sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (!(sum > 1e-6f)) {
        return binding->first_matrix;
    }
    Mat4 m{};
    for (int k = 0; k < 4; ++k) {
        if (!(weights[k] > 0.0f)) {
            continue;
        }
        const Mat4& s = joints[k] < binding->skin_matrices.size()
                            ? binding->skin_matrices[joints[k]]
                            : binding->first_matrix;
        for (int e = 0; e < 16; ++e) {
            m[e] += weights[k] * s[e];
        }
    }
    m[3] = 0, m[7] = 0, m[11] = 0, m[15] = 1;
    return m;
}

Mat3 normal_matrix(const Mat4& m) {
    const Vec3 c0{m[0], m[1], m[2]}, c1{m[4], m[5], m[6]}, c2{m[8], m[9], m[10]};
    Vec3 r0 = cross(c1, c2), r1 = cross(c2, c0), r2 = cross(c0, c1);
    if (dot(c0, r0) < 0.0f) {
        r0 = scale(r0, -1), r1 = scale(r1, -1), r2 = scale(r2, -1);
    }
    return {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]};
}

std::array<float, 3> normalize_or(std::array<float, 3> v, std::array<float, 3> fallback) {
    const float len2 = dot(v, v);
    if (!(len2 > 1e-12f) || !std::isfinite(len2)) {
        return fallback;
    }
    return scale(v, 1.0f / std::sqrt(len2));
}

// Reserves the streams for what the file declares, when that is within the limits (past them
// the reading fails anyway, and nothing is reserved for it): the streams are allocated once at
// their size, never at up to twice it by growing.
void reserve_streams(const PrimitiveInputs& in, GlbMesh& mesh) {
    const JsonValue* meshes = json_get(in.doc, "meshes");
    const JsonValue* accessors = json_get(in.doc, "accessors");
    const OutputLimits limits = output_limits(in.bin ? in.bin->size() : 0);
    auto count_of = [&](std::optional<std::uint64_t> accessor) -> std::uint64_t {
        const JsonValue* a = accessor && accessors != nullptr ? accessors->at(*accessor) : nullptr;
        return json_index(json_get(a, "count")).value_or(0);
    };
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t visits = 0;
    for (const MeshInstance& instance : in.instances) {
        const JsonValue* primitives = json_get(meshes->at(instance.mesh), "primitives");
        visits += primitives == nullptr ? 0 : primitives->size();
        if (visits > k_max_primitive_visits) {
            return;
        }
        for (std::size_t p = 0; primitives != nullptr && p < primitives->size(); ++p) {
            const JsonValue& primitive = primitives->element(p);
            const std::uint64_t mode =
                json_index(json_get(primitive, "mode")).value_or(k_mode_triangles);
            if (mode != k_mode_triangles && mode != k_mode_strip && mode != k_mode_fan) {
                continue;
            }
            const std::uint64_t n =
                count_of(attribute(json_get(primitive, "attributes"), "POSITION"));
            const auto indices = json_index(json_get(primitive, "indices"));
            const std::uint64_t c = indices ? count_of(indices) : n;
            vertices += n;
            triangles += mode == k_mode_triangles ? c / 3 : c >= 3 ? c - 2 : 0;
            if (vertices > limits.vertices || triangles > limits.indices / 3) {
                return;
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
}

std::expected<void, GlbError> append_primitives(const PrimitiveInputs& in, GlbMesh& mesh,
                                                bool* out_normals_missing,
                                                bool* out_tangents_missing) {
    const JsonValue* meshes = json_get(in.doc, "meshes");
    reserve_streams(in, mesh);
    std::uint64_t visits = 0;
    for (const MeshInstance& instance : in.instances) {
        const SkinBinding* binding = nullptr;
        if (instance.skin && *instance.skin < in.bindings.size()) {
            binding = &in.bindings[static_cast<std::size_t>(*instance.skin)];
        }
        const JsonValue* primitives = json_get(meshes->at(instance.mesh), "primitives");
        if (primitives == nullptr || !primitives->is_array()) {
            continue;
        }
        visits += primitives->size();
        if (visits > k_max_primitive_visits) {
            return std::unexpected(GlbError::BadAccessor);
        }
        for (std::size_t p = 0; p < primitives->size(); ++p) {
            PrimitiveReader reader(in, mesh, instance, binding, out_normals_missing,
                                   out_tangents_missing);
            if (auto r = reader.read(primitives->element(p)); !r) {
                return r;
            }
        }
    }
    return {};
}

std::vector<std::array<float, 3>> generate_normals(const GlbMesh& mesh) {
    const std::size_t count = mesh.positions.size();
    std::vector<Vec3> sums(count, Vec3{0, 0, 0});
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count) {
            continue;
        }
        const Vec3& p0 = mesh.positions[i0];
        const Vec3 face = cross(sub(mesh.positions[i1], p0), sub(mesh.positions[i2], p0));
        sums[i0] = add(sums[i0], face);
        sums[i1] = add(sums[i1], face);
        sums[i2] = add(sums[i2], face);
    }
    for (Vec3& s : sums) {
        s = normalize_or(s, {0, 0, 1});
    }
    return sums;
}

std::vector<std::array<float, 4>> generate_tangents(const GlbMesh& mesh) {
    const std::size_t count = mesh.positions.size();
    std::vector<Vec3> ts(count, Vec3{0, 0, 0});
    std::vector<Vec3> bs(count, Vec3{0, 0, 0});
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count) {
            continue;
        }
        const Vec3 e1 = sub(mesh.positions[i1], mesh.positions[i0]);
        const Vec3 e2 = sub(mesh.positions[i2], mesh.positions[i0]);
        const float du1 = mesh.uvs[i1][0] - mesh.uvs[i0][0],
                    dv1 = mesh.uvs[i1][1] - mesh.uvs[i0][1];
        const float du2 = mesh.uvs[i2][0] - mesh.uvs[i0][0],
                    dv2 = mesh.uvs[i2][1] - mesh.uvs[i0][1];
        const float det = du1 * dv2 - dv1 * du2;
        if (!(std::fabs(det) >= 1e-12f)) {
            continue;
        }
        const Vec3 tangent = scale(sub(scale(e1, dv2), scale(e2, dv1)), 1.0f / det);
        const Vec3 bitangent = scale(sub(scale(e2, du1), scale(e1, du2)), 1.0f / det);
        for (const std::uint32_t i : {i0, i1, i2}) {
            ts[i] = add(ts[i], tangent);
            bs[i] = add(bs[i], bitangent);
        }
    }
    std::vector<std::array<float, 4>> out(count);
    for (std::size_t v = 0; v < count; ++v) {
        const Vec3& n = mesh.normals[v];
        const Vec3 t = sub(ts[v], scale(n, dot(n, ts[v])));
        const float len2 = dot(t, t);
        if (len2 > 1e-12f && std::isfinite(len2)) {
            const Vec3 u = scale(t, 1.0f / std::sqrt(len2));
            const float w = dot(cross(n, ts[v]), bs[v]) < 0.0f ? -1.0f : 1.0f;
            out[v] = {u[0], u[1], u[2], w};
        } else {
            const Vec3 axis = std::fabs(n[2]) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
            const Vec3 u = normalize_or(cross(axis, n), {1, 0, 0});
            out[v] = {u[0], u[1], u[2], 1.0f};
        }
    }
    return out;
}

} // namespace quarn
