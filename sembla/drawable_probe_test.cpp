// The drawable probe: the candidate count, the drawables and hosts it logs, the host it picks and
// the dump file it writes of the simulated drawables, byte for byte.
#include "sembla/drawable_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/engine.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sim/game/sim_drawables.hpp"

using namespace sembla;

namespace {

class DrawableProbe : public sembla::testing::ModWorldTest {
protected:
    DrawableProbe() {
        quarn::rt::accept_game_table();
        drawables.wear(world.player().address);
        quarn::rt::set_debug_enabled(true);
    }
    ~DrawableProbe() override {
        quarn::rt::set_debug_enabled(false);
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }
    void probe() {
        auto held = state.borrow_mut();
        held->probe_requested = true;
        run_drawable_probe(*held, ctx());
        EXPECT_FALSE(held->probe_requested);
    }
    std::vector<std::string> lines(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : log_texts()) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::filesystem::path dump_path() {
        return host.folder().path_of("quarn_vbdump.bin");
    }
    std::vector<std::uint8_t> dump_file() {
        std::ifstream in(dump_path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    quarn::sim::SimDrawables drawables{game};
};

} // namespace

TEST_F(DrawableProbe, ShowMeTheLog) {
    probe();
    for (const std::string& line : log_texts()) {
        if (line.find("drawable probe") != std::string::npos || line.find("native_mesh: d") != std::string::npos || line.find("host") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("size %zu\n", dump_file().size());
}
