/*
 * Finds the axis order, axis signs, uniform scale and shift that best lay a mesh's joints over a
 * skeleton's bones, then applies them to the mesh. joint_bind_positions and fit_sample turn joints
 * and bones into pairs of points, and fit_skeleton tries 48 axis mappings on those pairs and keeps
 * the one with the smallest mean distance. Its result feeds fit_positions and fit_normals, so
 * `found` should be looked at before either is called. The functions share no state and work only
 * on their arguments.
 */
#include "quarn/install/skeleton_fit.hpp"

#include <cmath>
#include <limits>

#include "quarn/gltf/scene.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/mesh/mesh_math.hpp"

namespace quarn {

namespace {

// The order the candidates are tried in.
constexpr std::array<std::array<std::uint64_t, 3>, 6> k_permutations = {
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
constexpr float k_float_max = std::numeric_limits<float>::max();

bool finite3(const FitPoint& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

float distance(const FitPoint& a, const FitPoint& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return mesh_sqrt(dx * dx + dy * dy + dz * dz);
}

// The sign triple of candidate j: bit 0 flips x, bit 1 flips y, j >= 4 flips z.
std::array<float, 3> signs_of(int j) {
    // For j = 5 bit 0 is set, bit 1 is not and j >= 4, which gives (-1, 1, -1).
    return {(j & 1) != 0 ? -1.0f : 1.0f, (j & 2) != 0 ? -1.0f : 1.0f, j >= 4 ? -1.0f : 1.0f};
}

// Scales and places one candidate; false when its mapping is not usable.
bool scale_candidate(std::span<const FitSample> samples, const std::array<double, 3>& target_mean,
                     SkeletonFit& fit) {
    const double n = static_cast<double>(samples.size());
    std::vector<std::array<double, 3>> mapped(samples.size());
    std::array<double, 3> mean{};
    for (std::size_t s = 0; s < samples.size(); ++s) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Output axis i takes the source axis permutation[i], and the sign applies to the
            // output axis. apply_fit must use the same convention.
            const double m = double{fit.signs[i]} * samples[s].source[fit.permutation[i]];
            if (!std::isfinite(m)) {
                return false;
            }
            mapped[s][i] = m;
            mean[i] += m;
        }
    }
    for (double& m : mean) {
        m /= n;
    }
    // Least-squares scale about the two means. On one axis, mapped 0, 1, 2 against target 0, 2, 4
    // gives num = 4 and den = 2, so the scale is 2 and the shift is 2 - 2 x 1 = 0.
    double num = 0, den = 0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        for (std::size_t i = 0; i < 3; ++i) {
            const double dm = mapped[s][i] - mean[i];
            num += (samples[s].target[i] - target_mean[i]) * dm;
            den += dm * dm;
        }
    }
    // Written as negations so that NaN is rejected too. A tiny den means that the joints nearly
    // coincide and fix no scale; a num of 0 or less would need a zero or negative scale, and the
    // candidate with all signs flipped covers the negative case.
    if (!(den >= k_fit_spread_min) || !(num > 0)) {
        return false;
    }
    const double ratio = num / den;
    if (!(ratio < k_fit_scale_max) || !(ratio > k_fit_scale_min)) {
        return false;
    }
    fit.scale = static_cast<float>(ratio);
    if (!std::isfinite(fit.scale)) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // Puts the scaled mean of the joints exactly on the mean of the bones.
        fit.translation[i] = static_cast<float>(target_mean[i] - double{fit.scale} * mean[i]);
    }
    return true;
}

// Averages plain distances, not squares, through apply_fit itself, so the error is that of the
// mapping the mesh will get.
float mean_error_of(const SkeletonFit& fit, std::span<const FitSample> samples) {
    float sum = 0;
    for (const FitSample& s : samples) {
        sum += distance(apply_fit(fit, s.source), s.target);
    }
    return sum / static_cast<float>(samples.size());
}

void widen(FitPoint& low, FitPoint& high, const FitPoint& p) {
    for (std::size_t i = 0; i < 3; ++i) {
        low[i] = std::fmin(low[i], p[i]);
        high[i] = std::fmax(high[i], p[i]);
    }
}

} // namespace

// The inverse of an inverse bind matrix is the joint's bind matrix, whose translation sits in
// elements 12 to 14. Order and length are kept, so a joint number indexes the result directly.
std::vector<FitPoint> joint_bind_positions(std::span<const std::array<float, 16>> inverse_binds) {
    std::vector<FitPoint> out;
    out.reserve(inverse_binds.size());
    for (const std::array<float, 16>& m : inverse_binds) {
        const Mat4 bind = invert_affine(m);
        out.push_back({bind[12], bind[13], bind[14]});
    }
    return out;
}

