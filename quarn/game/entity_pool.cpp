/*
 * Turns raw game addresses into checked entity references and reads position, axes, heading and
 * model through them. `Pool::get` reads a pool's header anew on each call but remembers in
 * `g_checked` which addresses tested readable, so the costly test runs only when one changes.
 * `entity_handle` maps an address to its slot and generation, and the reference and ped functions
 * require that generation to match before they read the entity. Addresses the game returns for
 * script handles are looked up in the pools again before they become references. `g_checked` has
 * no lock, so all of this must stay on one thread.
 */
#include "quarn/game/entity_pool.hpp"

#include <cmath>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// `Pool::get` uses one index for both the pointer offsets and `g_checked`, so the two must have
// the same length.
static_assert(offsets::pools::k_pointers.size() == k_pool_count);

using ScriptHandleOfFn = void(QUARN_WINAPI*)(std::uint64_t entity, std::uint64_t* out_handle,
                                             std::uint32_t mode);
using EntityFromHandleFn = std::uint64_t(QUARN_WINAPI*)(const std::uint64_t* handle);

constexpr float k_pi = 3.14159265358979f;
constexpr float k_two_pi = 6.28318530717959f;

// What the last tests of one pool found readable: the pointer slot, the header behind it, and the
// flag array of `flag_count` words at `flag_words`. 0: nothing tested (or the test failed, which
// is tried again on the next call).
struct CheckedPool {
    // Each field counts only together with those above it: a new slot clears the header and flags,
    // and a new header clears the flags.
    std::uint64_t slot = 0;
    std::uint64_t header = 0;
    std::uint64_t flag_words = 0;
    std::uint32_t flag_count = 0;
};
constinit std::array<CheckedPool, k_pool_count> g_checked{};

// Whether the 8-byte pointer slot of a pool is readable, tested once per slot address.
bool slot_readable(CheckedPool& checked, std::uint64_t slot) {
    // An untested entry holds 0 and would match a slot of 0, which is why `Pool::get` rejects 0
    // before calling this.
    if (checked.slot == slot) {
        return true;
    }
    if (!is_readable(slot, sizeof(std::uint64_t))) {
        return false;
    }
    // Replaces the whole entry, since a header or flag array found through another slot says
    // nothing about this one.
    checked = {slot, 0, 0, 0};
    return true;
}

// Whether the header is readable, tested once per header address.
bool header_readable(CheckedPool& checked, std::uint64_t header) {
    if (checked.header == header) {
        return true;
    }
    if (!is_readable(header, offsets::pools::k_header_size)) {
        return false;
    }
    checked.header = header;
    checked.flag_words = 0;
    checked.flag_count = 0;
    return true;
}

// Whether the pool's flag words are readable over its whole count, tested once per array.
bool flags_readable(CheckedPool& checked, std::uint64_t flag_words, std::uint32_t count) {
    // The count must match too: the same array with a larger count reaches past the bytes that
    // were tested.
    if (checked.flag_words == flag_words && checked.flag_count == count) {
        return true;
    }
    // Widened before multiplying, so the byte size cannot overflow 32 bits.
    if (!is_readable(flag_words, std::uint64_t{count} * 4)) {
        return false;
    }
    checked.flag_words = flag_words;
    checked.flag_count = count;
    return true;
}

