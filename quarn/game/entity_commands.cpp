/*
 * Turns small requests about one entity into calls on the game. The command wrappers go through
 * run_on, which resolves the entity, appends the command's slots and hands the list to
 * call_command. The rest mostly fetch a game record by the entity's game index through
 * index_record, then read it, patch it or pass it to a further game function. The two polls keep
 * no state of their own: what lasts between ticks is in the request, and their bool tells the
 * caller whether to ask again.
 */
#include "quarn/game/entity_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/skeleton_poses.hpp"

namespace quarn {

namespace {

// What these commands ask of the game (the game's own layout is in quarn/game/offsets.hpp).
constexpr std::int32_t k_hold_timed_ms = 30000;
constexpr std::int32_t k_hold_untimed = -1;
constexpr float k_park_value = -1000.0f;
// Seating waits this long after a vehicle's setup, and gives up after this long.
constexpr std::uint64_t k_seat_settle_ms = 1500;
// Counted from the request, not from the vehicle's creation, and shared by both waits: a request
// that spent 4000 ms waiting for setup has 1000 ms left in which a refused seat is tried again.
constexpr std::uint64_t k_seat_give_up_ms = 5000;
// A plausible inventory map has at most this many groups.
constexpr std::uint32_t k_map_group_limit = 4096;
// A weapon that does not show up in the inventory this long after the request is not drawn.
constexpr std::uint64_t k_weapon_give_up_ms = 6000;

using IndexRecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index);
using DamageRecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index, std::uint64_t ped,
                                                    std::uint64_t value);
using SetFactorFn = void(QUARN_WINAPI*)(std::uint64_t ped, std::uint32_t index, float value);
using DamageStateFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t global, std::uint64_t vehicle);
using SeatSetupFn = void(QUARN_WINAPI*)(std::uint64_t vehicle, std::uint64_t creation_record);
using SeatFreeFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t vehicle, std::int32_t seat);
using MaySitFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t ped, std::uint64_t vehicle,
                                             std::int32_t seat);
using SeatPedFn = void(QUARN_WINAPI*)(std::uint64_t ped, std::uint64_t vehicle, std::uint64_t,
                                      std::int32_t seat);
using InventoryItemFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t items, const std::uint32_t* hash,
                                                     std::int32_t, std::int32_t);
using ScriptHandleOfFn = void(QUARN_WINAPI*)(std::uint64_t entity, std::uint64_t* out,
                                             std::uint32_t mode);
using PrepareDrawFn = void(QUARN_WINAPI*)(const std::uint64_t* handle, std::uint32_t one);
using EquipFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t record, std::uint64_t item,
                                            std::uint64_t zero, void* request);
using ScriptDrawFn = void(QUARN_WINAPI*)(std::uint64_t ped, std::uint64_t, std::uint64_t,
                                         const void* record, std::uint8_t, std::uint8_t,
                                         std::uint32_t);

// Resolves the entity before anything else, so an entity that is gone gives its own error and the
// command is not called. The slots follow the entity's handle words in the order given.
Result<CommandResult> run_on(std::uint64_t command, const EntityRef& entity, std::uint32_t results,
                             std::initializer_list<std::uint64_t> slots) {
    Result<CommandArgs> args = entity_command_args(entity);
    if (!args) {
        return std::unexpected(args.error());
    }
    // The span borrows the array behind the initializer list, which lives until the caller's full
    // expression ends, so it is still valid during call_command.
    args->push(std::span<const std::uint64_t>(slots.begin(), slots.size()));
    return call_command(command, *args, results);
}

// For commands run with 0 results: success loses its value, an error passes through unchanged.
Result<> no_result(const Result<CommandResult>& r) {
    if (!r) {
        return std::unexpected(r.error());
    }
    return {};
}

// An unreadable index reads as 0, and the record functions are then asked with that 0.
std::uint32_t game_index_of(std::uint64_t entity) {
    return read_u32_checked(entity + offsets::entity::k_game_index).value_or(0);
}

