// Test support for the overlay's Direct3D 12 side on the simulated process: kernel32, user32,
// d3d12.dll and dxgi.dll in a simulated loader list, and a game that made its device, direct
// queue and swap chain as a game does. Test programs only (native build).
#pragma once

#if !defined(_WIN32)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quarn-rt/sys.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/windows/sim_d3d12.hpp"
#include "sim/windows/sim_system.hpp"
#include "sim/windows/sim_windows.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

namespace sembla::test {

// The simulated process; the hooks are removed again before it ends.
struct D3d12Process {
    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
    quarn::sim::SimWindows windows{&game};
    quarn::sim::SimSystem system;
    quarn::sim::SimD3d12 d3d;

    explicit D3d12Process(quarn::sim::SystemModules modules = {},
                          quarn::sim::SimD3d12Options options = {})
        : system(game, windows, modules), d3d(game, windows, system, options) {
        quarn::rt::set_simulated_peb(windows.peb());
    }
    ~D3d12Process() {
        remove_overlay_hooks();
        quarn::rt::set_simulated_peb(nullptr);
    }

    // The log's texts, without the time stamps.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const std::string& line : host.debug_lines()) {
            const std::size_t end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }
    // The host's sleep takes real time from now on (and still moves the host's clock), so that
    // the removal's bounded wait gives the render threads time to run on a loaded machine.
    void sleep_for_real() {
        static std::atomic<quarn::sim::SimHost*> sleeping_host{nullptr};
        sleeping_host = &host;
        struct Real {
            static QUARN_WINAPI void sleep(std::uint32_t ms) {
                sleeping_host.load()->advance_ms(ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
        };
        host.set_cell_function(&quarn::rt::HostLink::sleep, reinterpret_cast<void*>(&Real::sleep));
    }
    bool logged(std::string_view text) const {
        const std::vector<std::string> lines = log();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // The calls of the trace that begin with one of `prefixes`, in order.
    std::vector<std::string> calls_of(std::initializer_list<std::string_view> prefixes) const {
        std::vector<std::string> out;
        for (const std::string& call : system.calls()) {
            for (std::string_view prefix : prefixes) {
                if (call.starts_with(prefix)) {
                    out.push_back(call);
                    break;
                }
            }
        }
        return out;
    }
};

// What a game has made: a device, a direct queue and a swap chain.
struct GameObjects {
    void* device = nullptr;
    void* queue = nullptr;
    void* swap_chain = nullptr;
};

inline GameObjects make_game_objects(quarn::sim::SimD3d12& d3d, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t format) {
    GameObjects game;
    game.device = d3d.create_device();
    game.queue = d3d.create_queue(game.device);
    game.swap_chain = d3d.create_swap_chain(game.queue, width, height, format);
    return game;
}

inline void release_game_objects(quarn::sim::SimD3d12& d3d, const GameObjects& game) {
    d3d.release(game.swap_chain);
    d3d.release(game.queue);
    d3d.release(game.device);
}

// The frame tool's box in slot 0, published as the frame's scene.
inline void publish_box_scene(OverlayShared& shared) {
    FrameScene scene = *make_frame_scene("box");
    for (std::uint32_t i = 0; i < scene.slots.entries.size(); ++i) {
        if (scene.slots.entries[i]) {
            std::optional<OverlaySlot> slot = std::move(scene.slots.entries[i]);
            swap_overlay_slot(shared, i, slot);
        }
    }
    publish_overlay_scene(shared, scene.view, scene.instances);
}

} // namespace sembla::test

#endif
