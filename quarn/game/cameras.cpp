/*
 * Turns requests about the view into game commands and direct calls at known offsets, and refuses
 * bad values before either is made. Scripted cameras share one path: a setter checks its value,
 * `require_camera` asks the game whether the id exists, and only then does the changing command
 * run. Creating a camera, dropping an id and switching the view go through the camera manager,
 * which is looked up afresh for each operation; creation and drop hold the camera lock. The
 * cutscene gate reads game memory directly, trying the fixed slots before the container, which it
 * scans under a lock of its own.
 */
#include "quarn/game/cameras.hpp"

#include <cmath>

#include "quarn-rt/abi.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace cam = offsets::cameras;
namespace cut = offsets::cutscenes;

// The container never holds more groups than this; a larger count is a damaged header.
constexpr std::uint32_t k_group_limit = 64;
// Below this ground distance a target is straight above or below: no heading to take.
constexpr float k_ground_epsilon = 1e-6f;

using ManagerFn = std::uint64_t(QUARN_WINAPI*)();
using LockWordFn = void(QUARN_WINAPI*)(std::uint64_t lock);
using ManagerViewFn = void(QUARN_WINAPI*)(std::uint64_t manager, std::uint64_t zero,
                                          std::uint64_t one);
using DropIdFn = void(QUARN_WINAPI*)(std::uint64_t manager, std::int32_t id);
using ContainerLockFn = void(QUARN_WINAPI*)(std::uint64_t* token, std::uint64_t lock);

// `render_state` is a copy taken at lookup, so it is out of date once the game has been told to
// switch views. Look the manager up again after such a call instead of reusing this one.
struct CameraManager {
    std::uint64_t address;
    std::uint32_t render_state;
};