// A 0 stands both for a function that was not found and for an entity without a record, so callers
// need one test. Some callers use only whether the answer is nonzero and never read the record.
std::uint64_t index_record(std::uint64_t fn_offset, std::uint64_t entity) {
    const auto fn = game_function<IndexRecordFn>(fn_offset);
    return fn == nullptr ? 0 : fn(game_index_of(entity));
}

// An address alone could by now belong to a later entity, so a differing generation counts as gone
// even when something alive is there.
bool live(EntityKind kind, std::uint64_t address, std::uint32_t generation) {
    const EntityHandle h = entity_handle(kind, address);
    return h.alive && h.generation == generation;
}

// Answers busy when it cannot tell: no record or unreadable flags make the caller wait instead of
// seating a ped in a vehicle of unknown state.
bool seat_record_busy(std::uint64_t vehicle) {
    const std::uint64_t record = index_record(offsets::vehicle::k_fn_seat_state, vehicle);
    if (record == 0) {
        return true;
    }
    const std::optional<std::uint8_t> flags =
        read_value_checked<std::uint8_t>(record + offsets::vehicle::k_seat_state_flags);
    return !flags || (*flags & offsets::vehicle::k_seat_state_busy) != 0;
}

// The outcome of the guarded write is dropped. A caller that must report failure tests the range
// first, as set_vehicle_damage_flags does.
template <class T>
void write_field(std::uint64_t address, T value) {
    (void)write_bytes_checked(address, std::as_bytes(std::span<const T>(&value, 1)));
}

// Keeps the bits already set: 0x10 with bits 0x07 becomes 0x17. An unreadable byte is left alone,
// since there is nothing to merge with.
void or_byte(std::uint64_t address, std::uint8_t bits) {
    if (const std::optional<std::uint8_t> b = read_value_checked<std::uint8_t>(address)) {
        write_field<std::uint8_t>(address, static_cast<std::uint8_t>(*b | bits));
    }
}

// The width of 10 includes the 0x prefix, so 0xABCD prints as 0x0000abcd.
std::string weapon_text(std::uint32_t weapon) {
    return rt::format("weapon {:#010x}", weapon);
}

// The inventory item of `weapon`, or 0.
std::uint64_t find_weapon(std::uint64_t inventory, std::uint32_t weapon) {
    const std::optional<std::uint64_t> map =
        read_ptr8_checked(inventory + offsets::weapons::k_inventory_map);
    if (!map) {
        return 0;
    }
    const std::optional<std::uint32_t> count =
        read_u32_checked(*map + offsets::weapons::k_map_group_count);
    const std::optional<std::uint64_t> groups =
        read_ptr8_checked(*map + offsets::weapons::k_map_groups);
    // The count is bounded before it is used as a size, and the whole group array must be readable
    // before the walk starts. A bad map therefore looks the same to the caller as a weapon that is
    // not there yet.
    if (!count || *count < 1 || *count > k_map_group_limit || !groups ||
        !is_readable(*groups, std::uint64_t{*count} * offsets::weapons::k_group_size)) {
        return 0;
    }
    // The walk only establishes that an entry with this hash exists. The item's address comes from
    // the game's own lookup afterwards.
    bool found = false;
    for (std::uint64_t g = 0; g < *count && !found; ++g) {
        const std::uint64_t group = *groups + g * offsets::weapons::k_group_size;
        for (std::uint64_t s = 0; s < offsets::weapons::k_group_controls && !found; ++s) {
            // An unreadable control byte is taken as 0x80, so its slot is passed over like an
            // empty one.
            const auto control = read_value_checked<std::uint8_t>(group + s).value_or(0x80);
            if ((control & offsets::weapons::k_control_empty) != 0) {
                continue;
            }
            // The control bytes sit at the front of a group and the slots follow at a fixed
            // stride. With slots from 0x20 and 24 bytes each, slot 3 is at 0x20 + 72 = 0x68.
            const std::uint64_t slot =
                group + offsets::weapons::k_group_slots + s * offsets::weapons::k_group_slot_size;
            // Slot, entry, weapon record and hash are followed one checked read at a time. A
            // broken link leaves the hash empty, which counts as no match, and the search goes on
            // with the next slot.
            const std::optional<std::uint64_t> entry = read_ptr_checked(slot);
            const std::optional<std::uint64_t> record =
                entry ? read_ptr_checked(*entry + offsets::weapons::k_entry_weapon) : std::nullopt;
            const std::optional<std::uint32_t> hash =
                record ? read_u32_checked(*record + offsets::weapons::k_weapon_hash) : std::nullopt;
            // A match ends both loops through their conditions.
            found = hash && *hash == weapon;
        }
    }
    if (!found) {
        return 0;
    }
    // The lookup takes the address of the items part inside the inventory, not of the inventory
    // itself.
    const auto item_of = game_function<InventoryItemFn>(offsets::weapons::k_fn_inventory_item);
    return item_of == nullptr
               ? 0
               : item_of(inventory + offsets::weapons::k_inventory_items, &weapon, -1, -1);
}

