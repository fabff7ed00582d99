// Test support for the vehicle suites: a game with the simulated drawables and a vehicle in
// them, and the meshes the installs are given.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/game/drawables_test_support.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "sim/game/sim_vehicle.hpp"

namespace quarn::testing {

class VehicleTest : public DrawablesTest {
protected:
    const quarn::sim::SimVehicleRecords& v() const { return vehicle.records(); }
    std::uint64_t drawable() const { return v().drawable; }

    quarn::sim::SimVehicle vehicle{fixture};
};

// A Y-up grid of nx by nz vertices over [-0.9, 0.9] x [-0.4, 0.4] with a gentle bump, two
// triangles per cell, normals, texture coordinates and colours.
inline GlbMesh grid_mesh(std::uint32_t nx, std::uint32_t nz) {
    GlbMesh mesh;
    for (std::uint32_t z = 0; z < nz; ++z) {
        for (std::uint32_t x = 0; x < nx; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(nx - 1);
            const float w = static_cast<float>(z) / static_cast<float>(nz - 1);
            mesh.positions.push_back(
                {-0.9f + 1.8f * u, 0.1f * std::sin(6.0f * u) * w, -0.4f + 0.8f * w});
            mesh.normals.push_back({0.0f, 1.0f, 0.0f});
            mesh.uvs.push_back({u, w});
            mesh.colors.push_back(0xFF000000u | (x * 8 & 0xFF) | (z * 8 & 0xFF) << 8);
        }
    }
    for (std::uint32_t z = 0; z + 1 < nz; ++z) {
        for (std::uint32_t x = 0; x + 1 < nx; ++x) {
            const std::uint32_t a = z * nx + x;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + nx, a + 1, a + nx + 1, a + nx});
        }
    }
    return mesh;
}

} // namespace quarn::testing
