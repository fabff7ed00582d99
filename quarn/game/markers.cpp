/*
 * Reads and sets the map waypoint, and finds, moves and relabels markers by their id. Each path
 * starts from a game global through `global_pointer`, which checks that the object can be read
 * before anything uses it. Moving and relabelling both go through `marker_by_id`, so an id the
 * game no longer knows ends there as a plain failure. Pointers are resolved again on each call and
 * not kept.
 */
#include "quarn/game/markers.hpp"

#include <array>
#include <cmath>
#include <string>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

constexpr std::size_t k_marker_text_max = 120;
constexpr std::uint64_t k_object_probe_bytes = 8; // a game object starts with its table pointer

using SetWaypointFn = void(QUARN_WINAPI*)(std::uint64_t object, const float* position,
                                          std::uint32_t value, std::uint64_t zero);
using MarkerByIdFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t manager, std::uint32_t id);
using MakeStringFn = void(QUARN_WINAPI*)(void* record, const char* text, std::uint32_t mode);
using SetMarkerTextFn = void(QUARN_WINAPI*)(std::uint64_t marker, void* record);
using ReleaseStringFn = void(QUARN_WINAPI*)(void* record);

// Follows a global to the object it points to. `eight_aligned` picks the stricter reader, which
// the paths that hand the object to a game function ask for; `waypoint_position` only reads fields
// itself and takes the looser one.
std::optional<std::uint64_t> global_pointer(std::uint64_t offset, bool eight_aligned) {
    const std::uint64_t global = game_address(offset);
    if (global == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> object =
        eight_aligned ? read_ptr8_checked(global) : read_ptr_checked(global);
    // Game functions dereference the object: a plausible pointer into freed or protected memory
    // would fault inside the game.
    if (!object || !is_readable(*object, k_object_probe_bytes)) {
        return std::nullopt;
    }
    return object;
}

} // namespace

std::optional<WaypointPosition> waypoint_position() {
    const std::optional<std::uint64_t> object = global_pointer(offsets::waypoint::k_object, false);
    if (!object) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> target =
        read_u64_checked(*object + offsets::waypoint::k_target);
    const std::optional<std::uint8_t> flag =
        read_value_checked<std::uint8_t>(*object + offsets::waypoint::k_flag);
    // Either mark is enough for a waypoint to count as set: a target of 0 with a flag of 1 goes on
    // to the coordinates, and only both at 0 mean none. If one of them cannot be read, the answer
    // is none too.
    if (!target || !flag || (*target == 0 && *flag == 0)) {
        return std::nullopt;
    }
    const std::optional<float> x = read_value_checked<float>(*object + offsets::waypoint::k_x);
    const std::optional<float> y = read_value_checked<float>(*object + offsets::waypoint::k_y);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) {
        return std::nullopt;
    }
    return WaypointPosition{*x, *y};
}

Result<> set_waypoint(Vec3 position, std::uint32_t value) {
    // Tested before the object is looked up, so a bad position is reported as such even outside
    // the game.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
        return std::unexpected(FrameworkError::invalid_argument("non-finite position"));
    }
    const std::optional<std::uint64_t> object = global_pointer(offsets::waypoint::k_object, true);
    if (!object) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    // The game takes a bare pointer to the floats; the fourth one is filled with 0.
    const float place[4] = {position.x, position.y, position.z, 0.0f};
    game_function<SetWaypointFn>(offsets::waypoint::k_fn_set)(*object, place, value, 0);
    return {};
}

std::optional<std::uint64_t> marker_by_id(std::uint32_t id) {
    // An id of 0 stands for no marker and is turned away without asking the game.
    if (id == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> manager = global_pointer(offsets::markers::k_manager, true);
    if (!manager) {
        return std::nullopt;
    }
    const std::uint64_t marker =
        game_function<MarkerByIdFn>(offsets::markers::k_fn_by_id)(*manager, id);
    // This also catches a null answer, so callers get either a usable address or none.
    if (!is_plausible_pointer(marker, 8)) {
        return std::nullopt;
    }
    return marker;
}

// Goes from the id to the marker, from the marker to its object, and writes the position there
// directly, without calling a game function to move it.
bool move_marker(std::uint32_t id, Vec3 position) {
    const std::optional<std::uint64_t> marker = marker_by_id(id);
    if (!marker) {
        return false;
    }
    const std::optional<std::uint64_t> object =
        read_ptr_checked(*marker + offsets::markers::k_object);
    if (!object) {
        return false;
    }
    const std::optional<std::uint64_t> kind = read_u64_checked(*object);
    // The object's first word tells its kind. The position offset is used only for an object with
    // this one table, because in another kind the write could land on unrelated fields.
    if (!kind || *kind != game_address(offsets::markers::k_framework_table)) {
        return false;
    }
    const float place[4] = {position.x, position.y, position.z, 0.0f};
    // Sixteen bytes are written, so the float after z becomes 0 as well.
    return write_bytes_checked(*object + offsets::markers::k_position,
                               std::as_bytes(std::span<const float>(place)));
}

Result<> set_marker_text(std::uint32_t id, std::string_view text) {
    const std::optional<std::uint64_t> marker = marker_by_id(id);
    if (!marker) {
        return std::unexpected(FrameworkError::entity_gone(0));
    }
    // The text is cut to the limit and terminated, and this local keeps it alive for the calls
    // below.
    const std::string c_text = to_c_string(text, k_marker_text_max);
    // Scratch space for the game's string record, zeroed and 16-aligned; the game's function fills
    // it in.
    alignas(16) std::array<std::uint8_t, 16> record{};
    game_function<MakeStringFn>(offsets::markers::k_fn_make_string)(
        record.data(), c_text.c_str(), offsets::markers::k_make_string_mode);
    game_function<SetMarkerTextFn>(offsets::markers::k_fn_set_text)(*marker, record.data());
    // Release has to come last, since the call above still reads the record. Without it, whatever
    // the game attached to the record would stay behind when this stack space goes.
    game_function<ReleaseStringFn>(offsets::markers::k_fn_release_string)(record.data());
    return {};
}

} // namespace quarn