// Tries the equip request first and falls back to the script draw when a record or the function is
// missing or the game answers 0. It reports nothing back, and poll_weapon_draw drops the request
// either way, so this is a single attempt.
void draw_weapon(std::uint64_t ped, std::uint64_t item, std::uint32_t weapon) {
    const std::uint64_t state = index_record(offsets::weapons::k_fn_ped_state, ped);
    if (state != 0) {
        const std::optional<std::uint8_t> flags =
            read_value_checked<std::uint8_t>(state + offsets::weapons::k_state_flags);
        // Stays zero when the handle function is not found, and a zero first word skips the
        // prepare call below.
        std::uint64_t handle[2] = {0, 0};
        if (const auto fn =
                game_function<ScriptHandleOfFn>(offsets::entity::k_fn_script_handle_of)) {
            fn(ped, handle, offsets::entity::k_script_handle_mode);
        }
        const auto prepare = game_function<PrepareDrawFn>(offsets::weapons::k_fn_prepare_draw);
        // Runs only when the flags were read and the ready bit is clear; unreadable flags do not
        // count as not ready.
        if (flags && (*flags & offsets::weapons::k_state_ready) == 0 && handle[0] != 0 &&
            prepare != nullptr) {
            prepare(handle, 1);
        }
    }
    const std::uint64_t equip = index_record(offsets::weapons::k_fn_equip_record, ped);
    if (equip != 0 && state != 0) {
        // Zero-filled, so the bytes not set below reach the game as 0.
        std::uint8_t request[offsets::weapons::k_equip_request_size] = {};
        const auto mode_byte =
            read_value_checked<std::uint8_t>(state + offsets::weapons::k_state_mode);
        // Mode 1 needs a readable byte with the bit set; a clear bit and an unreadable byte both
        // give 2.
        const std::uint32_t mode =
            mode_byte && (*mode_byte & offsets::weapons::k_state_mode_bit) ? 1 : 2;
        const std::uint32_t kind = offsets::weapons::k_equip_request_kind_value;
        // Copied bytewise because a byte array promises no alignment for a 32-bit store at these
        // offsets.
        std::memcpy(request + offsets::weapons::k_equip_request_mode, &mode, 4);
        std::memcpy(request + offsets::weapons::k_equip_request_kind, &kind, 4);
        request[offsets::weapons::k_equip_request_flag_a] = 1;
        request[offsets::weapons::k_equip_request_flag_b] = 1;
        const auto fn = game_function<EquipFn>(offsets::weapons::k_fn_equip);
        // The game gets the address of the item's first word, not its value. An answer of 0 falls
        // through to the script draw.
        if (fn != nullptr && fn(equip + offsets::weapons::k_equip_record_offset,
                                item + offsets::weapons::k_item_word_a, 0, request) != 0) {
            rt::log("drawing {} ({} request)", weapon_text(weapon), "equip");
            return;
        }
    }
    const std::uint64_t a = read_u64_checked(item + offsets::weapons::k_item_word_a).value_or(0);
    const std::uint64_t b = read_u64_checked(item + offsets::weapons::k_item_word_b).value_or(0);
    // Exchanges the 32-bit halves of both words, since the script draw takes them in the opposite
    // order: 0x1111111122222222 becomes 0x2222222211111111. Shifts bind tighter than the bitwise
    // or, so no parentheses are needed.
    const std::uint64_t record[2] = {a >> 32 | a << 32, b >> 32 | b << 32};
    const auto draw = game_function<ScriptDrawFn>(offsets::weapons::k_fn_script_draw);
    if (draw == nullptr) {
        return;
    }
    draw(ped, 0, 0, record, 0, 1, 0);
    rt::log("drawing {} ({} request)", weapon_text(weapon), "script");
}

} // namespace

