// The game's entity pools and the framework's references into them.
//
// The game keeps peds, vehicles, objects, buildings and model infos in fixed-size pools reached
// through pointers at fixed image offsets. The framework never keeps a bare entity pointer
// across frames: an `EntityRef` holds the address, the slot's generation and the kind, and is
// verified against its pool before every use, so a freed or reused slot answers `EntityGone`
// instead of being touched.
//
// Pool header (game layout): +0x00 first item address, +0x08 item size (u32), +0x0C item count
// (u32), +0x28 address of one 32-bit flag word per item, +0x30 alive mask (u32). An item is
// alive when its flag word has every bit of the alive mask; its generation is
// (flag word & 0x7FE0000) | slot index.
//
// Everything here runs on the runtime's home thread during the game's frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

enum class PoolIndex : std::uint8_t {
    Peds = 0,
    Vehicles = 1,
    Objects = 2,
    Buildings = 3,
    ModelInfos = 4
};
inline constexpr std::size_t k_pool_count = 5;

// The pool index of an entity; `None` marks the absence of an entity.
enum class EntityKind : std::uint8_t { Ped = 0, Vehicle = 1, Object = 2, Building = 3, None = 255 };

// More items than any pool of the game holds; a larger count is read as this.
inline constexpr std::uint32_t k_pool_item_limit = 0x20000;

// The validated view of one pool header.
struct Pool {
    std::uint64_t header = 0;
    std::uint64_t first_item = 0;
    std::uint32_t item_size = 0;
    std::uint32_t item_count = 0; // clamped to k_pool_item_limit
    std::uint64_t flag_words = 0; // 0 when the pool has none
    std::uint32_t alive_mask = 0;

    // The pool when its pointer slot and header are readable, its pointer and first item are user
    // addresses aligned to 8 and its item size is non-zero; flag words that are not readable over
    // the whole count count as none. The slot, the header and the flag array are tested against
    // the memory map once for each address (and count), then read with plain loads: this runs
    // for every entity touched in every frame, and a game keeps its pools where they are.
    static std::optional<Pool> get(PoolIndex index);
    // The addresses of the alive items in slot order; empty when the pool is not valid or has no
    // flag words.
    static std::vector<std::uint64_t> live_items(PoolIndex index);
};

struct EntityHandle {
    bool alive = false;
    std::uint32_t generation = 0;
};

// Whether `address` is an alive item of the pool, and its generation: the address must be a
// whole number of items behind the first, its slot below the count, and the pool must have flag
// words; anything else answers (false, 0). Constant time, no allocation, and no memory-map query
// once `Pool::get` has tested the pool's current header and flag array.
EntityHandle entity_handle(PoolIndex pool, std::uint64_t address);
// The same for an entity kind; `None` answers (false, 0).
EntityHandle entity_handle(EntityKind kind, std::uint64_t address);

// Right, forward and up rows of an entity's transform.
struct EntityAxes {
    Vec3 right;
    Vec3 forward;
    Vec3 up;
};

struct EntityRef {
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
    EntityKind kind = EntityKind::None;

    // Alive in its pool with the same generation.
    bool is_live() const;
    // World position: sector indices x 32 m plus the offsets inside the sector; z as stored.
    Result<Vec3> position() const;
    Result<EntityAxes> axes() const;

    friend constexpr bool operator==(const EntityRef&, const EntityRef&) = default;
};

// The game's 16-byte script handle; a first word of 0 means "no handle". Buildings have none.
struct ScriptHandle {
    std::uint64_t words[2] = {0, 0};
    bool empty() const { return words[0] == 0; }
    friend constexpr bool operator==(const ScriptHandle&, const ScriptHandle&) = default;
};

// A ped as its address, its `EntityRef` (kind ped) and generation. Absent when the kind byte of
// `entity` is `None`.
struct PedRef {
    std::uint64_t address = 0;
    EntityRef entity;
    std::uint32_t generation = 0;

    bool absent() const { return entity.kind == EntityKind::None; }
    static PedRef make(std::uint64_t address, std::uint32_t generation) {
        return {address, {address, generation, EntityKind::Ped}, generation};
    }
};

// The entity's script handle: `EntityGone` when not live, `Refused` "buildings have no script
// handle" for a building (the game is not asked), `Refused` "the entity has no script handle"
// when the game answers an empty one.
Result<ScriptHandle> script_handle_of(const EntityRef& entity);
// The ped behind a handle when the game's answer is an alive item of the ped pool.
std::optional<PedRef> ped_from_handle(const ScriptHandle& handle);
// The ped at `address` when it is an alive item of the ped pool.
std::optional<PedRef> live_ped(std::uint64_t address);
// The entity behind a handle, its kind from the first of the ped, vehicle, object and building
// pools that holds it alive. `InvalidArgument` "the handle is empty"; `EntityGone` otherwise.
Result<EntityRef> entity_from_handle(const ScriptHandle& handle);

// These test the ped pool only, whatever the caller holds.
Result<Vec3> ped_position(std::uint64_t ped, std::uint32_t generation);
// atan2(-forward.x, forward.y), wrapped into (-pi, pi].
Result<float> ped_heading(std::uint64_t ped, std::uint32_t generation);

// The model hash of a live entity; 0 when it has no model info.
Result<std::uint64_t> entity_model(const EntityRef& entity);

// Forgets which pool memory was tested readable (test programs, which lay out a new game between
// cases).
void forget_pool_checks();

// The heading of a forward row, wrapped into (-pi, pi].
float heading_of_forward(float forward_x, float forward_y);

} // namespace quarn