std::optional<FitSample> fit_sample(std::span<const FitPoint> binds,
                                    std::span<const BonePosition> bones, std::size_t joint,
                                    bool bone_found, std::int64_t bone) {
    // The sign of `bone` is tested before the cast to unsigned.
    if (joint >= binds.size() || !bone_found || bone < 0 ||
        static_cast<std::uint64_t>(bone) >= bones.size()) {
        return std::nullopt;
    }
    const BonePosition& b = bones[static_cast<std::size_t>(bone)];
    if (b.known == 0) {
        return std::nullopt;
    }
    return FitSample{binds[joint], b.position};
}

// Returns a fit with `found` at 0 when there are too few samples, a target is not finite or no
// candidate is usable. A non-finite source coordinate has the same effect, since each permutation
// uses all three axes.
SkeletonFit fit_skeleton(std::span<const FitSample> samples) {
    SkeletonFit best;
    if (samples.size() < k_fit_samples_min) {
        return best;
    }
    std::array<double, 3> target_mean{};
    for (const FitSample& s : samples) {
        if (!finite3(s.target)) {
            return best;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            target_mean[i] += s.target[i];
        }
    }
    for (double& t : target_mean) {
        t /= static_cast<double>(samples.size());
    }
    for (const auto& permutation : k_permutations) {
        for (int j = 0; j < 8; ++j) {
            SkeletonFit candidate;
            candidate.permutation = permutation;
            candidate.signs = signs_of(j);
            if (!scale_candidate(samples, target_mean, candidate)) {
                continue;
            }
            candidate.mean_error = mean_error_of(candidate, samples);
            // A NaN error kept as the best could never be replaced, because no comparison with it
            // is true.
            if (!std::isfinite(candidate.mean_error)) {
                continue;
            }
            // Strictly smaller, so on a tie the earlier candidate stays, and the unflipped
            // identity is tried first.
            if (best.found == 0 || candidate.mean_error < best.mean_error) {
                candidate.found = 1;
                best = candidate;
            }
        }
    }
    return best;
}

FitPoint apply_fit(const SkeletonFit& fit, const FitPoint& p) {
    FitPoint out;
    for (std::size_t i = 0; i < 3; ++i) {
        // With permutation (2, 1, 0), signs (-1, 1, 1), scale 2 and translation (0, 0, 1), the
        // point (1, 2, 3) becomes (-6, 4, 3). The % 3 keeps the index in range for any stored
        // permutation.
        out[i] = fit.signs[i] * fit.scale * p[fit.permutation[i] % 3] + fit.translation[i];
    }
    return out;
}

// Leaves out scale and translation, so directions keep their length.
FitPoint rotate_by_fit(const SkeletonFit& fit, const FitPoint& v) {
    FitPoint out;
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = fit.signs[i] * v[fit.permutation[i] % 3];
    }
    return out;
}

bool fit_mirrors(const SkeletonFit& fit) {
    const auto& p = fit.permutation;
    // Even permutations are the identity and the two rotations of the axes.
    const bool even = (p[0] == 0 && p[1] == 1 && p[2] == 2) || (p[0] == 1 && p[1] == 2) ||
                      (p[0] == 2 && p[1] == 0);
    // The sign of the mapping's determinant. Identity with one flip gives -1 and mirrors; two
    // swapped axes with one flip give +1 and do not.
    const float product = (even ? 1.0f : -1.0f) * fit.signs[0] * fit.signs[1] * fit.signs[2];
    return product < 0;
}

// Gives one output per input, with the origin in place of unusable points, so vertex indices stay
// valid.
FittedPositions fit_positions(const SkeletonFit& fit, std::span<const FitPoint> positions) {
    FittedPositions out;
    out.positions.reserve(positions.size());
    // With no usable point the minimum stays above the maximum, which marks the bounds as empty.
    out.raw_min = out.fitted_min = {k_float_max, k_float_max, k_float_max};
    out.raw_max = out.fitted_max = {-k_float_max, -k_float_max, -k_float_max};
    for (const FitPoint& p : positions) {
        if (!finite3(p)) {
            ++out.non_finite_inputs;
            out.positions.push_back({0, 0, 0});
            continue;
        }
        widen(out.raw_min, out.raw_max, p);
        const FitPoint f = apply_fit(fit, p);
        if (!finite3(f)) {
            ++out.non_finite_outputs;
            out.positions.push_back({0, 0, 0});
            continue;
        }
        // Exchanges x and z after the fit. The fitted bounds are in this swapped order, the raw
        // bounds in the mesh's own; fit_normals does no such swap.
        const FitPoint swapped = {f[2], f[1], f[0]};
        out.positions.push_back(swapped);
        widen(out.fitted_min, out.fitted_max, swapped);
    }
    return out;
}

std::vector<FitPoint> fit_normals(const SkeletonFit& fit, const GlbMesh& mesh) {
    // The mesh's normals count only if there is one for each position; otherwise every vertex gets
    // (0, 1, 0), turned by the fit.
    const bool own = mesh.normals.size() >= mesh.positions.size();
    std::vector<FitPoint> out;
    out.reserve(mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        out.push_back(rotate_by_fit(fit, own ? mesh.normals[v] : FitPoint{0, 1, 0}));
    }
    return out;
}

} // namespace quarn