// An unguarded read, for addresses that already tested readable. Copying the bytes avoids
// alignment and aliasing trouble.
template <class T>
T load(std::uint64_t address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

// Reads the header behind a plausible pool pointer whose header tested readable.
std::optional<Pool> pool_from_header(std::uint64_t header) {
    Pool pool;
    pool.header = header;
    pool.first_item = load<std::uint64_t>(header + offsets::pools::k_first_item);
    pool.item_size = load<std::uint32_t>(header + offsets::pools::k_item_size);
    pool.item_count = load<std::uint32_t>(header + offsets::pools::k_item_count);
    pool.flag_words = load<std::uint64_t>(header + offsets::pools::k_flag_words);
    pool.alive_mask = load<std::uint32_t>(header + offsets::pools::k_alive_mask);
    // A zero item size must not get through, because `entity_handle` divides by it.
    if (!is_plausible_pointer(pool.first_item, 8) || pool.item_size == 0) {
        return std::nullopt;
    }
    // Bounds both the flag test and the walk over the slots when the header holds a wild count.
    // Slots past the limit are treated as absent.
    if (pool.item_count > k_pool_item_limit) {
        pool.item_count = k_pool_item_limit;
    }
    // Flag words that are no user address cannot be read: the pool has none.
    if (!is_plausible_pointer(pool.flag_words, 4)) {
        pool.flag_words = 0;
    }
    return pool;
}

// Kinds up to `Building` have the same numbers as their pools, so a cast is enough; a higher kind
// has no pool. Reordering either enum breaks this.
std::optional<PoolIndex> pool_of(EntityKind kind) {
    if (static_cast<std::uint8_t>(kind) > static_cast<std::uint8_t>(EntityKind::Building)) {
        return std::nullopt;
    }
    return static_cast<PoolIndex>(kind);
}

// Mirrors the game's bytes: three floats and two 16-bit sectors, 12 + 4 = 16 bytes without
// padding. The field order must stay as it is.
struct RawPosition {
    float x_offset;
    float y_offset;
    float z;
    std::int16_t x_sector;
    std::int16_t y_sector;
};
static_assert(sizeof(RawPosition) == offsets::entity::k_position_size);

// Does not check liveness; callers do that first. A failed read is still possible and is reported
// as `EntityGone`.
Result<Vec3> position_at(std::uint64_t address) {
    const std::optional<RawPosition> raw =
        read_value_checked<RawPosition>(address + offsets::entity::k_position);
    if (!raw) {
        return std::unexpected(FrameworkError::entity_gone(address));
    }
    // The sector gives the coarse part and the offset the rest: with sectors of size S, sector -1
    // and offset 3 give 3 - S. Height has no sector.
    return Vec3{static_cast<float>(raw->x_sector) * offsets::entity::k_sector_size + raw->x_offset,
                static_cast<float>(raw->y_sector) * offsets::entity::k_sector_size + raw->y_offset,
                raw->z};
}

Result<EntityAxes> axes_at(std::uint64_t address) {
    float rows[offsets::entity::k_axes_size / sizeof(float)];
    if (!read_bytes_checked(
            address + offsets::entity::k_axes,
            std::span<std::byte>(reinterpret_cast<std::byte*>(rows), sizeof(rows)))) {
        return std::unexpected(FrameworkError::entity_gone(address));
    }
    // The stride is counted in floats and may be wider than the three used: with a stride of 4,
    // row 1 starts at element 4 and element 3 is skipped.
    constexpr std::size_t stride = offsets::entity::k_axis_stride / sizeof(float);
    const auto row = [&](std::size_t i) {
        return Vec3{rows[i * stride], rows[i * stride + 1], rows[i * stride + 2]};
    };
    return EntityAxes{row(0), row(1), row(2)};
}

// Both tests are needed, because `entity_handle` reports a generation for dead slots as well.
bool ped_is_live(std::uint64_t ped, std::uint32_t generation) {
    const EntityHandle h = entity_handle(PoolIndex::Peds, ped);
    return h.alive && h.generation == generation;
}

} // namespace

std::optional<Pool> Pool::get(PoolIndex index) {
    const auto i = static_cast<std::size_t>(index);
    if (i >= k_pool_count) {
        return std::nullopt;
    }
    const std::uint64_t slot = game_address(offsets::pools::k_pointers[i]);
    CheckedPool& checked = g_checked[i];
    if (slot == 0 || !slot_readable(checked, slot)) {
        return std::nullopt;
    }
    // Loaded on each call, so a pool the game has replaced is noticed; only the readability tests
    // are skipped for known addresses.
    const auto header = load<std::uint64_t>(slot);
    if (!is_plausible_pointer(header, 8) || !header_readable(checked, header)) {
        return std::nullopt;
    }
    std::optional<Pool> pool = pool_from_header(header);
    if (pool && pool->flag_words != 0 &&
        !flags_readable(checked, pool->flag_words, pool->item_count)) {
        pool->flag_words = 0; // unreadable flags: the pool holds nothing
    }
    return pool;
}

