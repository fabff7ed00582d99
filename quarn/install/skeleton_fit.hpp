// The skeleton fit: how an external mesh's skin must be turned, mirrored, scaled and moved so
// that its joints land on a game skeleton's bones, and applying a fit to positions and normals.
//
// Pure arithmetic on the samples the installers collect (a joint's bind position beside its
// bone's model-space position); nothing here reads game memory. Total on any input: a sample
// set that is too small, degenerate or not finite gives a fit that is not found, and a point
// that is not finite is counted and replaced by the origin, never spread into bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarn {

struct GlbMesh;

using FitPoint = std::array<float, 3>;

// A joint's bind position (from its inverse bind matrix) and its bone's model-space position.
struct FitSample {
    FitPoint source{};
    FitPoint target{};
    friend constexpr bool operator==(const FitSample&, const FitSample&) = default;
};

// Component i of a fitted point is signs[i] * scale * p[permutation[i]] + translation[i].
struct SkeletonFit {
    std::uint8_t found = 0;
    std::array<std::uint64_t, 3> permutation = {0, 1, 2};
    std::array<float, 3> signs = {1, 1, 1};
    float scale = 1;
    std::array<float, 3> translation{};
    float mean_error = 0; // metres, over the samples
};

// Scales a fit may have: within these bounds, exclusive (the bounds of a single-precision
// 1e-6 and 1e5 taken as doubles), a mesh authored in any common unit fits.
inline constexpr double k_fit_scale_min = 1.0000000543186614e-6;
inline constexpr double k_fit_scale_max = 99999.99609375;
// Below this sum of squared spreads the mapped sources are one point: no scale follows.
inline constexpr double k_fit_spread_min = 1e-12;
// At least this many samples make a fit.
inline constexpr std::size_t k_fit_samples_min = 3;

// The translation of the inverse of each inverse bind matrix: where each joint sits in the
// bind pose.
std::vector<FitPoint> joint_bind_positions(std::span<const std::array<float, 16>> inverse_binds);

// A known bone's model-space position.
struct BonePosition {
    std::uint32_t known = 0;
    FitPoint position{};
};

// The sample of joint `joint` on bone `bone`: none unless the joint is within `binds`, the bone
// was found, lies within `bones` and its position is known.
std::optional<FitSample> fit_sample(std::span<const FitPoint> binds,
                                    std::span<const BonePosition> bones, std::size_t joint,
                                    bool bone_found, std::int64_t bone);

// Tries the six axis permutations with the eight sign triples each, scales every candidate by
// least squares about the centroids, and keeps the one with the lowest mean distance between
// fitted sources and targets (the earlier one on a tie). Not found for fewer than three
// samples, a target that is not finite, or when no candidate has a usable scale.
SkeletonFit fit_skeleton(std::span<const FitSample> samples);

FitPoint apply_fit(const SkeletonFit& fit, const FitPoint& p);
// Turned and mirrored like `apply_fit`, neither scaled nor moved (normals, directions).
FitPoint rotate_by_fit(const SkeletonFit& fit, const FitPoint& v);
// True when the fit mirrors: the permutation's parity times the three signs is negative.
bool fit_mirrors(const SkeletonFit& fit);

struct FittedPositions {
    // Fitted points with their first and third coordinates exchanged, (z, y, x): the order the
    // vertex encoder takes.
    std::vector<FitPoint> positions;
    std::uint64_t non_finite_inputs = 0;  // positions with a coordinate not finite
    std::uint64_t non_finite_outputs = 0; // fitted positions with a coordinate not finite
    FitPoint raw_min{}, raw_max{};        // of the finite inputs
    FitPoint fitted_min{}, fitted_max{};  // of the outputs, in (z, y, x) order
};
// Every position fitted; one that is not finite, before or after the fit, is counted and
// becomes (0, 0, 0), and widens no bound. Bounds start at (+max, -max) of a float.
FittedPositions fit_positions(const SkeletonFit& fit, std::span<const FitPoint> positions);

// Each vertex's normal turned by the fit; (0, 1, 0) for every vertex when the mesh has fewer
// normals than positions.
std::vector<FitPoint> fit_normals(const SkeletonFit& fit, const GlbMesh& mesh);

} // namespace quarn