// The camera manager when the game answers a plausible, 8-aligned address whose render-state
// word reads: a manager whose own word cannot be read is not one to hand to the game.
std::optional<CameraManager> camera_manager() {
    // A null function means there is no game to ask. `call_manager` makes no such test: it needs a
    // `CameraManager`, and one is only built after this succeeded.
    const auto manager_of = game_function<ManagerFn>(cam::k_fn_manager);
    if (manager_of == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t manager = manager_of();
    if (!is_plausible_pointer(manager, 8)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> state =
        read_u32_checked(manager + cam::k_manager_render_state);
    if (!state) {
        return std::nullopt;
    }
    return CameraManager{manager, *state};
}

// The game's own camera renders (as opposed to a scripted one).
bool game_camera_renders(const CameraManager& manager) {
    // A threshold, not an equality: in the tests states 2 and 7 both count as the game's camera, 0
    // and 1 do not.
    return manager.render_state >= cam::k_render_state_game;
}

// Switching to a scripted camera and switching back take the same three arguments, so only the
// offset differs. The address goes to the game untested here and must come from `camera_manager`.
void call_manager(std::uint64_t function, const CameraManager& manager) {
    game_function<ManagerViewFn>(function)(manager.address, 0, 1);
}

// One NaN or infinite component is enough to refuse the whole vector.
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Both ends pass: 1 and 130 are accepted, 0.99 and 130.01 are not. Keep the two positive
// comparisons: "not below the minimum and not above the maximum" would let NaN through.
bool fov_accepted(float fov_degrees) {
    return fov_degrees >= k_min_fov_degrees && fov_degrees <= k_max_fov_degrees; // NaN fails
}

// Cameras are known by id, so the address this error carries is 0.
FrameworkError camera_gone() {
    return FrameworkError::entity_gone(0);
}

// Keeps success or error and drops the answer. The slot count is still passed on:
// `set_camera_rotation` asks for one slot although its content is not used.
Result<> run(std::uint64_t command, const CommandArgs& args, std::uint32_t result_slots) {
    const Result<CommandResult> r = call_command(command, args, result_slots);
    if (!r) {
        return std::unexpected(r.error());
    }
    return {};
}

// The id is the first argument of each per-camera command. Callers push the rest behind it, and
// the order of pushes is the order of arguments.
CommandArgs camera_args(std::int32_t id) {
    CommandArgs args;
    args.push_i32(id);
    return args;
}

// Success when the camera exists; `EntityGone` when not (a negative id never does).
Result<> require_camera(std::int32_t id) {
    // Answered without a game call, so a negative id gives `EntityGone` even when no game is
    // there.
    if (id < 0) {
        return std::unexpected(camera_gone());
    }
    const Result<CommandResult> exists = call_command(cam::k_cmd_exists, camera_args(id), 1);
    // A command that failed is kept apart from a camera that does not exist: the first passes on
    // its own error, the second becomes `EntityGone`.
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (exists->as_i32() == 0) {
        return std::unexpected(camera_gone());
    }
    return {};
}

// Does not test the id; `activate_camera` does that first.
Result<> run_activate(std::int32_t id) {
    CommandArgs args = camera_args(id);
    args.push_bool(true);
    return run(cam::k_cmd_activate, args, 0);
}

// The uncommitted part of a probe: what the start command answers.
Result<std::uint32_t> start_probe(Vec3 start, Vec3 end, std::uint32_t flags,
                                  const ScriptHandle& ignored) {
    CommandArgs args;
    args.push_position(start);
    args.push_position(end);
    // Widened without sign extension: 0x8000001F arrives with its upper 32 bits zero.
    args.push_u64(flags);
    args.push_handle(ignored);
    args.push_u64(0);
    const Result<CommandResult> started = call_command(offsets::shape_test::k_cmd_start, args, 1);
    if (!started) {
        return std::unexpected(started.error());
    }
    // The low 32 bits are the id of the started test. A 0 is returned as a plain value here, and
    // `probe_line` turns it into a refusal.
    return static_cast<std::uint32_t>(started->slots[0]);
}

Vec3 vec3_of(const float* xyz) {
    return {xyz[0], xyz[1], xyz[2]};
}

// Follows the slot's pointer to a record and needs both fields readable. Flags must be 0 and the
// state anything but `k_state_over`: in the tests states 0 and 1 with flags 0 play, while state 3,
// or flags 1, does not.
bool slot_plays(std::uint64_t slot_offset) {
    const std::optional<std::uint64_t> record = read_ptr8_checked(game_address(slot_offset));
    if (!record) {
        return false;
    }
    const std::optional<std::uint8_t> flags =
        read_value_checked<std::uint8_t>(*record + cut::k_slot_flags);
    const std::optional<std::uint32_t> state = read_u32_checked(*record + cut::k_slot_state);
    return flags && state && *flags == 0 && *state != cut::k_state_over;
}

// The type is settled before the record is followed, so the flags of other types are never looked
// at. Either playing bit is enough: in the tests a type 7 object plays with flags 0x40 but not
// with 0xBB.
bool object_plays(std::uint64_t object) {
    const std::optional<std::uint32_t> type = read_u32_checked(object + cut::k_object_type);
    if (!type) {
        return false;
    }
    bool cutscene_type = false;
    for (const std::uint32_t t : cut::k_cutscene_types) {
        cutscene_type = cutscene_type || *type == t;
    }
    if (!cutscene_type) {
        return false;
    }
    const std::optional<std::uint64_t> record = read_ptr8_checked(object + cut::k_object_record);
    // An unreadable record or flag byte becomes 0, which has no playing bit, and so ends as "not
    // playing".
    const std::uint8_t flags =
        record ? read_value_checked<std::uint8_t>(*record + cut::k_record_flags).value_or(0) : 0;
    return (flags & cut::k_flags_playing) != 0;
}

// The groups were tested readable as a whole; each is copied out before it is looked at.
bool groups_play(std::uint64_t groups, std::uint32_t count) {
    for (std::uint64_t g = 0; g < count; ++g) {
        std::uint8_t group[cut::k_group_size];
        __builtin_memcpy(group, reinterpret_cast<const void*>(groups + g * cut::k_group_size),
                         sizeof group);
        for (std::uint64_t e = 0; e < cut::k_group_controls; ++e) {
            // Skipped before the object field is read, so whatever an empty entry still holds is
            // not followed as a pointer.
            if ((group[e] & cut::k_control_empty) != 0) {
                continue;
            }
            std::uint64_t object = 0;
            // The entries follow the control bytes, entry e at `k_group_controls + e *
            // k_entry_size`. The copy by bytes avoids reading a 64-bit value through a byte array
            // that may not be aligned for it.
            __builtin_memcpy(&object,
                             group + cut::k_group_controls + e * cut::k_entry_size +
                                 cut::k_entry_object,
                             sizeof object);
            if (is_plausible_pointer(object, 8) && object_plays(object)) {
                return true;
            }
        }
    }
    return false;
}

bool container_plays() {
    // The container pointer is read before the lock is taken, so an implausible one returns
    // without touching the lock.
    const std::optional<std::uint64_t> container =
        read_ptr8_checked(game_address(cut::k_container));
    if (!container) {
        return false;
    }
    const std::uint64_t lock = game_address(cut::k_lock_word);
    std::uint64_t token = 0;
    game_function<ContainerLockFn>(cut::k_fn_lock)(&token, lock);
    // From the lock to the unlock there is no return: the outcome goes into `plays`, so the unlock
    // is reached on each path. Keep it that way when adding checks.
    bool plays = false;
    const std::optional<std::uint32_t> count = read_u32_checked(*container + cut::k_group_count);
    const std::optional<std::uint64_t> groups = read_ptr8_checked(*container + cut::k_groups);
    // The count is bounded before it is multiplied, and widened so that the product is 64-bit. One
    // query covers the whole range: with the tests' 272-byte groups, 2 groups need 544 readable
    // bytes. A count of 65 is dropped without a query.
    if (count && groups && *count != 0 && *count <= k_group_limit &&
        is_readable(*groups, std::uint64_t{*count} * cut::k_group_size)) {
        plays = groups_play(*groups, *count);
    }
    game_function<LockWordFn>(cut::k_fn_unlock)(lock);
    return plays;
}

} // namespace

Result<CameraState> camera_state() {
    // A vector takes two result slots, a single value one. The first command that fails ends the
    // function, so a partly filled state is never returned.
    const Result<CommandResult> position = call_command(cam::k_cmd_position, CommandArgs{}, 2);
    if (!position) {
        return std::unexpected(position.error());
    }
    CommandArgs order;
    // The same order that `set_camera_rotation` sends and `euler_to_matrix` assumes; changing it
    // in one place would make the angles mean something else in the others.
    order.push_u64(cam::k_rotation_order);
    const Result<CommandResult> rotation = call_command(cam::k_cmd_rotation, order, 2);
    if (!rotation) {
        return std::unexpected(rotation.error());
    }
    const Result<CommandResult> fov = call_command(cam::k_cmd_fov, CommandArgs{}, 1);
    if (!fov) {
        return std::unexpected(fov.error());
    }
    return CameraState{position->as_vec3(), rotation->as_vec3(), fov->as_float()};
}

Result<Scene3dView> world_snapshot() {
    const Result<CameraState> camera = camera_state();
    if (!camera) {
        return std::unexpected(camera.error());
    }
    const Result<CommandResult> hours =
        call_command(offsets::game_clock::k_cmd_hours, CommandArgs{}, 1);
    if (!hours) {
        return std::unexpected(hours.error());
    }
    const Result<CommandResult> minutes =
        call_command(offsets::game_clock::k_cmd_minutes, CommandArgs{}, 1);
    if (!minutes) {
        return std::unexpected(minutes.error());
    }
    const MatrixRows rows = euler_to_matrix(camera->rotation);
    const float fov = camera->fov_degrees;
    Scene3dView view;
    view.position = camera->position;
    // The comparison is strict: 1.5 is kept, while exactly 1.0 falls back to 50. The finite test
    // is needed for positive infinity, which would pass the comparison. There is no upper limit
    // here.
    view.fov_degrees = std::isfinite(fov) && fov > 1.0f ? fov : k_default_fov_degrees;
    view.right = rows.r0;
    // Dividing by 60.0 keeps the fraction that integer division would lose: 13:30 gives 13 + 30 /
    // 60.0 = 13.5.
    view.clock_hours = static_cast<float>(static_cast<std::uint32_t>(hours->slots[0]) +
                                          static_cast<std::uint32_t>(minutes->slots[0]) / 60.0);
    view.forward = rows.r1;
    view.up = rows.r2;
    return view;
}

MatrixRows euler_to_matrix(Vec3 rotation) {
    const float sx = std::sin(rotation.x), cx = std::cos(rotation.x);
    const float sy = std::sin(rotation.y), cy = std::cos(rotation.y);
    const float sz = std::sin(rotation.z), cz = std::cos(rotation.z);
    // The forward row holds no roll term, since roll turns the camera around that axis. With only
    // a heading of a quarter turn, sz is 1 and cz is 0, so right is (0, 1, 0) and forward (-1, 0,
    // 0). Regrouping the signs can turn a -0 into 0, which the byte test of the snapshot notices.
    return {
        {cz * cy - sx * sz * sy, sz * cy + cz * sx * sy, -cx * sy},
        {-sz * cx, cz * cx, sx},
        {sx * sz * cy + cz * sy, sz * sy - cz * sx * cy, cx * cy},
    };
}

float heading_from_offset(float dx, float dy) {
    return heading_of_forward(dx, dy);
}

bool camera_exists(std::int32_t id) {
    // False also when the command itself failed, for example without a game.
    return require_camera(id).has_value();
}

Result<std::int32_t> create_camera(Vec3 position, Vec3 rotation, float fov_degrees) {
    // The setters check these values again, but only after the camera has been made; testing here
    // keeps a bad value from leaving a camera behind.
    if (!finite(position) || !finite(rotation) || !fov_accepted(fov_degrees)) {
        return std::unexpected(
            FrameworkError::invalid_argument("non-finite view, or field of view outside 1 to 130"));
    }
    const std::optional<CameraManager> manager = camera_manager();
    if (!manager) {
        return std::unexpected(FrameworkError::refused("no free camera"));
    }
    const std::uint64_t lock = game_address(cam::k_lock_word);
    // Held around the creation alone. The setters below run after the release.
    game_function<LockWordFn>(cam::k_fn_lock)(lock);
    const std::uint64_t answer =
        enter_game_body(manager->address, cam::k_create_kind, game_address(cam::k_create_body));
    game_function<LockWordFn>(cam::k_fn_unlock)(lock);
    // The id is the low half of the 64-bit answer, and the sign is tested only after the cut: a
    // low half of 0xFFFFFFFF is -1 and refused, whatever the upper half holds.
    const auto id = static_cast<std::int32_t>(answer);
    if (id < 0) {
        return std::unexpected(FrameworkError::refused("no free camera"));
    }
    // Each step runs only if the one before succeeded, and activation comes last, when the whole
    // view is set.
    Result<> step = set_camera_position(id, position);
    if (step) {
        step = set_camera_rotation(id, rotation);
    }
    if (step) {
        step = set_camera_fov(id, fov_degrees);
    }
    if (step) {
        step = activate_camera(id);
    }
    if (!step) {
        return std::unexpected(step.error());
    }
    return id;
}

Result<> set_camera_position(std::int32_t id, Vec3 position) {
    // The value is tested before the id, so a bad value costs no game call and wins when both are
    // wrong. The other two setters keep this order.
    if (!finite(position)) {
        return std::unexpected(FrameworkError::invalid_argument("non-finite position"));
    }
    if (Result<> exists = require_camera(id); !exists) {
        return exists;
    }
    CommandArgs args = camera_args(id);
    args.push_position(position);
    return run(cam::k_cmd_set_position, args, 0);
}

Result<> set_camera_rotation(std::int32_t id, Vec3 rotation) {
    if (!finite(rotation)) {
        return std::unexpected(FrameworkError::invalid_argument("non-finite rotation"));
    }
    if (Result<> exists = require_camera(id); !exists) {
        return exists;
    }
    CommandArgs args = camera_args(id);
    // `push_position` serves here as the way to pass three floats; the values are angles in
    // radians.
    args.push_position(rotation);
    args.push_u64(cam::k_rotation_order);
    args.push_u64(0);
    return run(cam::k_cmd_set_rotation, args, 1);
}

Result<> set_camera_fov(std::int32_t id, float fov_degrees) {
    if (!fov_accepted(fov_degrees)) {
        return std::unexpected(
            FrameworkError::invalid_argument("the field of view is 1 to 130 degrees"));
    }
    if (Result<> exists = require_camera(id); !exists) {
        return exists;
    }
    CommandArgs args = camera_args(id);
    args.push_float(fov_degrees);
    return run(cam::k_cmd_set_fov, args, 0);
}

Result<> activate_camera(std::int32_t id) {
    if (Result<> exists = require_camera(id); !exists) {
        return exists;
    }
    // Sends the activate command only. Making the game render through scripted cameras is left to
    // `render_camera`.
    return run_activate(id);
}

Result<> render_camera(std::int32_t id) {
    if (Result<> activated = activate_camera(id); !activated) {
        return activated;
    }
    // Looked up after the activation; when it fails, the error is returned and the camera stays
    // activated.
    const std::optional<CameraManager> manager = camera_manager();
    if (!manager) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    // When a scripted camera already renders, activating this one is all that is done.
    if (game_camera_renders(*manager)) {
        call_manager(cam::k_fn_render_scripted, *manager);
    }
    return {};
}

Result<> render_gameplay_camera() {
    const std::optional<CameraManager> manager = camera_manager();
    // A missing manager falls through: `give_view_back` looks it up again, answers false, and that
    // becomes `NotInGame`.
    if (manager && game_camera_renders(*manager)) {
        return {};
    }
    if (!give_view_back()) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    return {};
}

bool give_view_back() {
    const std::optional<CameraManager> manager = camera_manager();
    if (!manager) {
        return false;
    }
    // Called whatever the render state is; the test for an already rendering game camera is in
    // `render_gameplay_camera`.
    call_manager(cam::k_fn_give_view_back, *manager);
    return true;
}

void destroy_camera(std::int32_t id) {
    if (id < 0) {
        return; // no camera has such an id, and the manager must not be asked to drop it
    }
    // The existence test guards only the destroy command. The drop below runs either way, so the
    // id of a camera that is already gone is still released.
    if (require_camera(id)) {
        const Result<CommandResult> destroyed =
            call_command(cam::k_cmd_destroy, camera_args(id), 1);
        if (destroyed && destroyed->as_i32() != 0) {
            (void)give_view_back(); // it rendered
        }
    }
    const std::optional<CameraManager> manager = camera_manager();
    if (!manager) {
        return;
    }
    const std::uint64_t lock = game_address(cam::k_lock_word);
    game_function<LockWordFn>(cam::k_fn_lock)(lock);
    game_function<DropIdFn>(cam::k_fn_drop_id)(manager->address, id);
    game_function<LockWordFn>(cam::k_fn_unlock)(lock);
}

Result<> aim_camera(std::int32_t id, Vec3 from, Vec3 to) {
    // The position is set first, so a NaN in `to` is only found by `set_camera_rotation`, when the
    // camera has already moved.
    if (Result<> placed = set_camera_position(id, from); !placed) {
        return placed;
    }
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float ground = std::sqrt(dx * dx + dy * dy);
    const float heading = ground > k_ground_epsilon ? heading_from_offset(dx, dy) : 0.0f;
    // `ground` is never negative, so the pitch stays within a quarter turn up or down. From (1, 1,
    // 1) to (-2, -2, 1 + √18) both offsets are -3 and `ground` is √18, equal to the height, which
    // gives a pitch of pi / 4.
    const float pitch = std::atan2(to.z - from.z, ground);
    return set_camera_rotation(id, {pitch, 0, heading});
}

Result<std::optional<ProbeHit>> probe_line(Vec3 start, Vec3 end, std::uint32_t flags,
                                           std::optional<EntityRef> ignored) {
    if (!finite(start) || !finite(end)) {
        return std::unexpected(FrameworkError::invalid_argument("the ends must be finite"));
    }
    // In doubles: a float sum would round 5000.001 m down to the limit, or overflow.
    const double dx = double{end.x} - start.x;
    const double dy = double{end.y} - start.y;
    const double dz = double{end.z} - start.z;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > k_max_probe_length) {
        return std::unexpected(FrameworkError::invalid_argument("probes are at most 5 km long"));
    }
    ScriptHandle ignored_handle;
    if (ignored) {
        // Resolved before the probe starts, so a stale entity leaves no shape test behind.
        const Result<ScriptHandle> handle = script_handle_of(*ignored);
        if (!handle) {
            return std::unexpected(handle.error());
        }
        ignored_handle = *handle;
    }
    const Result<std::uint32_t> id = start_probe(start, end, flags, ignored_handle);
    if (!id) {
        return std::unexpected(id.error());
    }
    if (*id == 0) {
        return std::unexpected(FrameworkError::refused("the game has no free shape test"));
    }
    std::uint32_t hit_flag = 0;
    // `vec3_of` takes the first three floats of each; the fourth is not used.
    float position[4] = {};
    float normal[4] = {};
    ScriptHandle hit_handle;
    CommandArgs args;
    args.push_u64(*id);
    args.push_out(&hit_flag);
    args.push_out(position);
    args.push_out(normal);
    args.push_out(hit_handle.words);
    args.push_u64(0);
    const Result<CommandResult> status = call_command(offsets::shape_test::k_cmd_result, args, 1);
    if (!status) {
        return std::unexpected(status.error());
    }
    // The status is tested before the hit flag: the out values count only once the test is ready.
    if (static_cast<std::uint32_t>(status->slots[0]) != offsets::shape_test::k_status_ready) {
        return std::unexpected(FrameworkError::refused("the probe gave no result"));
    }
    if (hit_flag == 0) {
        // Success without a value: the line ran and met nothing, as opposed to an error.
        return std::optional<ProbeHit>{};
    }
    ProbeHit hit{EntityRef{}, vec3_of(position), vec3_of(normal)};
    if (!hit_handle.empty()) {
        // A handle that does not resolve leaves the default entity in place; the hit is still
        // reported with its position and normal.
        if (const Result<EntityRef> entity = entity_from_handle(hit_handle)) {
            hit.entity = *entity;
        }
    }
    return std::optional<ProbeHit>{hit};
}

bool cutscene_running() {
    // Tested first because the container scan calls the game's lock functions without checking
    // that they exist.
    if (game_image_base() == 0) {
        return false;
    }
    // The slots need no lock, so a playing one answers before the container lock is taken.
    for (const std::uint64_t slot : cut::k_slots) {
        if (slot_plays(slot)) {
            return true;
        }
    }
    return container_plays();
}

} // namespace quarn
