// Test support for the ped installs: the drawables fixture with its own drawable set, a skinned
// test mesh of seven boxes, one around each of seven humanoid joints placed on the fixture's
// bones (in centimetres, mirrored along x, so that a fit must scale, mirror and move it), and a
// texture context that hands out dictionaries made before the test's snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/install/install_settings.hpp"
#include "quarn/install/install_test_support.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn::testing {

inline constexpr const char* k_joint_names[7] = {"Hips",
                                                 "Spine",
                                                 "Head",
                                                 "mixamorig:LeftArm",
                                                 "mixamorig:RightArm",
                                                 "mixamorig:LeftUpLeg",
                                                 "mixamorig:RightUpLeg"};
inline constexpr std::uint32_t k_joint_bones[7] = {1, 2, 7, 8, 9, 10, 11};
inline constexpr int k_grid = 3; // quads per box edge

inline std::array<float, 16> translation(const quarn::FitPoint& p) {
    std::array<float, 16> m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = -p[0];
    m[13] = -p[1];
    m[14] = -p[2];
    return m;
}

// A box of 6 x 3 x 3 quads around `centre` (centimetres), skinned whole to `joint`.
inline void add_box(quarn::GlbMesh& mesh, const quarn::FitPoint& centre, float half,
                    std::uint16_t joint) {
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            const auto first = static_cast<std::uint32_t>(mesh.positions.size());
            for (int i = 0; i <= k_grid; ++i) {
                for (int j = 0; j <= k_grid; ++j) {
                    quarn::FitPoint p = centre;
                    p[axis] += side * half;
                    p[(axis + 1) % 3] += half * (2.0f * i / k_grid - 1);
                    p[(axis + 2) % 3] += half * (2.0f * j / k_grid - 1);
                    mesh.positions.push_back(p);
                    quarn::FitPoint n{0, 0, 0};
                    n[axis] = side;
                    mesh.normals.push_back(n);
                    mesh.joints.push_back({joint, 0, 0, 0});
                    mesh.weights.push_back({1, 0, 0, 0});
                }
            }
            for (int i = 0; i < k_grid; ++i) {
                for (int j = 0; j < k_grid; ++j) {
                    const std::uint32_t a = first + i * (k_grid + 1) + j;
                    const std::uint32_t b = a + 1, c = a + k_grid + 1, d = c + 1;
                    mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
                }
            }
        }
    }
}

class PedMeshTest : public InstallTest {
protected:
    PedMeshTest() {
        quarn::set_install_settings({});
        put<std::uint64_t>(r().draw_object + 8, r().drawables[0]); // its own drawable
        bones = quarn::skeleton_bone_positions(r().skeleton);
        mesh = test_mesh();
        // Dictionaries made before the snapshot, so that the game bytes they need do not
        // count as the install's.
        for (std::size_t i = 0; i < 3; ++i) {
            premade.push_back(dictionary_of(fixture.new_texture()));
        }
        context.create = &PedMeshTest::create_premade;
    }
    static std::optional<std::int32_t> create_premade(void* owner, std::string_view name,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels) {
        auto* self = static_cast<PedMeshTest*>(owner);
        self->created.push_back({std::string(name), width, height,
                                 std::vector<std::uint8_t>(pixels.begin(), pixels.end())});
        return self->premade[(self->created.size() - 1) % self->premade.size()];
    }
    ~PedMeshTest() override { quarn::set_install_settings({}); }

    // Seven joints in centimetres, mirrored along x, with a box around each.
    quarn::GlbMesh test_mesh() const {
        quarn::GlbMesh m;
        for (std::size_t j = 0; j < 7; ++j) {
            m.joint_names.push_back(k_joint_names[j]);
            const quarn::FitPoint at = bones[k_joint_bones[j]].position;
            const quarn::FitPoint bind = {-100 * at[0], 100 * at[1], 100 * at[2]};
            m.inverse_bind_matrices.push_back(translation(bind));
            add_box(m, bind, 5, static_cast<std::uint16_t>(j));
        }
        // The legs stand alone, so that no leg joint borrows the hips' slot on the upper part.
        m.joint_parents = {std::nullopt, 0, 1, 1, 1, std::nullopt, std::nullopt};
        return m;
    }

    bool fixture_unchanged() const {
        return quarn::sim::SimDrawables::diff(before, fixture.snapshot()).empty();
    }

    std::vector<quarn::BonePosition> bones;
    quarn::GlbMesh mesh;
    std::vector<std::int32_t> premade;
};

} // namespace quarn::testing
