/*
 * Builds a skin for an unskinned mesh from vertex positions alone. After turning away skinned or
 * empty meshes, auto_skin takes one pass over the positions to find the bounding box and a second
 * to place each vertex in it as a height h (0 to 1) and a side value m (-1 to 1). Triangular bands
 * over h, shared out by m, give the raw joint weights, of which the four largest are kept and
 * normalised. The second pass needs the finished box, so the two loops can't be merged.
 */
#include "quarn/mesh/auto_skin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace quarn {

namespace {

// A vertex whose weights add up to more than this counts as skinned.
constexpr float k_skinned_weight_sum = 1e-4f;
// Boxes flatter than this on an axis are treated as this thick.
constexpr float k_min_extent = 1e-4f;
constexpr float k_min_weight_sum = 1e-6f;

// The values are the joint indices written into the vertices, so their order must follow
// k_auto_skin_joints; the assert below compares only the counts.
enum Joint : int {
    Pelvis,
    Spine0,
    Spine2,
    Spine3,
    Head,
    LUpperArm,
    LForearm,
    RUpperArm,
    RForearm,
    LThigh,
    LCalf,
    LFoot,
    RThigh,
    RCalf,
    RFoot,
    JointCount
};
static_assert(JointCount == k_auto_skin_joints.size());

// Band centres and half-widths over the normalised height.
struct Band {
    float centre;
    float width;
};
constexpr Band k_foot{0.04f, 0.1f};
constexpr Band k_calf{0.2f, 0.16f};
constexpr Band k_thigh{0.38f, 0.16f};
constexpr Band k_pelvis{0.5f, 0.12f};
constexpr Band k_spine0{0.58f, 0.12f};
constexpr Band k_spine2{0.68f, 0.12f};
constexpr Band k_spine3{0.78f, 0.12f};
constexpr Band k_head{0.9f, 0.12f};
constexpr float k_head_full = 0.85f; // from this height on the head takes weight 1
constexpr Band k_arm{0.72f, 0.18f};
// Side share: from |m| 0.04 over 0.16 the legs go wholly to one side.
constexpr float k_side_start = 0.04f, k_side_span = 0.16f;
// Arms: from |m| 0.32 over 0.22; forearm from 0.62, over a quarter.
constexpr float k_arm_start = 0.32f, k_arm_span = 0.22f;
constexpr float k_forearm_start = 0.62f, k_forearm_scale = 4.0f;

// Falls in a straight line from 1 at the centre to 0 one width away: tri(0.72, k_spine2) is 1 -
// 0.04 / 0.12 = 2/3. A NaN height fails the comparison and gives 0.
float tri(float h, Band b) {
    const float r = std::fabs(h - b.centre) / b.width;
    return r < 1.0f ? 1.0f - r : 0.0f;
}

float clamp_to(float v, float lo, float hi) {
    return std::clamp(v, lo, hi);
}

bool already_skinned(const GlbMesh& mesh) {
    for (const auto& w : mesh.weights) {
        if (w[0] + w[1] + w[2] + w[3] > k_skinned_weight_sum) {
            return true;
        }
    }
    return false;
}

} // namespace

