/*
 * Puts blips on the game's map and takes them off by calling the game's own functions, and reads
 * two facts about a ped. Creation runs in a fixed order: find the manager, take a block from the
 * game's allocator, fill it as a request, let the game make the blip, then release the request
 * through a function in its own table. The manager is looked up afresh for each creation and
 * removal, so no state is kept here between calls.
 */
#include "quarn/game/map_blips.hpp"

#include <cmath>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace bo = offsets::blips;

using AllocFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t size, std::uint64_t alignment);
using CreateFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t manager, std::uint32_t hash,
                                              std::uint64_t request);
using ReleaseFn = void(QUARN_WINAPI*)(std::uint64_t request, std::uint32_t flag);
using FlagFn = void(QUARN_WINAPI*)(std::uint64_t marker, std::uint32_t flag);
using RemoveFn = void(QUARN_WINAPI*)(std::uint64_t manager, std::uint64_t marker);
using StoryFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t ped);

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Writes the request's fields: its table, the kind, the position and a closing 0.
bool fill_request(std::uint64_t request, Vec3 position) {
    // The request is put together in a zeroed local buffer and sent with one guarded write, so the
    // gaps between the fields arrive as 0 and not as leftovers of the allocator.
    std::uint8_t bytes[bo::k_request_size] = {};
    // The table's address fills the first eight bytes; `create_map_blip` later takes the release
    // function from this same table.
    const std::uint64_t table = game_address(bo::k_request_table);
    const float place[4] = {position.x, position.y, position.z, 0.0f};
    std::memcpy(bytes, &table, sizeof table);
    std::memcpy(bytes + bo::k_request_kind_at, &bo::k_request_kind, sizeof bo::k_request_kind);
    std::memcpy(bytes + bo::k_request_position, place, sizeof place);
    return write_bytes_checked(request, std::as_bytes(std::span<const std::uint8_t>(bytes)));
}

} // namespace

std::optional<std::uint64_t> blip_manager() {
    const std::uint64_t global = game_address(bo::k_manager);
    if (global == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> manager = read_u64_checked(global);
    if (!manager || !is_plausible_pointer(*manager, 8)) {
        return std::nullopt;
    }
    return manager;
}

std::optional<std::uint64_t> create_map_blip(Vec3 position) {
    const std::optional<std::uint64_t> manager = blip_manager();
    // Both tests come before the allocation, so a refusal here leaves no request block behind.
    if (!manager || !finite(position)) {
        return std::nullopt;
    }
    const std::uint64_t request = game_function<AllocFn>(offsets::game_allocator::k_fn_alloc)(
        bo::k_request_size, offsets::game_allocator::k_alignment);
    // A null or stray block would have the request written into memory the game never gave.
    if (!is_plausible_pointer(request, 8) || !fill_request(request, position)) {
        return std::nullopt;
    }
    const std::uint64_t blip =
        game_function<CreateFn>(bo::k_fn_create)(*manager, bo::k_create_hash, request);
    // Slots are eight bytes each, so slot n lies n * 8 bytes into the table. This step comes
    // before the blip is judged, so the request is released even when the game made no usable
    // blip.
    const std::optional<std::uint64_t> release = read_u64_checked(
        game_address(bo::k_request_table) + bo::k_release_slot * sizeof(std::uint64_t));
    // An alignment of 1 is asked because this is the address of code, not of an object.
    if (release && is_plausible_pointer(*release, 1)) {
        reinterpret_cast<ReleaseFn> (*release)(request, 1);
    }
    if (!is_plausible_pointer(blip, 8)) {
        return std::nullopt;
    }
    return blip;
}

std::optional<std::uint32_t> blip_marker_id(std::uint64_t blip) {
    return read_value_checked<std::uint32_t>(blip + bo::k_marker_id);
}

// The marker goes to the game unread, so the caller must hold one that is still alive.
void flag_map_blip(std::uint64_t marker) {
    const auto flag = game_function<FlagFn>(bo::k_fn_flag);
    flag(marker, bo::k_flag_first);
    flag(marker, bo::k_flag_second);
}

void remove_map_blip(std::uint64_t marker) {
    // The game's removal with a manager of 0 would fault: the marker stays on the map then.
    const std::optional<std::uint64_t> manager = blip_manager();
    if (!manager) {
        return;
    }
    game_function<RemoveFn>(bo::k_fn_remove)(*manager, marker);
}

std::optional<std::uint32_t> ped_population_type(std::uint64_t ped) {
    namespace po = offsets::ped;
    const std::optional<std::uint32_t> word =
        read_value_checked<std::uint32_t>(ped + po::k_population_word);
    if (!word) {
        return std::nullopt;
    }
    // The shift brings the field down to bit 0 and the mask drops what lies above it: with the
    // field at bits 18 to 21, a word of 0x280000 gives 10.
    return (*word >> po::k_population_shift) & po::k_population_mask;
}

// The ped is handed straight to the game's function, so it must be a live one. The whole 64-bit
// answer is tested, not just its low byte.
bool game_needs_ped(std::uint64_t ped) {
    return game_function<StoryFn>(offsets::vehicle::k_fn_needed_by_mission)(ped) != 0;
}

} // namespace quarn
