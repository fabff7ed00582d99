// Test support for the ped installs: the figure mesh that fits the simulated skeleton, seven
// joints (hips, spine, head, both arms, both thighs) at the fixture's bones in centimetres,
// mirrored along x, each with a box of quads around it skinned whole to that joint.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/install/ped_skeleton.hpp"
#include "quarn/install/skeleton_fit.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn::testing {

inline constexpr const char* k_figure_joint_names[7] = {"Hips",
                                                        "Spine",
                                                        "Head",
                                                        "mixamorig:LeftArm",
                                                        "mixamorig:RightArm",
                                                        "mixamorig:LeftUpLeg",
                                                        "mixamorig:RightUpLeg"};
inline constexpr std::uint32_t k_figure_joint_bones[7] = {1, 2, 7, 8, 9, 10, 11};

inline std::array<float, 16> figure_translation(const FitPoint& p) {
    std::array<float, 16> m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = -p[0];
    m[13] = -p[1];
    m[14] = -p[2];
    return m;
}

// A box of `grid` x `grid` quads a side around `centre`, skinned whole to `joint`.
inline void add_figure_box(GlbMesh& mesh, const FitPoint& centre, float half, std::uint16_t joint,
                           int grid) {
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            const auto first = static_cast<std::uint32_t>(mesh.positions.size());
            for (int i = 0; i <= grid; ++i) {
                for (int j = 0; j <= grid; ++j) {
                    FitPoint p = centre;
                    p[axis] += side * half;
                    p[(axis + 1) % 3] += half * (2.0f * i / grid - 1);
                    p[(axis + 2) % 3] += half * (2.0f * j / grid - 1);
                    mesh.positions.push_back(p);
                    FitPoint n{0, 0, 0};
                    n[axis] = side;
                    mesh.normals.push_back(n);
                    mesh.joints.push_back({joint, 0, 0, 0});
                    mesh.weights.push_back({1, 0, 0, 0});
                }
            }
            for (int i = 0; i < grid; ++i) {
                for (int j = 0; j < grid; ++j) {
                    const std::uint32_t a = first + i * (grid + 1) + j;
                    const std::uint32_t b = a + 1, c = a + grid + 1, d = c + 1;
                    mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
                }
            }
        }
    }
}

inline constexpr int k_figure_grid = 3; // quads per box edge

// The figure's first `joints` joints (all seven by default) on the skeleton's bones; the legs
// stand alone, so that no leg joint borrows the hips' slot on the upper part.
inline GlbMesh figure_mesh(std::uint64_t skeleton, int grid = k_figure_grid,
                           std::size_t joints = 7) {
    static const std::optional<std::uint16_t> k_parents[7] = {std::nullopt, 0,           1, 1, 1,
                                                              std::nullopt, std::nullopt};
    const std::vector<BonePosition> bones = skeleton_bone_positions(skeleton);
    GlbMesh m;
    for (std::size_t j = 0; j < joints && j < 7; ++j) {
        m.joint_names.push_back(k_figure_joint_names[j]);
        const FitPoint at = bones[k_figure_joint_bones[j]].position;
        const FitPoint bind = {-100 * at[0], 100 * at[1], 100 * at[2]};
        m.inverse_bind_matrices.push_back(figure_translation(bind));
        add_figure_box(m, bind, 5, static_cast<std::uint16_t>(j), grid);
        m.joint_parents.push_back(k_parents[j]);
    }
    return m;
}

} // namespace quarn::testing
