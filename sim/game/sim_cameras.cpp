/*
 * Plays the camera, clock, shape-test and scene-container functions of the simulated game and
 * reports wrong use to the host. The constructor lays out the manager and the container, places
 * the callbacks and makes the instance active; the destructor reports locks still held and probes
 * never read, then restores the previous instance. Creation hands out an id, commands change or
 * read its camera, and activation followed by the scripted render makes it the view until the view
 * is given back. The callbacks use the global pointer without a null check, so an instance must be
 * active whenever one runs.
 */
#include "sim/game/sim_cameras.hpp"

#include <cstring>
#include <string>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_bytes.hpp"
#include "sim/game/sim_command_context.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace {

// The game's layout, from the documents.
constexpr std::uint64_t k_fn_manager = 0x4EE7630;
constexpr std::uint64_t k_render_state = 0x258;
constexpr std::uint32_t k_state_game = 2;
constexpr std::uint32_t k_state_scripted = 1;
constexpr std::uint64_t k_fn_lock = 0x4B40;
constexpr std::uint64_t k_fn_unlock = 0x4D9DAB0;
constexpr std::uint64_t k_cmd_position = 0x3CD2F10;
constexpr std::uint64_t k_cmd_rotation = 0x3CD3090;
constexpr std::uint64_t k_cmd_fov = 0x3CD2FD0;
constexpr std::uint64_t k_cmd_exists = 0x3CD0250;
constexpr std::uint64_t k_create_body = 0x5A734CF;
constexpr std::uint64_t k_cmd_set_position = 0x3CD6540;
constexpr std::uint64_t k_cmd_set_rotation = 0x3CD67E0;
constexpr std::uint64_t k_cmd_set_fov = 0x3CD6640;
constexpr std::uint64_t k_cmd_activate = 0x3CD64A0;
constexpr std::uint64_t k_fn_render_scripted = 0x5B7EDC0;
constexpr std::uint64_t k_fn_give_view_back = 0x18EDFA0;
constexpr std::uint64_t k_cmd_destroy = 0x3CD3BA0;
constexpr std::uint64_t k_fn_drop_id = 0x57F3240;
constexpr std::uint64_t k_cmd_hours = 0x3CD0E10;
constexpr std::uint64_t k_cmd_minutes = 0x3CD0E60;
constexpr std::uint64_t k_cmd_probe_start = 0x4462E00;
constexpr std::uint64_t k_cmd_probe_read = 0x445F390;
constexpr std::uint64_t k_slots[3] = {0x98C14B0, 0x98C14B8, 0x98C14C0};
constexpr std::uint64_t k_slot_state = 0x258;
constexpr std::uint64_t k_slot_flags = 0x25E;
constexpr std::uint64_t k_container = 0xA9ECAC8;
constexpr std::uint64_t k_fn_container_lock = 0x347FD0;
constexpr std::uint64_t k_fn_container_unlock = 0x2C59F0;
constexpr std::uint64_t k_group_count = 0x08;
constexpr std::uint64_t k_groups = 0x10;
// 16 control bytes, then 16 entries of 16 bytes: 16 + 16 * 16 = 272.
constexpr std::uint64_t k_group_size = 272;
constexpr std::uint64_t k_group_entries = 16;
constexpr std::uint8_t k_control_empty = 0x80;
constexpr std::uint8_t k_control_used = 0x01;
constexpr std::uint64_t k_entry_size = 16;
constexpr std::uint64_t k_object_record = 0x08;
constexpr std::uint64_t k_record_flags = 0x158;
constexpr std::uint64_t k_object_type = 0x43C;
// The game leaves the upper half of rax as it was; the body does too.
constexpr std::uint64_t k_rax_noise = 0xABCD000000000000;

SimCameras* g_active = nullptr;

// Takes the bit pattern of the slot's lower half, not its numeric value: 0x3F800000 becomes 1.0.
// The upper half is ignored.
float float_of(std::uint64_t slot) {
    const auto bits = static_cast<std::uint32_t>(slot);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}