void auto_skin(GlbMesh& mesh) {
    // Comes before the first write, so a mesh that is turned away keeps its names, joints and
    // weights.
    if (already_skinned(mesh) || mesh.positions.empty()) {
        return;
    }
    const std::size_t n = mesh.positions.size();
    mesh.joint_names.assign(k_auto_skin_joints.begin(), k_auto_skin_joints.end());
    mesh.joint_parents.assign(JointCount, std::nullopt);
    std::array<float, 16> identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
    mesh.inverse_bind_matrices.assign(JointCount, identity);
    mesh.joints.resize(n, {0, 0, 0, 0});
    mesh.weights.resize(n, {0, 0, 0, 0});

    constexpr float inf = std::numeric_limits<float>::infinity();
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& p : mesh.positions) {
        for (int k = 0; k < 3; ++k) {
            // A NaN coordinate fails both comparisons and so leaves the box as it was.
            if (p[k] < lo[k]) {
                lo[k] = p[k];
            }
            if (p[k] > hi[k]) {
                hi[k] = p[k];
            }
        }
    }
    const int up = mesh.y_up ? 1 : 2;
    const float base = lo[up];
    // The lower limit prevents a division by zero: a mesh with no height gets h = 0 everywhere and
    // falls in the foot band.
    const float span = std::max(hi[up] - lo[up], k_min_extent);
    const float centre = (lo[0] + hi[0]) * 0.5f;
    const float half = std::max((hi[0] - lo[0]) * 0.5f, k_min_extent);

    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = mesh.positions[i];
        const float h = clamp_to((p[up] - base) / span, 0.0f, 1.0f);
        const float m = clamp_to((p[0] - centre) / half, -1.0f, 1.0f);
        const float a = std::fabs(m);
        // s runs from 0 to 0.5. At m = 0.12 it is 0.25, so the left leg takes 0.75 and the right
        // 0.25; on the centre line each takes half.
        const float s = clamp_to((a - k_side_start) / k_side_span, 0.0f, 1.0f) * 0.5f;
        const float left = m >= 0.0f ? 0.5f + s : 0.5f - s;
        const float f = tri(h, k_arm);
        const float g = clamp_to((a - k_arm_start) / k_arm_span, 0.0f, 1.0f);
        const float arm = f * g;

        std::array<float, JointCount> w{};
        w[LFoot] = tri(h, k_foot) * left;
        w[RFoot] = tri(h, k_foot) * (1.0f - left);
        w[LCalf] = tri(h, k_calf) * left;
        w[RCalf] = tri(h, k_calf) * (1.0f - left);
        w[LThigh] = tri(h, k_thigh) * left;
        w[RThigh] = tri(h, k_thigh) * (1.0f - left);
        w[Pelvis] = tri(h, k_pelvis);
        // The spine gives up the share the arm takes, so where arm reaches 1 the spine no longer
        // pulls on the vertex.
        w[Spine0] = tri(h, k_spine0) * (1.0f - arm);
        w[Spine2] = tri(h, k_spine2) * (1.0f - arm);
        w[Spine3] = tri(h, k_spine3) * (1.0f - arm);
        w[Head] = h >= k_head_full ? 1.0f : tri(h, k_head);
        if (f > 0.0f && g > 0.0f) {
            // t hands the arm weight from upper arm to forearm: 0 up to |m| = 0.62, 0.5 at 0.745
            // and 1 from 0.87. The two parts still add up to arm.
            const float t = clamp_to((a - k_forearm_start) * k_forearm_scale, 0.0f, 1.0f);
            w[m >= 0.0f ? LUpperArm : RUpperArm] = (1.0f - t) * arm;
            w[m >= 0.0f ? LForearm : RForearm] = t * arm;
        }

        // The four strongest, by four selection steps (the first of equals wins).
        std::array<int, JointCount> joint{};
        for (int j = 0; j < JointCount; ++j) {
            joint[j] = j;
        }
        for (int k = 0; k < 4; ++k) {
            int best = k;
            for (int j = k + 1; j < JointCount; ++j) {
                if (w[j] > w[best]) {
                    best = j;
                }
            }
            std::swap(w[k], w[best]);
            // The index has to move with its weight, since after a swap the position in w no
            // longer tells the joint.
            std::swap(joint[k], joint[best]);
        }
        const float sum = w[0] + w[1] + w[2] + w[3];
        // A NaN sum fails this test too, so such a vertex gets the fallback instead of NaN
        // weights.
        if (sum > k_min_weight_sum) {
            const float inv = 1.0f / sum;
            for (int k = 0; k < 4; ++k) {
                mesh.joints[i][k] = static_cast<std::uint16_t>(joint[k]);
                mesh.weights[i][k] = w[k] * inv;
            }
        } else {
            mesh.joints[i] = {0, 0, 0, 0};
            mesh.weights[i] = {1, 0, 0, 0};
        }
    }
}

} // namespace quarn
