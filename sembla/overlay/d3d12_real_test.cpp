// The overlay's hooks and draw on the platform's real Direct3D 12 (under Wine: its d3d12.dll on
// a Vulkan driver). The host program's renderer stands for the game: its window, device, direct
// queue and flip-sequential swap chain, a cleared frame submitted and presented, the presented
// buffer read back. It needs a display: without one no window can be made and the tests fail.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "quarn-rt/format.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/d3d12_present.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_rows.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sim/host/sim_host.hpp"
#include "tools/host/host_d3d12.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

using namespace sembla;

namespace {

// Both are passed to the window's start, the rasterizer and the size checks, so the buffer read
// back and the expected frame have the same layout: 320 x 200 pixels, or 256,000 bytes at 4 bytes
// a pixel.
constexpr unsigned k_width = 320;
constexpr unsigned k_height = 200;
constexpr long k_ok = 0;

// A COM object begins with the pointer to its function table, so one read through the object gives
// the table. The const levels keep the tests from writing a slot by mistake.
void* const* table_of(void* object) {
    return *static_cast<void* const* const*>(object);
}

// A failed start is recorded here without ending the test, and null is returned, so each caller
// checks the pointer before using it.
host_d3d12::Renderer* start_game(std::uint32_t format) {
    std::string error;
    host_d3d12::Renderer* game = host_d3d12::start(k_width, k_height, format, error);
    EXPECT_NE(game, nullptr) << error << ": the tests need a display, a Vulkan driver "
                             << "(VK_ICD_FILENAMES) and a wineserver started under that display";
    return game;
}

// The game's clear colour in the buffer's format.
std::vector<std::uint8_t> clear_pixel(std::uint32_t format) {
    const std::uint8_t* c = host_d3d12::k_clear_rgba;
    // Packed with red in the lowest byte, as convert_row takes canvas pixels. Alpha is widened to
    // unsigned first, because an int shifted by 24 could run into the sign bit.
    const std::uint32_t canvas =
        c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
    std::vector<std::uint8_t> out(overlay_format_bytes(format));
    convert_row(out, std::span(&canvas, 1), format);
    return out;
}

// What the buffer must hold: the box scene's covered canvas pixels converted at their place,
// `clear` elsewhere.
std::vector<std::uint8_t> expected_frame(std::uint32_t format,
                                         const std::vector<std::uint8_t>& clear,
                                         std::size_t& out_covered) {
    const FrameScene scene = *make_frame_scene("box");
    RasterTarget target;
    const CanvasRect rect =
        rasterize_overlay(scene.slots, scene.view, scene.instances, k_width, k_height, target);
    const std::uint32_t bytes = overlay_format_bytes(format);
    std::vector<std::uint8_t> out;
    // The frame starts as clear pixels laid end to end with no padding between rows; the offsets
    // below rely on that.
    for (unsigned i = 0; i < k_width * k_height; ++i) {
        out.insert(out.end(), clear.begin(), clear.end());
    }
    out_covered = 0;
    const OverlayCanvases& c = target.canvases;
    // If the rasterizer drew nothing the loop never runs: the frame stays clear and the covered
    // count stays 0.
    for (std::uint32_t r = 0; rect.drawn == 1 && r < c.height; ++r) {
        for (std::uint32_t col = 0; col < c.width; ++col) {
            const std::size_t i = std::size_t{r} * c.width + col;
            // Infinite depth marks a canvas pixel that nothing covered. Written as a negated
            // less-than, the test skips a NaN depth too.
            if (!(c.depth[i] < std::numeric_limits<float>::infinity())) {
                continue;
            }
            ++out_covered;
            // The canvas covers only the box's rectangle, so its place is added to get the frame's
            // pixel. With rect at (10, 5), r = 2, col = 3 and 4 bytes a pixel this is ((5 + 2) *
            // 320 + 10 + 3) * 4 = 9012.
            const std::size_t at = ((std::size_t{rect.y} + r) * k_width + rect.x + col) * bytes;
            convert_row(std::span(out).subspan(at, bytes), std::span(c.color).subspan(i, 1),
                        format);
        }
    }
    return out;
}

// Fills the slots before publishing the scene, so that the scene does not appear ahead of the slot
// contents it is drawn with.
void publish_box_scene() {
    FrameScene scene = *make_frame_scene("box");
    OverlayShared& shared = overlay_shared();
    for (std::uint32_t i = 0; i < scene.slots.entries.size(); ++i) {
        if (scene.slots.entries[i]) {
            std::optional<OverlaySlot> slot = std::move(scene.slots.entries[i]);
            swap_overlay_slot(shared, i, slot);
        }
    }
    publish_overlay_scene(shared, scene.view, scene.instances);
}

QUARN_WINAPI void real_sleep(std::uint32_t ms) {
    Sleep(ms);
}

// The three slots a game's swap chain and queue call through.
struct Slots {
    void* present;
    void* present1;
    void* execute;
    friend bool operator==(const Slots&, const Slots&) = default;
};

// Reads the tables as they are at the time of the call, so two results compared show whether a
// slot was patched or restored. The indices count from IUnknown's first method: 8 is Present, 22
// is Present1, and 10 on the queue is ExecuteCommandLists.
Slots slots_of(const host_d3d12::Renderer& game) {
    void* const chain = host_d3d12::swap_chain(game);
    return {table_of(chain)[8], table_of(chain)[22], table_of(host_d3d12::queue(game))[10]};
}

class RealD3d12Overlay : public ::testing::Test {
protected:
    RealD3d12Overlay() {
        // Real time for the removal's wait; the log lines kept.
        using quarn::rt::HostLink;
        host_.set_cell_function(&HostLink::sleep, reinterpret_cast<void*>(&real_sleep));
        host_.set_cell_function(&HostLink::query_performance_counter,
                                reinterpret_cast<void*>(&QueryPerformanceCounter));
        host_.set_cell_function(&HostLink::query_performance_frequency,
                                reinterpret_cast<void*>(&QueryPerformanceFrequency));
    }
    // Runs before host_ is destroyed, so the removal can still sleep and log through it. It also
    // takes the hooks out when an ASSERT ends a test early; after a test's own removal it is a
    // second call.
    ~RealD3d12Overlay() override { remove_overlay_hooks(); }