std::uint64_t slot_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}
// Three floats are packed into two slots: x in the lower half of the first, y in its upper half, z
// in the lower half of the second.
SimPosition position_of(const std::uint64_t* slots) {
    return {float_of(slots[0]), float_of(slots[0] >> 32), float_of(slots[1])};
}
void put_position(std::uint64_t* slots, SimPosition p) {
    // The shift binds tighter than the or, and slot_of answers 64 bits, so y moves to the upper
    // half without loss.
    slots[0] = slot_of(p.x) | slot_of(p.y) << 32;
    slots[1] = slot_of(p.z);
}
// Drops the upper half and reads the rest as signed, so 0xFFFFFFFF is -1 whatever stands above it.
std::int32_t id_of(std::uint64_t slot) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot));
}

QUARN_WINAPI std::uint64_t fn_manager() {
    return g_active->manager_answer();
}
QUARN_WINAPI std::uint64_t create_body(std::uint64_t manager, std::uint64_t kind) {
    return g_active->create(manager, kind);
}
QUARN_WINAPI void fn_drop(std::uint64_t manager, std::uint64_t id) {
    g_active->drop(manager, id_of(id));
}
QUARN_WINAPI void fn_lock(std::uint64_t word) {
    g_active->lock(word);
}
QUARN_WINAPI void fn_unlock(std::uint64_t word) {
    g_active->unlock(word);
}
QUARN_WINAPI void fn_container_lock(const std::uint64_t* token, std::uint64_t word) {
    g_active->container_lock(token, word);
}
QUARN_WINAPI void fn_container_unlock(std::uint64_t word) {
    g_active->container_unlock(word);
}
QUARN_WINAPI void fn_render_scripted(std::uint64_t manager, std::uint64_t zero, std::uint64_t one) {
    g_active->render_scripted(manager, zero, one);
}
QUARN_WINAPI void fn_give_view_back(std::uint64_t manager, std::uint64_t zero, std::uint64_t one) {
    g_active->give_view_back(manager, zero, one);
}

// SIM_COMMAND(exists) defines cmd_exists, which calls command_exists on the active instance. A new
// command needs a line below, a row in the constructor's table and its method.
#define SIM_COMMAND(name)                                                                          \
    QUARN_WINAPI void cmd_##name(SimCommandContext* c) {                                           \
        g_active->command_##name(c);                                                               \
    }
SIM_COMMAND(exists)
SIM_COMMAND(set_position)
SIM_COMMAND(set_rotation)
SIM_COMMAND(set_fov)
SIM_COMMAND(activate)
SIM_COMMAND(destroy)
SIM_COMMAND(camera_position)
SIM_COMMAND(camera_rotation)
SIM_COMMAND(camera_fov)
SIM_COMMAND(hours)
SIM_COMMAND(minutes)
SIM_COMMAND(probe_start)
SIM_COMMAND(probe_read)
#undef SIM_COMMAND

