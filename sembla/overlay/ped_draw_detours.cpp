/*
 * Answers calls made through slot 0 of listed function tables, and takes that detour out again at
 * unload. Both sides work on one static set of pairs: a call first gives a listed object its saved
 * pointer back, then finds the object's function table among the slot pairs and goes on into the
 * wrapped function. Readers load a key with acquire before its value, so whoever fills a pair must
 * store the value first. The result of the game-build check is static as well, which is why later
 * questions need no new comparison.
 */
#include "sembla/overlay/ped_draw_detours.hpp"

#include <string_view>

#include "quarn/game/build_signature.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"

namespace sembla {
namespace {

constexpr std::string_view k_lip_sync_off_line =
    "sembla: lip sync for stand-ins is off (unknown game build)";
// Where a listed object keeps the pointer the detour gives back.
constexpr std::uint64_t k_saved_pointer_at = 16;

constinit quarn::BuildCheck g_lip_sync_check = quarn::BuildCheck::NotCompared;
constinit SlotDetourTables g_slot_tables;

using SlotFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                            std::uint64_t);

std::uint64_t detour_address() {
    return reinterpret_cast<std::uint64_t>(&vtable_slot_detour);
}

// Claims the object's pair (so the pointer is written once) and writes its saved pointer back.
void give_back_saved_pointer(std::uint64_t object) {
    for (PairSlot& pair : g_slot_tables.objects) {
        // A failed exchange overwrites its expected value, so each pair starts with a fresh copy
        // of the object's address.
        std::uint64_t key = object;
        if (pair.key.load(std::memory_order_acquire) != object ||
            !pair.key.compare_exchange_strong(key, 0, std::memory_order_acq_rel)) {
            continue;
        }
        const std::uint64_t saved = pair.value.load(std::memory_order_relaxed);
        const std::uint64_t at = object + k_saved_pointer_at;
        if (quarn::is_writable(at, sizeof saved)) {
            __atomic_store_n(reinterpret_cast<std::uint64_t*>(at), saved, __ATOMIC_RELAXED);
        }
        // One call claims at most one pair; a second pair for the same object would wait for its
        // next call.
        return;
    }
}

// Answers 0 when the address is not listed, which the detour takes as having nothing to call.
std::uint64_t wrapped_of_slot(std::uint64_t slot) {
    for (const PairSlot& pair : g_slot_tables.slots) {
        if (pair.key.load(std::memory_order_acquire) == slot) {
            return pair.value.load(std::memory_order_relaxed);
        }
    }
    return 0;
}

void put_back_slot(PairSlot& pair) {
    const std::uint64_t slot = pair.key.load(std::memory_order_acquire);
    const std::uint64_t wrapped = pair.value.load(std::memory_order_relaxed);
    pair.key.store(0, std::memory_order_release);
    if (slot == 0 || quarn::read_u64_checked(slot) != detour_address()) {
        return;
    }
    const SlotPatch patched = patch_vtable_slot(slot, wrapped);
    if (patched.ok && patched.previous != detour_address()) {
        // The game rewrote the slot between the test and the swap: its value stays.
        patch_vtable_slot(slot, patched.previous);
    }
}

} // namespace

bool lip_sync_build_ok() {
    return quarn::check_build_signatures(g_lip_sync_check, quarn::offsets::lip_sync::k_signatures,
                                         k_lip_sync_off_line);
}

void reset_lip_sync_check_for_tests() {
    g_lip_sync_check = quarn::BuildCheck::NotCompared;
}

SlotDetourTables& slot_detour_tables() {
    return g_slot_tables;
}

QUARN_WINAPI std::uint64_t vtable_slot_detour(std::uint64_t object, std::uint64_t a2,
                                              std::uint64_t a3, std::uint64_t a4) {
    if (object == 0) {
        return 0;
    }
    give_back_saved_pointer(object);
    // The game has just called through this word: it is the object's function table.
    const std::uint64_t table = *reinterpret_cast<const std::uint64_t*>(object);
    // Slot 0 is the first word of the table, so the table's address is also the slot's address and
    // serves as the key.
    const std::uint64_t wrapped = table == 0 ? 0 : wrapped_of_slot(table);
    if (wrapped == 0) {
        return object;
    }
    return reinterpret_cast<SlotFn>(wrapped)(object, a2, a3, a4);
}

void remove_ped_draw_detours() {
    clear_per_draw_tables();
}

void remove_vtable_slot_detours() {
    // Saved pointers not yet given back are dropped here, not written to their objects.
    for (PairSlot& pair : g_slot_tables.objects) {
        pair.key.store(0, std::memory_order_release);
    }
    for (PairSlot& pair : g_slot_tables.slots) {
        put_back_slot(pair);
    }
}

} // namespace sembla
