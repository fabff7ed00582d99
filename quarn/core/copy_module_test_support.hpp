// Test support for running copies of the library side by side in one process, as the mods of one
// family do: the framework built as a loadable module (with the test mod), copied under a name of
// its own for each copy, so that each copy has its own statics and its own link record. Native
// builds only.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"

namespace quarn::testing {

// One loaded copy and its exports.
struct LoadedCopy {
    void* handle = nullptr;
    rt::HostLink* link = nullptr;
    const rt::GameTable** game_table = nullptr;
    void(QUARN_WINAPI* early_init)() = nullptr;
    void(QUARN_WINAPI* input_hook_body)() = nullptr;
    std::int32_t(QUARN_WINAPI* unload)() = nullptr;

    bool load(const std::filesystem::path& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return false;
        }
        link = static_cast<rt::HostLink*>(dlsym(handle, "QUARN_LINK"));
        game_table = static_cast<const rt::GameTable**>(dlsym(handle, "QUARN_GAME_TABLE"));
        early_init = reinterpret_cast<decltype(early_init)>(dlsym(handle, "quarn_early_init"));
        input_hook_body =
            reinterpret_cast<decltype(input_hook_body)>(dlsym(handle, "run_input_hook"));
        unload = reinterpret_cast<decltype(unload)>(dlsym(handle, "quarn_unload"));
        return link != nullptr && game_table != nullptr && early_init != nullptr &&
               input_hook_body != nullptr && unload != nullptr;
    }
    void close() {
        if (handle != nullptr) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    // Releases what the copy keeps for the life of its process (its runtime, its open log
    // file, what its test mod saw), then drops it.
    void drop() {
        using ResetFn = void (*)();
        if (handle == nullptr) {
            return;
        }
        // quarn::reset_entry_for_tests(), then quarn::test_mod::reset(): the test mod's record
        // sits in the copy's static storage, but what it collected is on the heap.
        for (const char* name :
             {"_ZN5quarn21reset_entry_for_testsEv", "_ZN5quarn8test_mod5resetEv"}) {
            if (const auto reset = reinterpret_cast<ResetFn>(dlsym(handle, name))) {
                reset();
            }
        }
        close();
    }
};

} // namespace quarn::testing