// The answer is not clamped, so a negative health such as -3 reaches the caller as it is.
Result<std::int32_t> entity_health(const EntityRef& entity) {
    const Result<CommandResult> r = run_on(offsets::entity::k_cmd_health, entity, 1, {});
    if (!r) {
        return std::unexpected(r.error());
    }
    return r->as_i32();
}

Result<> take_off_item(const EntityRef& entity, std::uint32_t item_hash) {
    return no_result(run_on(offsets::outfits::k_cmd_take_off_item, entity, 0, {item_hash}));
}

Result<> reset_entity_opacity(const EntityRef& entity) {
    return no_result(run_on(offsets::entity::k_cmd_reset_opacity, entity, 0, {}));
}

Result<std::uint8_t> entity_opacity(const EntityRef& entity) {
    const Result<CommandResult> r = run_on(offsets::entity::k_cmd_opacity, entity, 1, {});
    if (!r) {
        return std::unexpected(r.error());
    }
    // Clamping has to come before the narrowing: 300 gives 255 and -5 gives 0, while the cast
    // alone would give 44 and 251.
    return static_cast<std::uint8_t>(std::clamp(r->as_i32(), 0, 255));
}

Result<> set_entity_opacity(const EntityRef& entity, std::uint8_t opacity) {
    return no_result(run_on(offsets::entity::k_cmd_set_opacity, entity, 0, {opacity, 0}));
}

Result<> set_entity_tint(const EntityRef& entity, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) {
    // Each colour takes a slot of its own; they are not packed into one word.
    return no_result(run_on(offsets::entity::k_cmd_set_tint, entity, 0, {red, green, blue}));
}

Result<> unstick_ped(const PedRef& ped) {
    return no_result(run_on(offsets::ped::k_cmd_unstick, ped.entity, 0, {0, 0, 1, 1, 0}));
}

// Only pairs the handle with the number; it does not ask the game whether the ped is running that
// task. The handle is resolved anew, so this can fail after the command itself succeeded.
Result<TaskMarker> task_marker(const PedRef& ped, std::uint32_t task) {
    const Result<ScriptHandle> handle = script_handle_of(ped.entity);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return TaskMarker{*handle, task};
}

Result<TaskMarker> hold_ped(const PedRef& ped, bool timed) {
    const std::int32_t time = timed ? k_hold_timed_ms : k_hold_untimed;
    // The cast to 32 bits keeps the sign from spreading over the 64-bit slot: -1 is sent as
    // 0x00000000FFFFFFFF.
    const Result<CommandResult> r =
        run_on(offsets::ped::k_cmd_hold, ped.entity, 0, {static_cast<std::uint32_t>(time)});
    if (!r) {
        return std::unexpected(r.error());
    }
    return task_marker(ped, offsets::tasks::k_hold);
}

Result<TaskMarker> park_ped(const PedRef& ped) {
    // The slot holds the float's bit pattern, 0xC47A0000 for -1000.0, and not the number converted
    // to an integer.
    const Result<CommandResult> r =
        run_on(offsets::ped::k_cmd_park, ped.entity, 0, {float_slot(k_park_value), 0});
    if (!r) {
        return std::unexpected(r.error());
    }
    return task_marker(ped, offsets::tasks::k_park);
}

