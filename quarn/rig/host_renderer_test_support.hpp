// Test helper: a host renderer module whose exports a test chooses, recording every lookup and
// call, reached through `fake_lookup` while `g_fake_host` points at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/rig/host_renderer.hpp"

namespace quarn::test {

// The flags are read at lookup time, while `verdict` is read at each register call and may change
// under a resolved cell.
struct FakeHost {
    bool loaded = true;
    bool has_submit = true;
    bool has_register = true;
    bool has_clear = true;
    std::int32_t verdict = 0;
    std::vector<std::string> lookups;
    std::vector<std::string> calls;
    std::vector<std::uint8_t> last_glb;
    std::vector<std::uint8_t> last_view;
    // Starts at a count no test submits, so that a submit of zero instances can be told from no
    // submit.
    std::uint64_t last_count = 99;
};
// The lookup and the exports are plain functions without a context argument, so they reach the
// fake through this pointer. It must be set before any of them runs.
inline FakeHost* g_fake_host = nullptr;

inline std::int32_t QUARN_WINAPI fake_register(std::uint32_t slot, const std::uint8_t* bytes,
                                               std::uint64_t length) {
    // Reads four bytes whatever `length` says, so the payload must hold at least four.
    g_fake_host->calls.push_back("register " + std::to_string(slot) + " " + std::to_string(length) +
                                 " " + std::string(reinterpret_cast<const char*>(bytes), 4));
    g_fake_host->last_glb.assign(bytes, bytes + length);
    return g_fake_host->verdict;
}
inline void QUARN_WINAPI fake_submit(const Scene3dView* view, const Scene3dInstance* instances,
                                     std::uint64_t count) {
    g_fake_host->calls.push_back("submit " + std::to_string(count));
    const auto* v = reinterpret_cast<const std::uint8_t*>(view);
    // Kept as raw bytes, so that tests can check offsets as well as values.
    g_fake_host->last_view.assign(v, v + sizeof(Scene3dView));
    g_fake_host->last_count = count;
    // Holds for a count of zero too: an empty list must still arrive with a non-null pointer.
    EXPECT_NE(instances, nullptr);
}
inline void QUARN_WINAPI fake_clear() {
    g_fake_host->calls.push_back("clear");
}

inline std::optional<std::uintptr_t> fake_lookup(std::string_view module, std::string_view name) {
    // Recorded before the outcome is known, so failed lookups count as well.
    g_fake_host->lookups.push_back(std::string(module) + "!" + std::string(name));
    if (!g_fake_host->loaded || module != "default_ostrel.dll") {
        return std::nullopt;
    }
    if (name == "quarn_scene3d_register_glb" && g_fake_host->has_register) {
        return reinterpret_cast<std::uintptr_t>(&fake_register);
    }
    if (name == "quarn_scene3d_submit" && g_fake_host->has_submit) {
        return reinterpret_cast<std::uintptr_t>(&fake_submit);
    }
    if (name == "quarn_scene3d_clear" && g_fake_host->has_clear) {
        return reinterpret_cast<std::uintptr_t>(&fake_clear);
    }
    return std::nullopt;
}

// The process's renderer cells are not touched: a test makes its own over the fake.
inline HostRenderer fake_renderer() {
    // The cells start empty, so each renderer made here does its own lookups under the flags of
    // that moment.
    return HostRenderer{{}, {}, {}, &fake_lookup};
}

} // namespace quarn::test
