/*
 * Moves the player onto another ped and keeps the two records that make the way back possible.
 * switch_player_ped does its refusable checks first, then creates the ped, hands control over
 * through player_switch, and only after that moves or removes the ped left behind. A failed switch
 * therefore leaves the records and the old ped as they were.
 */
#include "quarn/game/player_ped.hpp"

#include <cmath>

#include "quarn-rt/log.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"

namespace quarn {

namespace {

constexpr float k_side_step = 1.5f;
constexpr float k_quarter_turn = 1.57079632679490f;

// The generation is compared as well as the alive flag, because a pool address can be reused by a
// later ped.
bool record_live(const PedRecord& r) {
    if (r.present == 0) {
        return false;
    }
    const EntityHandle h = entity_handle(PoolIndex::Peds, r.address);
    return h.alive && h.generation == r.generation;
}

} // namespace

Result<> player_switch(const PedRef& ped) {
    const Result<ScriptHandle> handle = script_handle_of(ped.entity);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    CommandArgs args;
    args.push_u64(0);
    args.push_handle(*handle);
    args.push_u64(0);
    args.push_u64(0);
    args.push_u64(0);
    const Result<CommandResult> result = call_command(offsets::player::k_cmd_switch, args, 1);
    if (!result) {
        return std::unexpected(result.error());
    }
    // A nonzero answer alone is not enough: the player address is read back and must have become
    // this ped.
    if (result->slots[0] == 0 || player_ped_address() != ped.address) {
        return std::unexpected(FrameworkError::refused("the player switch"));
    }
    return {};
}

Result<> switch_player_ped(GameStateCell state, std::uint64_t now, std::uint64_t model) {
    const std::optional<PedRef> player = player_ped();
    if (!player) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    const Result<PedRef> vehicle = vehicle_of(player->address, player->generation);
    if (!vehicle) {
        return std::unexpected(vehicle.error());
    }
    if (!vehicle->absent()) {
        return std::unexpected(FrameworkError::refused("get out of the vehicle first"));
    }
    const Result<Vec3> p = ped_position(player->address, player->generation);
    if (!p) {
        return std::unexpected(p.error());
    }
    const Result<float> h = ped_heading(player->address, player->generation);
    if (!h) {
        return std::unexpected(h.error());
    }
    // The heading is in radians. At heading 0 the turned angle is a quarter turn, sine 1 and
    // cosine 0, so the spot is 1.5 lower in x with y unchanged; at a quarter turn it is 1.5 lower
    // in y.
    const Vec3 side{p->x - k_side_step * std::sin(*h + k_quarter_turn),
                    p->y + k_side_step * std::cos(*h + k_quarter_turn), p->z};
    const Result<PedRef> created = create_ped(state, now, model, side, *h);
    if (!created) {
        return std::unexpected(created.error());
    }
    if (const Result<> switched = player_switch(*created); !switched) {
        (void)remove_entity(created->entity);
        return switched;
    }
    (void)set_ped_position(created->address, created->generation, *p);
    (void)set_ped_heading(created->address, created->generation, *h);

    bool remove_previous = false;
    {
        auto held = state.borrow_mut();
        // Tested before swap_ped is overwritten below. Example: going from the own ped to B stores
        // own_ped; going on from B to C finds the player on the recorded swap ped, so own_ped
        // stays and B is removed.
        remove_previous = record_live(held->swap_ped) && held->swap_ped.address == player->address;
        if (!remove_previous) {
            held->own_ped = {1, player->address, player->generation};
        }
        held->swap_ped = {1, created->address, created->generation};
    }
    // Runs after the borrow has ended, and after the switch, so the ped removed is no longer the
    // player.
    if (remove_previous) {
        (void)remove_entity(player->entity);
    } else {
        (void)set_ped_position(player->address, player->generation, side);
    }
    rt::log("player model: now {}", format_model_hash(model));
    return {};
}

bool original_ped_alive(GameStateCell state) {
    auto held = state.borrow();
    return record_live(held->own_ped);
}

} // namespace quarn