bool all_zero(const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

SimCameras* SimCameras::active() {
    return g_active;
}

SimCameras::SimCameras(SimGame& game) : game_(game) {
    manager_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(0x400, 16));
    manager_answer_ = manager_;
    set_render_state(k_state_game);
    container_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(0x20, 16));
    groups_ = reinterpret_cast<std::uintptr_t>(
        game.game_alloc(k_sim_container_groups * k_group_size, 16));
    // Only the control bytes are filled; the entries behind them are written when add_scene_object
    // takes them.
    for (std::uint32_t g = 0; g < k_sim_container_groups; ++g) {
        std::memset(reinterpret_cast<void*>(groups_ + g * k_group_size), k_control_empty,
                    k_group_entries);
    }
    write_raw<std::uint64_t>(container_ + k_groups, groups_);
    set_group_count(1);
    game.write<std::uint64_t>(k_container, container_);
    for (const std::uint64_t slot : k_slots) {
        game.write<std::uint64_t>(slot, 0);
    }
    // The creation body has no row here because it is written as machine code by write_code_body,
    // not placed as a callback.
    const std::pair<std::uint64_t, void*> functions[] = {
        {k_fn_manager, reinterpret_cast<void*>(&fn_manager)},
        {k_fn_drop_id, reinterpret_cast<void*>(&fn_drop)},
        {k_fn_lock, reinterpret_cast<void*>(&fn_lock)},
        {k_fn_unlock, reinterpret_cast<void*>(&fn_unlock)},
        {k_fn_container_lock, reinterpret_cast<void*>(&fn_container_lock)},
        {k_fn_container_unlock, reinterpret_cast<void*>(&fn_container_unlock)},
        {k_fn_render_scripted, reinterpret_cast<void*>(&fn_render_scripted)},
        {k_fn_give_view_back, reinterpret_cast<void*>(&fn_give_view_back)},
        {k_cmd_exists, reinterpret_cast<void*>(&cmd_exists)},
        {k_cmd_set_position, reinterpret_cast<void*>(&cmd_set_position)},
        {k_cmd_set_rotation, reinterpret_cast<void*>(&cmd_set_rotation)},
        {k_cmd_set_fov, reinterpret_cast<void*>(&cmd_set_fov)},
        {k_cmd_activate, reinterpret_cast<void*>(&cmd_activate)},
        {k_cmd_destroy, reinterpret_cast<void*>(&cmd_destroy)},
        {k_cmd_position, reinterpret_cast<void*>(&cmd_camera_position)},
        {k_cmd_rotation, reinterpret_cast<void*>(&cmd_camera_rotation)},
        {k_cmd_fov, reinterpret_cast<void*>(&cmd_camera_fov)},
        {k_cmd_hours, reinterpret_cast<void*>(&cmd_hours)},
        {k_cmd_minutes, reinterpret_cast<void*>(&cmd_minutes)},
        {k_cmd_probe_start, reinterpret_cast<void*>(&cmd_probe_start)},
        {k_cmd_probe_read, reinterpret_cast<void*>(&cmd_probe_read)},
    };
    for (const auto& [offset, callback] : functions) {
        game.place_function(offset, callback);
    }
    write_code_body();
    outer_ = g_active;
    g_active = this;
}

SimCameras::~SimCameras() {
    if (camera_lock_depth_ != 0) {
        game_.host().report("the camera lock is still held");
    }
    if (container_lock_depth_ != 0) {
        game_.host().report("the scene container lock is still held");
    }
    // A released word stays in the map with depth 0, so the depth decides and not the presence of
    // an entry.
    for (const auto& [word, depth] : other_locks_) {
        if (depth != 0) {
            game_.host().report("a lock word is still held");
        }
    }
    if (!pending_probes_.empty()) {
        game_.host().report("a shape test was started and never read");
    }
    g_active = outer_;
}

// The camera-creation body as the game has it past its prologue of two pushes and 0x28 bytes of
// stack: the work (here a call of ours, with the shadow space the prologue left), then the
// epilogue that returns to whoever built that frame.
void SimCameras::write_code_body() {
    const auto callback = reinterpret_cast<std::uintptr_t>(&create_body);
    // The code sets neither rcx nor rdx, so whoever jumps here must still have the manager and the
    // kind in them. Nothing after the call touches rax, so the callback's answer passes through
    // whole. Two pushes and 0x28 bytes make 0x38, which with the return address is 0x40, so the
    // stack is 16-byte aligned at the call.
    std::uint8_t code[] = {
        0x48, 0xB8, 0,    0,    0, 0, 0, 0, 0, 0, // mov rax, callback
        0xFF, 0xD0,                               // call rax
        0x48, 0x83, 0xC4, 0x28,                   // add rsp, 0x28
        0x5F,                                     // pop rdi
        0x5E,                                     // pop rsi
        0xC3,                                     // ret
    };
    // The operand of the mov starts at byte 2, behind the two opcode bytes, and takes the
    // callback's eight address bytes.
    std::memcpy(code + 2, &callback, 8);
    game_.write_code(k_create_body, code);
}