// A snapshot in slot order, which is the pool order that radius queries keep for ties. It holds
// bare addresses without generations, so an entry can go stale once the game runs on.
std::vector<std::uint64_t> Pool::live_items(PoolIndex index) {
    std::vector<std::uint64_t> items;
    const std::optional<Pool> pool = Pool::get(index);
    if (!pool || pool->flag_words == 0 || pool->item_count == 0) {
        return items;
    }
    for (std::uint32_t slot_index = 0; slot_index < pool->item_count; ++slot_index) {
        const auto flag = load<std::uint32_t>(pool->flag_words + std::uint64_t{slot_index} * 4);
        // All bits of the mask must be set: with mask 0x3, a flag of 0x1 is not alive.
        if ((flag & pool->alive_mask) == pool->alive_mask) {
            items.push_back(pool->first_item + std::uint64_t{slot_index} * pool->item_size);
        }
    }
    return items;
}

// The reverse of the address computation in `live_items`. With the first item at 0x1000 and size
// 0x100, 0x1200 is slot 2, while 0x1210 leaves a remainder of 0x10 and is no entity.
EntityHandle entity_handle(PoolIndex index, std::uint64_t address) {
    const std::optional<Pool> pool = Pool::get(index);
    // An address below the first item has to stop here, since the unsigned subtraction below would
    // wrap to a huge offset.
    if (!pool || pool->flag_words == 0 || address < pool->first_item) {
        return {};
    }
    const std::uint64_t behind = address - pool->first_item;
    if (behind % pool->item_size != 0) {
        return {};
    }
    const std::uint64_t slot_index = behind / pool->item_size;
    if (slot_index >= pool->item_count) {
        return {};
    }
    const auto flag = load<std::uint32_t>(pool->flag_words + slot_index * 4);
    // The generation joins the flag's generation bits with the slot index: bits 0x50000 in slot 3
    // give 0x50003. When the game reuses the slot with other bits, old references stop matching.
    return {(flag & pool->alive_mask) == pool->alive_mask,
            (flag & offsets::pools::k_generation_bits) | static_cast<std::uint32_t>(slot_index)};
}

// Makes the next `Pool::get` test every address again. Needed whenever a remembered address may no
// longer stand for the same memory.
void forget_pool_checks() {
    g_checked = {};
}

EntityHandle entity_handle(EntityKind kind, std::uint64_t address) {
    const std::optional<PoolIndex> pool = pool_of(kind);
    if (!pool) {
        return {};
    }
    return entity_handle(*pool, address);
}

bool EntityRef::is_live() const {
    const EntityHandle h = entity_handle(kind, address);
    return h.alive && h.generation == generation;
}

Result<Vec3> EntityRef::position() const {
    if (!is_live()) {
        return std::unexpected(FrameworkError::entity_gone(address));
    }
    return position_at(address);
}

Result<EntityAxes> EntityRef::axes() const {
    if (!is_live()) {
        return std::unexpected(FrameworkError::entity_gone(address));
    }
    return axes_at(address);
}

