/*
 * Walks the records that game services leave behind and moves each kind one step forward per call:
 * re-apply, poll, retry, expire or drop. `run_services_upkeep` borrows the `Services` and
 * `upkeep_services` runs the steps in a fixed order on one time value. The steps share little
 * beyond the model requests, which a vehicle setup can also give back. Records that name an entity
 * carry its address and generation, and both must match before the entity is used.
 */
#include "quarn/core/upkeep.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/markers.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/game/streaming.hpp"

namespace quarn {

namespace {

// The ground is probed from this far above the target, and the ped put this far above it.
constexpr float k_probe_above_target = 50.0f;
constexpr float k_above_ground = 1.0f;

// Clamped at 0 so that a time in the future can't wrap around: now 100 and then 150 give 0, not a
// number near 2^64 that would end a record at once.
constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// A pool slot can be reused at the same address, so being alive is not enough; the generation
// tells the recorded entity from its successor.
bool live(EntityKind kind, std::uint64_t address, std::uint32_t generation) {
    const EntityHandle h = entity_handle(kind, address);
    return h.alive && h.generation == generation;
}

// 1.
void keep_player_invincible(InvincibilityUpkeep& upkeep, std::uint64_t now) {
    // A look without borrowing: while the record is off, this step doesn't even search for the
    // player.
    if (upkeep.cell.peek().present == 0) {
        return;
    }
    const std::optional<PedRef> player = player_ped();
    if (!player) {
        return;
    }
    const auto held = upkeep.cell.borrow_mut();
    InvincibilityRecord& record = *held.operator->();
    // Both are compared because a new ped can take over the old one's address. The caller's
    // `value` is carried over to it, and the next check is a full period away.
    if (record.ped != player->address || record.generation != player->generation) {
        record = make_invincible(player->address, player->generation, record.value);
        upkeep.checked_ms = now;
        rt::log("invincibility applied to the new player ped");
        return;
    }
    if (age(now, upkeep.checked_ms) < k_invincibility_check_ms) {
        return;
    }
    upkeep.checked_ms = now;
    const std::optional<DamageFactors> factors = damage_factors(record.ped, record.value);
    // Factors that can't be read count as changed: an empty optional falls through to the zeroing
    // below.
    if (factors &&
        std::all_of(factors->begin(), factors->end(), [](float f) { return f == 0.0f; })) {
        return;
    }
    zero_damage_factors(record.ped);
    rt::log("invincibility re-applied (the game had changed it)");
}

// 2.
void keep_weapon_slots_lifted(WeaponSlotUpkeep& upkeep, std::uint64_t now) {
    if (upkeep.on == 0) {
        return;
    }
    const std::optional<PedRef> player = player_ped();
    if (!player) {
        return;
    }
    // The period only holds back the same ped; another address or generation is lifted at once.
    if (upkeep.ped == player->address && upkeep.generation == player->generation &&
        age(now, upkeep.applied_ms) < k_weapon_slot_period_ms) {
        return;
    }
    lift_weapon_slot_limit(player->address);
    upkeep.ped = player->address;
    upkeep.generation = player->generation;
    upkeep.applied_ms = now;
}

// 3.
void settle_teleport(TeleportSettle& settle, std::uint64_t now) {
    if (settle.state != 1) {
        return;
    }
    if (!live(EntityKind::Ped, settle.ped, settle.generation)) {
        settle.state = 0;
        return;
    }
    // Asked again on each call while the settle is on, since the ground can only be found once the
    // world there has loaded.
    request_world_at({settle.x, settle.y, settle.z});
    if (const std::optional<float> ground =
            probe_ground({settle.x, settle.y, settle.z + k_probe_above_target})) {
        // Cleared before the move, so the settle ends even if `set_ped_position` fails; only the
        // log line depends on its answer.
        settle.state = 0;
        const Vec3 landing{settle.x, settle.y, *ground + k_above_ground};
        if (set_ped_position(settle.ped, settle.generation, landing)) {
            rt::log("teleport: on the ground at ({:.1}, {:.1}, {:.1})", landing.x, landing.y,
                    landing.z);
        }
        return;
    }
    // Tested after the probe, so ground found on the deadline call still wins. At 5000 ms the
    // settle waits, at 5001 it ends.
    if (age(now, settle.request_ms) >= k_teleport_settle_ms) {
        settle.state = 0;
        rt::log("teleport: the ground didn't load in time; staying at height {:.1}", settle.z);
    }
}

// 4.
void give_back_streaming_focus(StreamingFocus& focus, std::uint64_t now) {
    if (focus.state != 1 || now < focus.give_back_ms) {
        return;
    }
    // Turned off before the restore, so it is tried once, whatever comes of it.
    focus.state = 0;
    restore_streaming_focus(focus.record);
}

// 5.
void release_unused_model_requests(std::vector<ModelRequest>& requests, std::uint64_t now) {
    std::erase_if(requests, [now](const ModelRequest& request) {
        // Any flag keeps a request whatever its age. For the rest the age must reach the limit:
        // 59,999 ms stays, 60,000 goes.
        if (request.flags != 0 || age(now, request.request_ms) < k_unused_model_request_ms) {
            return false;
        }
        release_request_word(request.request_word);
        rt::log("{}: released the automatic request (no spawn used it)",
                format_model_hash(request.model));
        return true;
    });
}

// 6.
void move_attached_markers(std::vector<MarkerAttachment>& attachments) {
    std::erase_if(attachments, [](const MarkerAttachment& attachment) {
        const EntityRef entity{attachment.entity, attachment.generation, attachment.kind};
        const Result<Vec3> position = entity.position();
        // The order matters: without a position no move is tried. Either failure ends the
        // attachment, so a marker is not retried.
        return !position || !move_marker(attachment.marker, *position);
    });
}

// 7.
void release_movies(std::vector<PendingMovieRelease>& releases, std::uint64_t now) {
    std::erase_if(releases, [now](PendingMovieRelease& release) {
        if (now < release.next_attempt_ms) {
            return false;
        }
        // Set before the attempt, so a step that isn't finished waits a full second before the
        // next one.
        release.next_attempt_ms = now + k_movie_release_retry_ms;
        return release.movie == nullptr || release.movie->release_step();
    });
}

// 9.
void dress_spawns(std::vector<SpawnRecord>& spawns, std::uint64_t now) {
    std::erase_if(spawns, [now](const SpawnRecord& spawn) {
        if (!live(EntityKind::Ped, spawn.entity, spawn.generation)) {
            return true;
        }
        // Once streamed, the record goes whether or not dressing worked. The deadline comes last,
        // so an outfit that arrives on the final call is still used.
        if (outfit_key_streamed(spawn.key)) {
            (void)dress_ped(spawn.key, {spawn.entity, spawn.generation, EntityKind::Ped});
            return true;
        }
        return age(now, spawn.created_ms) >= k_dress_request_ms;
    });
}

// 10.
void set_up_vehicles(GameState& game, std::uint64_t now) {
    std::vector<VehicleSetup>& setups = game.vehicle_setups;
    // Setups run before expiry, so a vehicle that becomes ready on its last call still gets its
    // seats while its creation record exists.
    for (VehicleSetup& setup : setups) {
        if (setup.done == 0 && live(EntityKind::Vehicle, setup.vehicle, setup.generation) &&
            vehicle_seating_ready(setup.vehicle)) {
            set_up_vehicle_seats(setup.vehicle, setup.creation_record);
            setup.done = 1;
        }
    }
    for (std::size_t i = 0; i < setups.size();) {
        if (age(now, setups[i].created_ms) < k_vehicle_setup_ms) {
            ++i;
            continue;
        }
        // Copied because the next line overwrites the slot with the last element. `i` stays put so
        // that the moved element is looked at too; the order of the setups is not kept.
        const VehicleSetup ended = setups[i];
        setups[i] = setups.back();
        setups.pop_back();
        release_creation_record(reinterpret_cast<void*>(ended.creation_record));
        if (ended.auto_request != 0) {
            release_model_request(game.model_requests, ended.model);
        }
    }
}

// 11. A request added while the others are polled comes after them.
void poll_seat_requests(GameState& game, std::uint64_t now) {
    if (game.seat_requests.empty()) {
        return;
    }
    // The list is moved out first, so a poll that adds a request pushes to the emptied member and
    // doesn't invalidate the vector being walked.
    std::vector<SeatRequest> polled = std::exchange(game.seat_requests, {});
    std::erase_if(polled, [&](const SeatRequest& request) {
        return !poll_seat_request(now, game.vehicle_setups, request);
    });
    polled.insert(polled.end(), game.seat_requests.begin(), game.seat_requests.end());
    game.seat_requests = std::move(polled);
}

// 12.
void poll_weapon_draws(std::vector<WeaponDrawRequest>& draws, std::uint64_t now) {
    std::erase_if(
        draws, [now](const WeaponDrawRequest& request) { return !poll_weapon_draw(now, request); });
}

} // namespace

// One `now` serves all the steps, so their time limits agree within a call.
void upkeep_services(Services& services, std::uint64_t now) {
    GameState& game = services.game;
    keep_player_invincible(services.invincibility, now);     // 1
    keep_weapon_slots_lifted(game.weapon_slots, now);        // 2
    settle_teleport(game.teleport_settle, now);              // 3
    give_back_streaming_focus(game.streaming_focus, now);    // 4
    release_unused_model_requests(game.model_requests, now); // 5
    move_attached_markers(game.marker_attachments);          // 6
    release_movies(services.movie_releases, now);            // 7
    // The store is optional, and without one this step is skipped.
    if (services.store) {                                    // 8
        services.store->autosave(now);
    }
    dress_spawns(game.spawn_records, now);     // 9
    set_up_vehicles(game, now);                // 10
    poll_seat_requests(game, now);             // 11
    poll_weapon_draws(game.weapon_draws, now); // 12
}

void run_services_upkeep(Runtime& runtime, TickFrame& frame) {
    // Held until the function returns, so nothing the steps call may borrow the `Services` again.
    auto services = runtime.services.borrow_mut();
    upkeep_services(*services, frame.now_ms);
}

} // namespace quarn