std::optional<DamageFactors> damage_factors(std::uint64_t ped, std::uint64_t value) {
    const auto fn = game_function<DamageRecordFn>(offsets::damage::k_fn_record);
    const std::uint64_t record = fn == nullptr ? 0 : fn(game_index_of(ped), ped, value);
    if (record == 0) {
        return std::nullopt;
    }
    // The record does not hold the factors itself; it points to the table that does.
    const std::optional<std::uint64_t> table =
        read_ptr_checked(record + offsets::damage::k_record_table);
    if (!table) {
        return std::nullopt;
    }
    DamageFactors factors{};
    for (std::size_t i = 0; i < offsets::damage::k_factor_count; ++i) {
        // The factors are spaced by the stride and not packed. With a first offset of 0xE4 and a
        // stride of 12, factor 18 is at 0xE4 + 216 = 0x1BC.
        const std::optional<float> f = read_value_checked<float>(
            *table + offsets::damage::k_table_first + offsets::damage::k_table_stride * i);
        // One unreadable factor discards the whole set, so the caller gets either all of them or
        // none and cannot mix real values with zeros.
        if (!f) {
            return std::nullopt;
        }
        factors[i] = *f;
    }
    return factors;
}

InvincibilityRecord make_invincible(std::uint64_t ped, std::uint32_t generation,
                                    std::uint64_t value) {
    InvincibilityRecord record{1, ped, value, generation, {}};
    const std::optional<DamageFactors> read = damage_factors(ped, value);
    // A single nonzero factor is enough for the readings to be kept as they are.
    const bool all_zero =
        read && std::all_of(read->begin(), read->end(), [](float f) { return f == 0.0f; });
    if (read && !all_zero) {
        record.previous = *read;
    } else {
        record.previous.fill(1.0f);
    }
    // Has to come after the read above; zeroing first would make the reading show this function's
    // own zeros, and the real factors would be lost.
    zero_damage_factors(ped);
    return record;
}

// Goes through the game's setter one index at a time and does nothing when the setter is not
// found.
void zero_damage_factors(std::uint64_t ped) {
    if (const auto set = game_function<SetFactorFn>(offsets::damage::k_fn_set_factor)) {
        for (std::uint32_t i = 0; i < offsets::damage::k_factor_count; ++i) {
            set(ped, i, 0.0f);
        }
    }
}

// Takes the cell's flag for the lifetime of this object; the destructor clears it. The cell must
// outlive the borrow, as only a reference is kept.
InvincibilityCell::Held::Held(InvincibilityCell& cell) : cell_(cell) {
    if (cell.held_) {
        rt::fatal_error("already borrowed");
    }
    cell.held_ = true;
}

void keep_invincible(InvincibilityCell& cell, std::uint64_t ped, std::uint32_t generation,
                     std::uint64_t value) {
    // Held until the function returns, so the test and the replacement of the record happen under
    // one borrow. Held cannot be copied; it is built directly in this variable.
    auto held = cell.borrow_mut();
    // A second run for the same ped would read the zeros already set and replace the saved factors
    // with 1.0. The present flag is tested too because a fresh record is all zeros. The value is
    // not compared, so a new value alone changes nothing.
    if (held->present != 0 && held->ped == ped && held->generation == generation) {
        return;
    }
    *held.operator->() = make_invincible(ped, generation, value);
}

Result<> set_vehicle_damage_flags(std::uint64_t vehicle, std::uint32_t generation) {
    if (!live(EntityKind::Vehicle, vehicle, generation)) {
        return std::unexpected(FrameworkError::entity_gone(vehicle));
    }
    const std::uint64_t global =
        read_u64_checked(game_address(offsets::vehicle::k_damage_state_global)).value_or(0);
    const auto fn = game_function<DamageStateFn>(offsets::vehicle::k_fn_damage_state);
    // The game function is called only with a nonzero global; an unreadable global was turned into
    // 0 above.
    const std::uint64_t record = global == 0 || fn == nullptr ? 0 : fn(global, vehicle);
    // With no record this is only the bare offset, and the check that follows rejects it before
    // the address is used.
    const std::uint64_t flags = record + offsets::vehicle::k_damage_state_flags;
    // or_byte drops failed writes silently, so this test is what lets the function report a
    // refusal.
    if (record == 0 || !is_writable(flags, 1)) {
        return std::unexpected(FrameworkError::refused("the vehicle has no damage state"));
    }
    or_byte(flags, offsets::vehicle::k_damage_state_bits);
    return {};
}

