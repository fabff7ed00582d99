/*
 * Holds the addresses in a fixed array of atomics without a lock: lookups scan the slots, and a
 * single compare-exchange claims or frees one. Freed slots leave holes that later callers fill, so
 * a scan may not stop at the first 0.
 */
#include "quarn/game/own_textures.hpp"

#include <atomic>

namespace quarn {

namespace {

constinit std::atomic<std::uint64_t> g_own_textures[k_own_texture_slots] = {};

} // namespace

bool is_own_texture(std::uint64_t texture) {
    if (texture == 0) {
        return false;
    }
    for (const std::atomic<std::uint64_t>& entry : g_own_textures) {
        if (entry.load(std::memory_order_acquire) == texture) {
            return true;
        }
    }
    return false;
}

bool remember_own_texture(std::uint64_t texture) {
    if (texture == 0) {
        return false;
    }
    // This full scan comes first because a hole can lie before the slot that already holds the
    // address; claiming the hole at once would list the texture twice.
    if (is_own_texture(texture)) {
        return true;
    }
    for (std::atomic<std::uint64_t>& entry : g_own_textures) {
        std::uint64_t expected = 0;
        if (entry.compare_exchange_strong(expected, texture, std::memory_order_acq_rel)) {
            return true;
        }
        if (expected == texture) {
            return true; // listed by another caller meanwhile
        }
    }
    return false;
}

bool forget_own_texture(std::uint64_t texture) {
    if (texture == 0) {
        return false;
    }
    for (std::atomic<std::uint64_t>& entry : g_own_textures) {
        // A failed exchange overwrites expected with the slot's value, so it is set anew for each
        // slot.
        std::uint64_t expected = texture;
        if (entry.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

// The slots are loaded one after another, so under concurrent changes the sum is no snapshot.
std::size_t own_texture_count() {
    std::size_t count = 0;
    for (const std::atomic<std::uint64_t>& entry : g_own_textures) {
        count += entry.load(std::memory_order_acquire) != 0 ? 1 : 0;
    }
    return count;
}

void forget_own_textures() {
    for (std::atomic<std::uint64_t>& entry : g_own_textures) {
        entry.store(0, std::memory_order_release);
    }
}

} // namespace quarn
