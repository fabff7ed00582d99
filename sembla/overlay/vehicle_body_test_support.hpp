// Test support for the vehicle body and texture suites: the simulated vehicle beside the
// drawables fixture, a `Services` cell and a `ModState`, with the fixture changes the suites
// share: the body drawable drawn with the fixture's first shader group (shader 0 has no diffuse
// slot, shader 1 has), and the second drawable entry given records of its own (LOD 1's), so that
// hiding the alternate drawables does not touch the body.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/core/services.hpp"
#include "quarn/install/vehicle_test_support.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/vehicle_body.hpp"
#include "sembla/overlay/vehicle_textures.hpp"

namespace sembla::testing {

class VehicleBodyTest : public quarn::testing::VehicleTest {
protected:
    VehicleBodyTest() {
        quarn::rt::set_debug_enabled(true);
        put<std::uint64_t>(drawable() + 0x10, r().shader_groups[0]);
        put<std::uint64_t>(alternate() + 0x50, v().lods[1]);
        vs().veh_tex_keep = {k_default_tex_keep};
    }
    ~VehicleBodyTest() override { quarn::rt::set_debug_enabled(false); }

    std::uint64_t alternate() const { return v().drawable_array + 272; }
    quarn::Ctx ctx() { return {&services, now_ms}; }
    VehicleState& vs() { return held->vehicle_state; }
    ModState& mod() { return *held; }

    // The install of the tick for the simulated vehicle, the mesh given.
    void install(std::uint32_t grid = 8) {
        vs().vehicle_glb_path = "C:\\m\\veh.glb";
        install_vehicle_mesh(vs(), ctx(), v().entity, quarn::testing::grid_mesh(grid, grid),
                             "C:\\m\\veh.tex");
    }
    // A registered dictionary of one fresh texture, as the vehicle texture.
    std::uint64_t give_texture() {
        const std::uint64_t texture = fixture.new_texture();
        const std::uint64_t list[] = {texture};
        vs().vehicle_texture = quarn::TextureDict{1, fixture.add_dictionary(list)};
        return texture;
    }
    // One tick that does not reach the target search.
    void tick() {
        vs().vehicle_timer = 10.0f;
        now_ms += 16;
        vehicle_tick(mod(), ctx());
    }
    bool logged(const std::string& text) const {
        for (const std::string& line : log_texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // The game rewrites the first 16 bytes a host's vertex data start with.
    void flip_head(const quarn::VehicleRollbackEntry& e) {
        for (std::uint64_t i = 0; i < 16; ++i) {
            put<std::uint8_t>(e.vertex_data + i,
                              static_cast<std::uint8_t>(~get<std::uint8_t>(e.vertex_data + i)));
        }
    }
    std::string hex(std::uint64_t value) const { return quarn::rt::format("{:#x}", value); }

    quarn::ServicesCell services;
    ModStateHandle state = ModStateHandle::make();
    quarn::rt::ExclusiveBorrow<ModState> held = state.borrow_mut();
    std::uint64_t now_ms = 10000;
};

} // namespace sembla::testing