namespace {

// The head bone's model-space translation, when finite.
std::optional<Vec3> head_offset(const SkeletonView& view, std::int32_t bone) {
    // One NaN or infinity here would spread into all three coordinates that head_position
    // computes.
    const std::optional<BoneTransform> t = bone_object_transform(view, bone);
    if (!t || !std::isfinite(t->translation[0]) || !std::isfinite(t->translation[1]) ||
        !std::isfinite(t->translation[2])) {
        return std::nullopt;
    }
    return Vec3{t->translation[0], t->translation[1], t->translation[2]};
}

} // namespace

Result<Vec3> head_position(const PedRef& ped) {
    const std::uint64_t skeleton = skeleton_of(ped);
    if (skeleton == 0) {
        return std::unexpected(FrameworkError::refused("the ped has no skeleton"));
    }
    const BoneIndex head = bone_index_of(skeleton, offsets::skeleton::k_head_tag);
    if (!head.found) {
        return std::unexpected(FrameworkError::refused("the ped has no head bone"));
    }
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (!view) {
        return std::unexpected(FrameworkError::refused("the ped's skeleton isn't readable"));
    }
    const std::optional<Vec3> offset = head_offset(*view, head.index);
    if (!offset) {
        return std::unexpected(FrameworkError::refused("the ped's head bone isn't readable"));
    }
    const Result<EntityAxes> axes = ped.entity.axes();
    if (!axes) {
        return std::unexpected(axes.error());
    }
    const Result<Vec3> position = ped_position(ped.address, ped.generation);
    if (!position) {
        return std::unexpected(position.error());
    }
    // Gives one world coordinate: the ped's own plus the offset weighted by that coordinate of
    // each axis. With axes along x, y and z, a ped at (10, 20, 30) and an offset of (0, 0.1, 0.7),
    // the head is at (10, 20.1, 30.7).
    const auto along = [&](float base, float right, float forward, float up) {
        return base + right * offset->x + forward * offset->y + up * offset->z;
    };
    return Vec3{along(position->x, axes->right.x, axes->forward.x, axes->up.x),
                along(position->y, axes->right.y, axes->forward.y, axes->up.y),
                along(position->z, axes->right.z, axes->forward.z, axes->up.z)};
}

// Because seat_record_busy answers true without a record, a vehicle needs both records before it
// counts as ready.
bool vehicle_seating_ready(std::uint64_t vehicle) {
    return index_record(offsets::vehicle::k_fn_seats_made, vehicle) != 0 &&
           !seat_record_busy(vehicle);
}

void set_up_vehicle_seats(std::uint64_t vehicle, std::uint64_t creation_record) {
    if (const auto fn = game_function<SeatSetupFn>(offsets::vehicle::k_fn_seat_setup)) {
        fn(vehicle, creation_record);
    }
}

// Silent throughout: without a record nothing changes, and a write that fails does not stop the
// ones after it.
void lift_weapon_slot_limit(std::uint64_t ped) {
    const std::uint64_t record = index_record(offsets::weapons::k_fn_slots, ped);
    if (record == 0) {
        return;
    }
    // Clears only the limit bits and keeps the others in the byte.
    if (const auto b = read_value_checked<std::uint8_t>(record + offsets::weapons::k_slots_flags)) {
        write_field<std::uint8_t>(
            record + offsets::weapons::k_slots_flags,
            static_cast<std::uint8_t>(*b & ~offsets::weapons::k_slots_limit_bits));
    }
    write_field<std::int32_t>(record + offsets::weapons::k_slots_word_a, -1);
    write_field<std::int32_t>(record + offsets::weapons::k_slots_word_b, -1);
    or_byte(record + offsets::weapons::k_slots_byte_a, 1);
    or_byte(record + offsets::weapons::k_slots_byte_b, 1);
}

