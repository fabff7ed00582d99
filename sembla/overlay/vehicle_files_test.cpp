// The body install's file steps: the mesh file read and parsed, the baked texture found beside
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "sembla/overlay/overlay_files_test_support.hpp"
#include "sembla/overlay/overlay_glb_test_support.hpp"
#include "sembla/overlay/vehicle_body.hpp"

namespace sembla {
namespace {

// Each test starts with a reset log and with debug on. Both settings outlive the fixture object,
// so the destructor puts them back for the tests that follow.
struct VehicleBodyFiles : ::testing::Test {
    VehicleBodyFiles() {
        quarn::rt::reset_log_for_tests();
        quarn::rt::set_debug_enabled(true);
        // A path that leads nowhere, so that no game memory is needed past the files.
        v.vehicle_drawable_paths = {{0x28, 0x08}};
    }
    ~VehicleBodyFiles() override {
        quarn::rt::set_debug_enabled(false);
        quarn::rt::reset_log_for_tests();
    }
    void install(const std::string& path) {
        // Writes the field directly, not through set_vehicle_glb, so no earlier install is undone
        // and the target flag keeps its value. The 0 passed below is the 0x0 of the expected
        // install line.
        v.vehicle_glb_path = path;
        install_vehicle_body(v, {&services, 5'000'000}, 0);
    }
    bool logged(const std::string& text) const {
        for (const std::string& line : files.log_texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    test::FileFolder files;
    quarn::ServicesCell services;
    VehicleState v;
};

TEST_F(VehicleBodyFiles, UnreadableOrBrokenMeshClearsTheSetting) {
    const std::string missing = files.path("mods/veh/missing.glb");
    install(missing);
    EXPECT_FALSE(v.vehicle_glb_path.has_value());
    EXPECT_TRUE(logged("sembla: vehicle glb: '" + missing + "' not found"));
    // A failed read leaves the target unset, while an install that ends with 0 swaps sets it, as
    // the next test shows.
    EXPECT_FALSE(v.vehicle_target_set);

    files.put("mods/veh/broken.glb", "glTF but not really");
    install(files.path("mods/veh/broken.glb"));
    EXPECT_FALSE(v.vehicle_glb_path.has_value());
    bool parse_line = false;
    // Compared by prefix, so the wording after the colon may change freely.
    for (const std::string& line : files.log_texts()) {
        parse_line |= line.starts_with("sembla: vehicle glb parse failed: ");
    }
    EXPECT_TRUE(parse_line);
    EXPECT_FALSE(v.vehicle_mesh.has_value());
}

TEST_F(VehicleBodyFiles, BakedTextureBesideTheMeshIsLoaded) {
    const test::Bytes glb = test::mesh_glb(test::textured_quad());
    // The folder has a dot and the file name has none. The side file is mods/v.d/veh.tex; cutting
    // the path at its last dot would give mods/v.tex instead.
    files.put("mods/v.d/veh", std::string(glb.begin(), glb.end()));
    install(files.path("mods/v.d/veh"));
    EXPECT_TRUE(v.vehicle_glb_path.has_value());
    EXPECT_TRUE(v.vehicle_mesh.has_value());
    EXPECT_FALSE(v.vehicle_tex_exists);
    EXPECT_TRUE(v.vehicle_target_set);
    EXPECT_TRUE(logged("sembla: vehicle install on lazer 0x0: 0 swap(s)"));

    // A side file of the wrong size exists, but gives no texture.
    files.put("mods/v.d/veh.tex", std::string(9, '\2'));
    v.vehicle_target_set = false;
    install(files.path("mods/v.d/veh"));
    // The flag tells only that the side file is there, so it can be true while no texture was
    // made.
    EXPECT_TRUE(v.vehicle_tex_exists);
    EXPECT_FALSE(v.vehicle_texture.has_value());
    for (const std::string& line : files.log_texts()) {
        // load_vehicle_texture logs with this prefix only when debug is on, so the fixture's
        // switch is what gives the missing line a meaning.
        EXPECT_FALSE(line.starts_with("sembla: vehicle texture ")) << line;
    }
}

} // namespace
} // namespace sembla