Result<ScriptHandle> script_handle_of(const EntityRef& entity) {
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    // Refused before the game function is looked up, so a building gets this answer even when
    // there is no game.
    if (entity.kind == EntityKind::Building) {
        return std::unexpected(FrameworkError::refused("buildings have no script handle"));
    }
    const auto fn = game_function<ScriptHandleOfFn>(offsets::entity::k_fn_script_handle_of);
    if (fn == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    ScriptHandle handle;
    fn(entity.address, handle.words, offsets::entity::k_script_handle_mode);
    if (handle.empty()) {
        return std::unexpected(FrameworkError::refused("the entity has no script handle"));
    }
    return handle;
}

namespace {

// Answers 0 when the function is not available, which callers treat like an entity that is gone.
std::uint64_t address_of_handle(const ScriptHandle& handle) {
    const auto fn = game_function<EntityFromHandleFn>(offsets::entity::k_fn_from_handle);
    if (fn == nullptr) {
        return 0;
    }
    return fn(handle.words);
}

} // namespace

std::optional<PedRef> ped_from_handle(const ScriptHandle& handle) {
    if (handle.empty()) {
        return std::nullopt;
    }
    const std::uint64_t address = address_of_handle(handle);
    if (address == 0) {
        return std::nullopt;
    }
    // The game's answer may be an entity of another kind; the ped pool lookup turns that into no
    // result.
    return live_ped(address);
}

// Takes whatever generation the slot has now, so it accepts the ped currently at the address and
// cannot tell whether it is the one seen there earlier.
std::optional<PedRef> live_ped(std::uint64_t address) {
    const EntityHandle h = entity_handle(PoolIndex::Peds, address);
    if (!h.alive) {
        return std::nullopt;
    }
    return PedRef::make(address, h.generation);
}

Result<EntityRef> entity_from_handle(const ScriptHandle& handle) {
    if (handle.empty()) {
        return std::unexpected(FrameworkError::invalid_argument("the handle is empty"));
    }
    const std::uint64_t address = address_of_handle(handle);
    if (!is_plausible_pointer(address, 8)) {
        return std::unexpected(FrameworkError::entity_gone(address));
    }
    // The handle does not tell the kind, so it is found by asking which pool has a live item at
    // exactly this address.
    for (const EntityKind kind :
         {EntityKind::Ped, EntityKind::Vehicle, EntityKind::Object, EntityKind::Building}) {
        const EntityHandle h = entity_handle(kind, address);
        if (h.alive) {
            return EntityRef{address, h.generation, kind};
        }
    }
    return std::unexpected(FrameworkError::entity_gone(address));
}

Result<Vec3> ped_position(std::uint64_t ped, std::uint32_t generation) {
    if (!ped_is_live(ped, generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    return position_at(ped);
}

// Zero faces +y and angles grow towards -x: forward (0, 1) gives 0, (-1, 0) gives pi / 2 and (1,
// 0) gives -pi / 2.
float heading_of_forward(float forward_x, float forward_y) {
    // atan2 already answers in [-pi, pi]; only -pi itself needs moving to the open end.
    float heading = std::atan2(-forward_x, forward_y);
    // Forward (0, -1) lands here: negating x gives -0, for which atan2 answers -pi, and adding 2
    // pi turns that into pi.
    if (heading <= -k_pi) {
        heading += k_two_pi;
    } else if (heading > k_pi) {
        heading -= k_two_pi;
    }
    return heading;
}

Result<float> ped_heading(std::uint64_t ped, std::uint32_t generation) {
    if (!ped_is_live(ped, generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    const Result<EntityAxes> axes = axes_at(ped);
    if (!axes) {
        return std::unexpected(axes.error());
    }
    return heading_of_forward(axes->forward.x, axes->forward.y);
}

// Separates two outcomes: `EntityGone` when the entity is stale or unreadable, and a successful 0
// when its model info or hash cannot be read. Callers must take 0 as an unknown model.
Result<std::uint64_t> entity_model(const EntityRef& entity) {
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    const std::optional<std::uint64_t> info =
        read_u64_checked(entity.address + offsets::entity::k_model_info);
    if (!info) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    if (*info == 0 || !is_plausible_pointer(*info, 4)) {
        return std::uint64_t{0};
    }
    return read_u64_checked(*info + offsets::model_info::k_hash).value_or(0);
}

} // namespace quarn