std::uint64_t SimCameras::page() {
    // A whole page for one record lets free_slot and free_object decommit it without touching
    // anything else.
    return game_.virtual_alloc(0, k_page_size, k_mem_reserve | k_mem_commit, k_page_readwrite);
}

void SimCameras::check_manager(std::uint64_t manager, const char* what) {
    // A wrong manager is only reported; the calling method carries on as if it had been right.
    if (manager != manager_) {
        game_.host().report(std::string(what) + " was given something other than the manager");
    }
}

std::uint32_t SimCameras::render_state() const {
    // The state is kept only in the manager's memory, so a value that other code writes there is
    // seen here.
    std::uint32_t state;
    std::memcpy(&state, reinterpret_cast<const void*>(manager_ + k_render_state), 4);
    return state;
}

void SimCameras::set_render_state(std::uint32_t state) {
    write_raw<std::uint32_t>(manager_ + k_render_state, state);
}

void SimCameras::set_game_camera(SimPosition position, SimPosition rotation, float fov) {
    game_position_ = position;
    game_rotation_ = rotation;
    game_fov_ = fov;
}

// Answers a copy, which does not follow later commands.
std::optional<SimCamera> SimCameras::camera(std::int32_t id) const {
    const auto it = cameras_.find(id);
    if (it == cameras_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SimCameras::set_clock(std::uint32_t hours, std::uint32_t minutes) {
    hours_ = hours;
    minutes_ = minutes;
}

void SimCameras::set_slot(int index, std::uint32_t state, std::uint8_t flags) {
    // The record is made on first use and kept, so later calls change it in place. The index must
    // be 0 to 2, and the global is pointed at the record again even if set_slot_pointer had put
    // something else there.
    if (slot_records_[index] == 0) {
        slot_records_[index] = page();
    }
    write_raw<std::uint32_t>(slot_records_[index] + k_slot_state, state);
    write_raw<std::uint8_t>(slot_records_[index] + k_slot_flags, flags);
    set_slot_pointer(index, slot_records_[index]);
}

void SimCameras::set_slot_pointer(int index, std::uint64_t value) {
    game_.write<std::uint64_t>(k_slots[index], value);
}

void SimCameras::free_slot(int index) {
    // The global is not cleared, so it goes on pointing at a page that is no longer committed.
    game_.virtual_free(slot_records_[index], k_page_size, k_mem_decommit);
}

std::uint64_t SimCameras::add_scene_object(std::uint32_t type, std::uint8_t flags) {
    const std::uint64_t object = page();
    const auto record = reinterpret_cast<std::uintptr_t>(game_.game_alloc(0x200, 16));
    write_raw<std::uint64_t>(object + k_object_record, record);
    write_raw<std::uint32_t>(object + k_object_type, type);
    write_raw<std::uint8_t>(record + k_record_flags, flags);
    // Objects fill the groups in order. With 17 objects present, 17 / 16 = 1 and 17 % 16 = 1, so
    // the new one takes the second entry of the second group: control byte at group + 1, slot at
    // group + 16 + 16. The groups were allocated once, so the total must stay within
    // k_sim_container_groups * 16.
    const std::uint64_t group = groups_ + objects_ / k_group_entries * k_group_size;
    const std::uint64_t entry = objects_ % k_group_entries;
    write_raw<std::uint8_t>(group + entry, k_control_used);
    const std::uint64_t slot = group + k_group_entries + entry * k_entry_size;
    // Keys start at 1, and the object's address follows at byte 8 of the entry.
    write_raw<std::uint32_t>(slot, objects_ + 1);
    write_raw<std::uint64_t>(slot + 8, object);
    ++objects_;
    std::uint32_t count;
    std::memcpy(&count, reinterpret_cast<const void*>(container_ + k_group_count), 4);
    // Rounds up: 16 objects need (16 + 15) / 16 = 1 group, 17 need 2. The count is only ever
    // raised here, so a larger one set through set_group_count stays.
    const std::uint32_t needed = (objects_ + k_group_entries - 1) / k_group_entries;
    if (count < needed) {
        set_group_count(needed);
    }
    return object;
}

void SimCameras::set_object_record(std::uint64_t object, std::uint64_t value) {
    // Swaps the pointer alone; the flags written by add_scene_object remain in the old record.
    write_raw<std::uint64_t>(object + k_object_record, value);
}

void SimCameras::free_object(std::uint64_t object) {
    game_.virtual_free(object, k_page_size, k_mem_decommit);
}

void SimCameras::set_group_count(std::uint32_t count) {
    write_raw<std::uint32_t>(container_ + k_group_count, count);
}

void SimCameras::set_container_pointer(std::uint64_t value) {
    game_.write<std::uint64_t>(k_container, value);
}

std::uint64_t SimCameras::create(std::uint64_t manager, std::uint64_t kind) {
    check_manager(manager, "the camera creation");
    const bool locked = camera_lock_depth_ > 0;
    // Refused and unlocked calls are recorded as well, with the lock state at the time. A missing
    // lock is reported but does not stop the creation.
    creations_.push_back({manager, kind, locked});
    if (!locked) {
        game_.host().report("a camera was created without the camera lock");
    }
    if (refuse_creation) {
        // The lower half is -1 as an id, under the noise: 0xABCD0000FFFFFFFF. A caller that
        // compares all 64 bits with -1 would miss the refusal.
        return k_rax_noise | 0xFFFFFFFF;
    }
    // Picks the lowest free id: with 0 and 2 taken it is 1. Ids are tracked apart from the
    // cameras, so destroying a camera does not free its id; only drop does.
    std::int32_t id = 0;
    while (ids_.count(id) != 0) {
        ++id;
    }
    ids_.insert(id);
    // When creations are to be lost, the caller still gets an ordinary id, and the id stays taken,
    // but the exists command answers 0 for it.
    if (!lose_new_cameras) {
        cameras_[id] = SimCamera{};
    }
    return k_rax_noise | static_cast<std::uint32_t>(id);
}

void SimCameras::drop(std::uint64_t manager, std::int32_t id) {
    check_manager(manager, "the id drop");
    if (camera_lock_depth_ == 0) {
        game_.host().report("a camera id was dropped without the camera lock");
    }
    dropped_.push_back(id);
    // Only the id becomes free; a camera still stored under it stays, since removing that is the
    // destroy command's work.
    ids_.erase(id);
}

void SimCameras::lock(std::uint64_t word) {
    // The camera lock is told apart by its address. Other words go to the active SimOutfits, or
    // are counted one by one when there is none, so an outfits instance must not come or go
    // between the lock and the unlock of such a word.
    if (word == game_.address(k_sim_camera_lock)) {
        ++camera_lock_depth_;
        ++camera_lock_takings_;
    } else if (SimOutfits* outfits = SimOutfits::active()) {
        outfits->lock();
    } else {
        ++other_locks_[word];
    }
}

void SimCameras::unlock(std::uint64_t word) {
    if (word == game_.address(k_sim_camera_lock)) {
        // A release without a taking is reported and changes no counter, so the depth cannot drop
        // below zero.
        if (camera_lock_depth_ == 0) {
            game_.host().report("the camera lock was released while free");
            return;
        }
        --camera_lock_depth_;
        ++camera_lock_releases_;
    } else if (SimOutfits* outfits = SimOutfits::active()) {
        outfits->unlock();
    } else if (other_locks_[word] == 0) {
        game_.host().report("a lock word was released while free");
    } else {
        --other_locks_[word];
    }
}

void SimCameras::container_lock(const std::uint64_t* token, std::uint64_t word) {
    if (word != game_.address(k_sim_container_lock)) {
        game_.host().report("the container lock function was given another word");
    }
    if (token == nullptr || *token != 0) {
        game_.host().report("the container lock was taken without a zeroed token");
    }
    // The taking counts even when the word or the token was reported, so the proper unlock that
    // follows still balances it.
    ++container_lock_depth_;
    ++container_lock_takings_;
}

void SimCameras::container_unlock(std::uint64_t word) {
    // A wrong word and a lock that is not held share one report, and both leave the depth as it
    // was.
    if (word != game_.address(k_sim_container_lock) || container_lock_depth_ == 0) {
        game_.host().report("the container lock was released while free");
        return;
    }
    --container_lock_depth_;
    ++container_lock_releases_;
}

void SimCameras::render_scripted(std::uint64_t manager, std::uint64_t zero, std::uint64_t one) {
    check_manager(manager, "the scripted render");
    if (zero != 0 || one != 1) {
        game_.host().report("the scripted render was not given (manager, 0, 1)");
    }
    set_render_state(k_state_scripted);
    // The view is fixed at this call: activating another camera later changes nothing on screen
    // until the next scripted render.
    rendering_ = active_;
}

void SimCameras::give_view_back(std::uint64_t manager, std::uint64_t zero, std::uint64_t one) {
    check_manager(manager, "the view give-back");
    if (zero != 0 || one != 1) {
        game_.host().report("the view give-back was not given (manager, 0, 1)");
    }
    set_render_state(k_state_game);
    // Ids start at 0, so -1 matches no camera and the camera-state commands fall back to the game
    // camera's values. The active camera is left alone, so another scripted render shows it again.
    rendering_ = -1;
}

// Commands ask this before they touch a slot, so that a call with the wrong counts is reported and
// leaves its results unwritten.
bool SimCameras::expect(const SimCommandContext* c, std::uint32_t args, std::uint32_t results,
                        const char* name) {
    if (c->arg_count == args && c->result_count == results) {
        return true;
    }
    game_.host().report(std::string(name) + " was called with " + std::to_string(c->arg_count) +
                        " arguments and " + std::to_string(c->result_count) + " result slots");
    return false;
}

void SimCameras::command_exists(SimCommandContext* c) {
    if (expect(c, 1, 1, "the camera-exists command")) {
        c->results[0] = cameras_.count(id_of(c->args[0]));
    }
}

void SimCameras::command_set_position(SimCommandContext* c) {
    // The count check has to come before the subscript, which would otherwise create a camera for
    // an unknown id.
    if (expect(c, 3, 0, "the camera position command") && cameras_.count(id_of(c->args[0]))) {
        cameras_[id_of(c->args[0])].position = position_of(c->args + 1);
    }
}

void SimCameras::command_set_rotation(SimCommandContext* c) {
    // The slots are the id, two with the packed angles, the rotation order and a zero. An unknown
    // id returns without writing the result.
    if (!expect(c, 5, 1, "the camera rotation command") || !cameras_.count(id_of(c->args[0]))) {
        return;
    }
    SimCamera& camera = cameras_[id_of(c->args[0])];
    camera.rotation = position_of(c->args + 1);
    camera.rotation_order = c->args[3];
    if (c->args[4] != 0) {
        game_.host().report("the camera rotation command's last argument is not 0");
    }
    c->results[0] = 1;
}

void SimCameras::command_set_fov(SimCommandContext* c) {
    if (expect(c, 2, 0, "the camera fov command") && cameras_.count(id_of(c->args[0]))) {
        cameras_[id_of(c->args[0])].fov = float_of(c->args[1]);
    }
}

void SimCameras::command_activate(SimCommandContext* c) {
    if (expect(c, 2, 0, "the camera activate command") && cameras_.count(id_of(c->args[0]))) {
        cameras_[id_of(c->args[0])].active = c->args[1] == 1;
        active_ = id_of(c->args[0]);
    }
}

void SimCameras::command_destroy(SimCommandContext* c) {
    if (!expect(c, 1, 1, "the camera destroy command")) {
        return;
    }
    const std::int32_t id = id_of(c->args[0]);
    // The answer tells whether the destroyed camera was the view. The rendered id is kept, but
    // while no camera has it the lookups miss and the game camera's values are answered.
    c->results[0] = rendering_ == id ? 1 : 0;
    cameras_.erase(id);
    if (active_ == id) {
        active_ = -1;
    }
}

void SimCameras::command_camera_position(SimCommandContext* c) {
    if (expect(c, 0, 2, "the camera-state position command")) {
        // Looks up the rendered camera, not the activated one, so a camera that is active but not
        // yet rendered does not show here.
        const auto it = cameras_.find(rendering_);
        put_position(c->results, it == cameras_.end() ? game_position_ : it->second.position);
    }
}

void SimCameras::command_camera_rotation(SimCommandContext* c) {
    if (expect(c, 1, 2, "the camera-state rotation command")) {
        // The order asked for is only noted; the angles come back as they were stored, without
        // conversion.
        rotation_order_asked_ = c->args[0];
        const auto it = cameras_.find(rendering_);
        put_position(c->results, it == cameras_.end() ? game_rotation_ : it->second.rotation);
    }
}

void SimCameras::command_camera_fov(SimCommandContext* c) {
    if (expect(c, 0, 1, "the camera-state fov command")) {
        const auto it = cameras_.find(rendering_);
        c->results[0] = slot_of(it == cameras_.end() ? game_fov_ : it->second.fov);
    }
}

void SimCameras::command_hours(SimCommandContext* c) {
    if (expect(c, 0, 1, "the hours command")) {
        c->results[0] = hours_;
    }
}

void SimCameras::command_minutes(SimCommandContext* c) {
    if (expect(c, 0, 1, "the minutes command")) {
        c->results[0] = minutes_;
    }
}

void SimCameras::command_probe_start(SimCommandContext* c) {
    if (!expect(c, 8, 1, "the shape-test start command")) {
        return;
    }
    SimShapeTest test;
    // The eight slots hold start (0 and 1), end (2 and 3), the flags, two ignored values and a
    // last one. Start and end are packed like the camera positions.
    test.start = position_of(c->args);
    test.end = position_of(c->args + 2);
    test.flags = c->args[4];
    test.ignored[0] = c->args[5];
    test.ignored[1] = c->args[6];
    test.last = c->args[7];
    // The test is recorded before the refusal, so refused starts can be seen too. A refused one
    // never becomes pending, so the destructor does not miss a read for it.
    probes_.push_back(test);
    if (refuse_probe) {
        c->results[0] = 0;
        return;
    }
    pending_probes_.insert(next_probe_);
    c->results[0] = next_probe_++;
}

void SimCameras::command_probe_read(SimCommandContext* c) {
    if (!expect(c, 6, 1, "the shape-test read command")) {
        return;
    }
    // Slots 1 to 4 are addresses of the caller's buffers, which are read and written directly and
    // so must be valid: 4 bytes for the hit and 16 for each of the others.
    auto* hit = reinterpret_cast<std::uint32_t*>(c->args[1]);
    auto* position = reinterpret_cast<float*>(c->args[2]);
    auto* normal = reinterpret_cast<float*>(c->args[3]);
    auto* handle = reinterpret_cast<std::uint64_t*>(c->args[4]);
    if (!all_zero(hit, 4) || !all_zero(position, 16) || !all_zero(normal, 16) ||
        !all_zero(handle, 16)) {
        game_.host().report("a shape-test result buffer arrived holding data");
    }
    const auto id = static_cast<std::uint32_t>(c->args[0]);
    // Erasing is both the lookup and the use: an id can be read once. An unknown id or a second
    // read gets status 0 and leaves the buffers alone.
    if (pending_probes_.erase(id) == 0) {
        c->results[0] = 0;
        return;
    }
    // The answer is the one configured for the instance, whatever start and end the test was
    // given.
    const SimProbeAnswer& a = probe_answer_;
    *hit = a.hit;
    const float p[3] = {a.position.x, a.position.y, a.position.z};
    const float n[3] = {a.normal.x, a.normal.y, a.normal.z};
    // Twelve of the sixteen bytes are written, so the fourth float of position and normal stays as
    // the caller left it.
    std::memcpy(position, p, sizeof p);
    std::memcpy(normal, n, sizeof n);
    handle[0] = a.handle[0];
    handle[1] = a.handle[1];
    c->results[0] = a.status;
}

} // namespace quarn::sim