    // Looks for the text anywhere in the line, so a time stamp in front of it does not matter.
    bool logged_starting(std::string_view text) const {
        for (const std::string& line : host_.debug_lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    quarn::sim::SimHost host_;
};

} // namespace

TEST_F(RealD3d12Overlay, CoveredPixelsAreTheCanvasInTheBufferFormat) {
    for (const std::uint32_t format : {k_format_r8g8b8a8_unorm, k_format_b8g8r8a8_unorm,
                                       k_format_r10g10b10a2_unorm, k_format_r16g16b16a16_float}) {
        SCOPED_TRACE(format);
        host_d3d12::Renderer* game = start_game(format);
        ASSERT_NE(game, nullptr);
        // The game's swap chain and queue exist already, so the slots checked next are the ones
        // its calls go through.
        const auto installed = install_overlay_hooks();
        ASSERT_TRUE(installed.has_value()) << installed.error();
        const Slots patched = slots_of(*game);
        EXPECT_EQ(patched.present, reinterpret_cast<void*>(&present_detour));
        EXPECT_EQ(patched.present1, reinterpret_cast<void*>(&present1_detour));
        EXPECT_EQ(patched.execute, reinterpret_cast<void*>(&execute_command_lists_detour));
        publish_box_scene();

        ASSERT_EQ(host_d3d12::present_frame(*game), k_ok);
        // The frame is submitted through the queue before it is presented, so by now the detours
        // must have seen the game's own queue.
        EXPECT_EQ(overlay_shared().hooks.captured_queue.load(),
                  reinterpret_cast<std::uintptr_t>(host_d3d12::queue(*game)));
        const std::vector<std::uint8_t> pixels = host_d3d12::read_presented(*game);
        const std::uint32_t bytes = overlay_format_bytes(format);
        // Checked before the first pixel is copied and the buffers are indexed, which need a full
        // frame.
        ASSERT_EQ(pixels.size(), std::size_t{k_width} * k_height * bytes);
        // The clear colour as the GPU converted it, from the corner the box never reaches; in
        // 8 bits exactly the game's bytes.
        const std::vector<std::uint8_t> clear(pixels.begin(), pixels.begin() + bytes);
        // The 10-bit format also has 4 bytes a pixel, so size alone does not single out the 8-bit
        // ones. For the 10-bit and float formats the GPU's own rounding is taken as the reference.
        if (bytes == 4 && format != k_format_r10g10b10a2_unorm) {
            EXPECT_EQ(clear, clear_pixel(format));
        }
        std::size_t covered = 0;
        const std::vector<std::uint8_t> expected = expected_frame(format, clear, covered);
        // Without this a frame with no box in it would match an expected frame with no box either.
        EXPECT_GT(covered, 1000u);
        EXPECT_EQ(std::vector<std::uint8_t>(expected.begin(), expected.begin() + bytes), clear);
        // Differing bytes are counted and checked once; a check per byte could print hundreds of
        // thousands of failures for one bad frame.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            wrong += pixels[i] != expected[i] ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(logged_starting("sembla[d3d12-fallback]: hooks installed (Present=0x"));
        // The log is kept across the four formats; the format number in this text ties the line to
        // the current round.
        EXPECT_TRUE(logged_starting(quarn::rt::format(
            "sembla[d3d12-fallback]: first 3D frame rendered ({}x{} fmt={} bbox=", k_width,
            k_height, format)));
        // The hooks come out while the game's objects still exist, and the next round installs
        // them afresh.
        remove_overlay_hooks();
        host_d3d12::stop(game);
    }
}

TEST_F(RealD3d12Overlay, AfterTheRemovalTheSlotsAreTheGamesAndPresentLeavesTheBufferAlone) {
    host_d3d12::Renderer* game = start_game(k_format_r8g8b8a8_unorm);
    ASSERT_NE(game, nullptr);
    const Slots before = slots_of(*game);
    ASSERT_TRUE(install_overlay_hooks().has_value());
    publish_box_scene();
    EXPECT_NE(slots_of(*game), before);
    // A frame goes through the detours first, so the removal is tested after the overlay has been
    // at work and not just after an install.
    ASSERT_EQ(host_d3d12::present_frame(*game), k_ok);

    remove_overlay_hooks();
    EXPECT_EQ(slots_of(*game), before);
    EXPECT_FALSE(overlay_hooks_installed());
    publish_box_scene(); // a scene left published draws nothing without the hooks
    ASSERT_EQ(host_d3d12::present_frame(*game), k_ok);
    const std::vector<std::uint8_t> pixels = host_d3d12::read_presented(*game);
    ASSERT_EQ(pixels.size(), std::size_t{k_width} * k_height * 4);
    const std::vector<std::uint8_t> clear = clear_pixel(k_format_r8g8b8a8_unorm);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The clear pixel repeats every 4 bytes, so byte 6 of the frame is compared with its byte
        // 2.
        wrong += pixels[i] != clear[i % clear.size()] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    // The second publish came after the removal, so the scene is taken out by hand here and not
    // left for a later test.
    clear_overlay_slots(overlay_shared());
    empty_overlay_scene(overlay_shared());
    host_d3d12::stop(game);
}

// The hooks go in while the render thread waits between two frames: Wine 8.0's dxgi and d3d12
// deadlock when one thread makes a device or a factory while another presents. They come out
// while it presents.
TEST_F(RealD3d12Overlay, ARenderThreadPresentingWhileTheHooksGoInAndOut) {
    std::atomic<int> opened{0}; // 1 ready, -1 failed
    std::atomic<bool> stop{false};
    // `pause` is this thread's request and `paused` the render thread's answer.
    std::atomic<bool> pause{false};
    std::atomic<bool> paused{false};
    // Counts presents that returned, failed ones included, so that a failing Present shows up in
    // `failed` and does not leave the waits below hanging.
    std::atomic<int> presents{0};
    std::atomic<int> failed{0};
    // The render thread owns its window, so that its Present never waits for this thread's
    // messages.
    std::thread render([&] {
        host_d3d12::Renderer* game = start_game(k_format_r8g8b8a8_unorm);
        if (game == nullptr) {
            opened.store(-1);
            return;
        }
        // Read before `opened` becomes 1, and so before the other thread can install anything.
        const Slots before = slots_of(*game);
        opened.store(1);
        while (!stop.load()) {
            // Answered only between frames: once `paused` is true no present is running, and none
            // starts until the loop has seen `pause` go false.
            paused.store(pause.load());
            if (paused.load()) {
                Sleep(1);
                continue;
            }
            failed.fetch_add(host_d3d12::present_frame(*game) != k_ok ? 1 : 0);
            presents.fetch_add(1);
        }
        // `stop` is set after the last round's removal, so the game's own slots must be back by
        // now.
        EXPECT_EQ(slots_of(*game), before);
        EXPECT_TRUE(host_d3d12::gpu_idle(*game));
        host_d3d12::stop(game);
    });
    while (opened.load() == 0) {
        Sleep(1);
    }
    // A present already under way when the count is read is counted too. Of the 2 awaited after a
    // removal, at least the last therefore began with the hooks out.
    const auto wait_for_presents = [&](int n) {
        const int target = presents.load() + n;
        while (presents.load() < target) {
            Sleep(1);
        }
    };
    for (int round = 0; opened.load() == 1 && round < 4; ++round) {
        pause.store(true);
        // The presents awaited at the end of the previous round have already put `paused` back to
        // false, so an old answer cannot end this wait.
        while (!paused.load()) {
            Sleep(1);
        }
        ASSERT_TRUE(install_overlay_hooks().has_value());
        publish_box_scene();
        pause.store(false);
        wait_for_presents(3);
        remove_overlay_hooks();
        wait_for_presents(2);
    }
    stop.store(true);
    // The thread uses this function's locals by reference, so it is joined before the results are
    // read and `opened` is asserted.
    render.join();
    ASSERT_EQ(opened.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    for (const std::string& line : host_.debug_lines()) {
        EXPECT_EQ(line.find("still inside"), std::string::npos) << line;
    }
    EXPECT_TRUE(logged_starting("sembla[d3d12-fallback]: first 3D frame rendered"));
}

#endif