// Passes through liveness, vehicle readiness and the game's consent before seating. Every tick
// starts again from the first check, so an entity that vanishes in between drops the request
// without a log line.
bool poll_seat_request(std::uint64_t now, std::span<const VehicleSetup> setups,
                       const SeatRequest& request) {
    if (!live(EntityKind::Ped, request.ped, request.ped_generation) ||
        !live(EntityKind::Vehicle, request.vehicle, request.vehicle_generation)) {
        return false;
    }
    // The times are unsigned: a request stamped later than now would wrap to a huge age and be
    // given up at once, so it counts as age 0.
    const std::uint64_t age = now > request.request_ms ? now - request.request_ms : 0;
    bool ready = vehicle_seating_ready(request.vehicle);
    // A vehicle without an entry in the list is not held back here; only the game's readiness
    // counts for it.
    for (const VehicleSetup& s : setups) {
        if (s.vehicle != request.vehicle) {
            continue;
        }
        const std::uint64_t setup_age = now > s.created_ms ? now - s.created_ms : 0;
        // Both conditions are needed. A finished setup created at 0 still waits at 1000 and goes
        // on at 1500.
        if (s.done == 0 || setup_age < k_seat_settle_ms) {
            ready = false;
        }
    }
    if (!ready) {
        // The limit is exclusive: age 4999 keeps the request, 5000 drops it.
        if (age < k_seat_give_up_ms) {
            return true;
        }
        rt::log("vehicle never finished setup for seating");
        return false;
    }
    bool refused = seat_record_busy(request.vehicle);
    if (!refused) {
        // No record raises no objection; a record that names a seat refuses, since the ped is
        // already placed.
        const std::uint64_t ped_record =
            index_record(offsets::ped::k_fn_vehicle_record, request.ped);
        refused = ped_record != 0 &&
                  read_u32_checked(ped_record + offsets::ped::k_vehicle_record_seat).value_or(0) !=
                      offsets::vehicle::k_no_seat;
    }
    if (!refused) {
        // Picks which game function is asked: one judges the vehicle and seat alone, the other the
        // ped as well. A function that was not found counts as a refusal.
        const bool on_foot_mode = index_record(offsets::ped::k_fn_on_foot_mode, request.ped) != 0;
        const auto seat_free = game_function<SeatFreeFn>(offsets::vehicle::k_fn_seat_free);
        const auto may_sit = game_function<MaySitFn>(offsets::ped::k_fn_may_sit);
        const bool seat_ok =
            on_foot_mode
                ? seat_free != nullptr && seat_free(request.vehicle, request.seat) != 0
                : may_sit != nullptr && may_sit(request.ped, request.vehicle, request.seat) != 0;
        refused = !seat_ok;
    }
    // A refusal may pass, so it is tried again each tick until the same deadline as the readiness
    // wait.
    if (refused) {
        if (age < k_seat_give_up_ms) {
            return true;
        }
        rt::log("the player can't be seated: the game refused the seat");
        return false;
    }
    const auto seat_ped = game_function<SeatPedFn>(offsets::vehicle::k_fn_seat_ped);
    if (seat_ped == nullptr) {
        return false;
    }
    seat_ped(request.ped, request.vehicle, 0, request.seat);
    // The seat function returns nothing, so the result is checked by reading back which vehicle
    // the ped is in. A mismatch is only logged; the request is dropped without another try.
    const Result<PedRef> in = vehicle_of(request.ped, request.ped_generation);
    if (!in || in->address != request.vehicle) {
        rt::log("the player can't be seated: the game's seat command did not seat them");
    }
    return false;
}

bool poll_weapon_draw(std::uint64_t now, const WeaponDrawRequest& request) {
    if (!live(EntityKind::Ped, request.ped, request.generation)) {
        return false;
    }
    // A ped without an inventory drops the request at once, while an inventory that lacks the
    // weapon is waited for.
    const std::uint64_t inventory = index_record(offsets::weapons::k_fn_inventory, request.ped);
    if (inventory == 0) {
        return false;
    }
    // The search comes before the age test, so a weapon that turns up late is still drawn on that
    // tick.
    const std::uint64_t item = find_weapon(inventory, request.weapon);
    if (item != 0) {
        draw_weapon(request.ped, item, request.weapon);
        return false;
    }
    const std::uint64_t age = now > request.request_ms ? now - request.request_ms : 0;
    // This limit is inclusive, unlike the seat poll's: age 6000 keeps the request and 6001 drops
    // it.
    if (age <= k_weapon_give_up_ms) {
        return true;
    }
    rt::log("{} never appeared in the inventory; not drawing it", weapon_text(request.weapon));
    return false;
}

} // namespace quarn
