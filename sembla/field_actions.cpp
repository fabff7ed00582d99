/*
 * Runs the on-the-spot testing actions against the live game. Each needs the player's ped and ends
 * with `NotInGame` when there is none; any other failing step returns its own error, and what
 * earlier steps did stays done. The gathering and the spawning read the player's placement and
 * turn an angle into a point through the sine series below, while the two outfit actions share one
 * capture of the worn items. Mod state is touched only by the spawning, which reads the target,
 * and by the outfit forcing, which sets the clothing rule; both accept a null handle.
 */
#include "sembla/field_actions.hpp"

#include <string>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/markers.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/rule_ops.hpp"

namespace sembla {

namespace {

constexpr float k_pi = 3.1415927f;
constexpr float k_two_pi = 6.2831855f;
constexpr float k_half_pi = 1.5707964f;
// Six of these steps close the circle, which matches the most peds `gather_mandys` places.
constexpr float k_ring_step = 1.0471976f; // 60 degrees
constexpr std::uint32_t k_series_last_power = 15;

using AfterCityTeleportFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t, std::uint64_t,
                                                         std::uint64_t);

// Uses cos x = sin(x + pi/2). The sum may pass pi, which is fine because `sine_taylor` brings it
// back into range: for x = pi it becomes 3pi/2, then -pi/2, giving -1.
float cosine_taylor(float x) {
    return sine_taylor(x + k_half_pi);
}

quarn::Result<> not_in_game() {
    return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
}

struct Placement {
    quarn::Vec3 position;
    float heading = 0;
};

// The player's position and heading, read from the ped pool.
quarn::Result<Placement> player_placement(const quarn::PedRef& player) {
    const quarn::Result<quarn::Vec3> at = quarn::ped_position(player.address, player.generation);
    if (!at) {
        return std::unexpected(at.error());
    }
    const quarn::Result<float> heading = quarn::ped_heading(player.address, player.generation);
    if (!heading) {
        return std::unexpected(heading.error());
    }
    return Placement{*at, *heading};
}

// The point `distance` metres from `centre` in the direction `angle` (the game's headings: 0
// looks along +y, positive turns towards -x).
quarn::Vec3 ahead(quarn::Vec3 centre, float angle, float distance) {
    return {centre.x - distance * sine_taylor(angle), centre.y + distance * cosine_taylor(angle),
            centre.z};
}

std::string model_text(std::uint64_t model) {
    return quarn::rt::format("model {:#018x}", model);
}

// The player's clothes, captured into an outfit of their own and read from it.
quarn::Result<std::vector<quarn::OutfitItem>> player_items(const quarn::PedRef& player) {
    const quarn::Result<std::uint32_t> outfit = quarn::capture_outfit(player);
    if (!outfit) {
        return std::unexpected(outfit.error());
    }
    std::vector<quarn::OutfitItem> items = quarn::outfit_items(*outfit);
    quarn::release_outfit(*outfit);
    return items;
}

// A ped whose model can't be read counts as not matching, so one bad ped does not end the search.
bool is_live_mandy(const quarn::PedRef& ped) {
    if (!ped.entity.is_live()) {
        return false;
    }
    const quarn::Result<std::uint64_t> model = quarn::entity_model(ped.entity);
    return model && *model == k_mandy_model;
}

} // namespace

// The series is accurate only near zero, so the angle is first brought into [-pi, pi] by whole
// turns. Stopping at the 15th power leaves an error of roughly 1e-6 at the ends of that range.
float sine_taylor(float x) {
    while (x > k_pi) {
        x -= k_two_pi;
    }
    while (x < -k_pi) {
        x += k_two_pi;
    }
    float sum = x;
    float term = x;
    for (std::uint32_t k = 3; k <= k_series_last_power; k += 2) {
        // Each term comes from the one before, so no power or factorial is computed by itself: k =
        // 3 gives -x^3/6, and k = 5 multiplies that by -x^2/20 to give x^5/120.
        term = term * (-(x * x) / static_cast<float>(k * (k - 1)));
        sum += term;
    }
    return sum;
}

quarn::Result<> tp_city(const ActionSpec&, const ModStateHandle*, const quarn::Ctx& ctx) {
    // This must come first: the teleport is given no coordinates and goes to the waypoint. If a
    // later step fails, the waypoint stays set.
    if (const quarn::Result<> placed = quarn::set_waypoint({k_city_x, k_city_y, 0.0f}, 0);
        !placed) {
        return placed;
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return not_in_game();
    }
    if (const quarn::Result<> moved =
            quarn::teleport_to_waypoint(ctx.services->game(), ctx.now_ms, *player);
        !moved) {
        return moved;
    }
    // This call is optional: when the function can't be resolved it is skipped and the teleport
    // still counts as done.
    if (const auto after = quarn::game_function<AfterCityTeleportFn>(
            quarn::offsets::waypoint::k_fn_after_city_teleport)) {
        after(quarn::offsets::waypoint::k_after_city_teleport_arg, 0, 0);
    }
    return {};
}

quarn::Result<> gather_mandys(const ActionSpec&, const ModStateHandle*, const quarn::Ctx&) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return not_in_game();
    }
    // Read once, so all peds share one centre and one starting angle even while they are being
    // moved.
    const quarn::Result<Placement> centre = player_placement(*player);
    if (!centre) {
        return std::unexpected(centre.error());
    }
    const quarn::Result<std::vector<quarn::PedRef>> near =
        quarn::peds_near_player(k_gather_radius_m);
    if (!near) {
        return std::unexpected(near.error());
    }
    std::uint32_t placed = 0;
    for (const quarn::PedRef& ped : *near) {
        // The limit is on peds placed, not peds looked at, so other peds nearby use up no place.
        if (placed >= k_gather_most) {
            break;
        }
        if (!is_live_mandy(ped)) {
            continue;
        }
        // The first ped stands straight ahead of the player and each next one 60 degrees further
        // round. With heading 0, the second is at 60 degrees: about 2.77 m towards -x and 1.6 m
        // towards +y.
        const float angle = static_cast<float>(placed) * k_ring_step + centre->heading;
        // Each ped stands still on the ring facing the player; a refused command only leaves
        // that ped where it was.
        (void)quarn::move_entity(ped.entity, ahead(centre->position, angle, k_gather_ring_m));
        (void)quarn::turn_entity(ped.entity, angle + k_pi);
        (void)quarn::hold_ped(ped, true);
        // The place counts as used even if a command was refused, so the next ped gets the next
        // angle.
        ++placed;
    }
    quarn::rt::log("gather_mandys: placed {} Mandy ped(s) in a ring around the player", placed);
    return {};
}

quarn::Result<> spawn_from(const ActionSpec&, const ModStateHandle* state, const quarn::Ctx& ctx) {
    // This default stands when there is no state or when the current target is not a single model.
    std::uint64_t model = k_lucia_model;
    if (state != nullptr) {
        // The borrow lasts only for this block and the target is copied out, so the state is not
        // held while the ped is created.
        const auto held = state->borrow();
        const TargetSpec target = current_target_or_default(*held);
        if (const auto* one = std::get_if<quarn::TargetModel>(&target)) {
            model = one->model;
        }
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return not_in_game();
    }
    const quarn::Result<Placement> from = player_placement(*player);
    if (!from) {
        return std::unexpected(from.error());
    }
    const quarn::Result<float> heading = quarn::ped_heading(player->address, player->generation);
    if (!heading) {
        return std::unexpected(heading.error());
    }
    // Adding half a turn to the player's heading makes the new ped face the player.
    const quarn::Result<quarn::PedRef> spawned =
        quarn::create_ped(ctx.services->game(), ctx.now_ms, model,
                          ahead(from->position, from->heading, k_spawn_ahead_m), *heading + k_pi);
    if (!spawned) {
        return std::unexpected(spawned.error());
    }
    // Creation can succeed and the ped still be gone by now; that is reported as an error and not
    // logged as a spawn.
    if (!spawned->entity.is_live()) {
        return std::unexpected(quarn::FrameworkError::entity_gone(spawned->address));
    }
    // Needed only for the log line, which sets the requested model beside the actual one, so a
    // failed read becomes 0 and does not fail the action.
    const std::uint64_t spawned_model = quarn::entity_model(spawned->entity).value_or(0);
    quarn::rt::log("spawn_from: requested {} ({}) -> spawned {} ({})", model_text(model),
                   model_display_name(model), model_text(spawned_model),
                   model_display_name(spawned_model));
    return {};
}

quarn::Result<> dump_outfit(const ActionSpec&, const ModStateHandle*, const quarn::Ctx&) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return not_in_game();
    }
    const quarn::Result<std::vector<quarn::OutfitItem>> items = player_items(*player);
    if (!items) {
        return std::unexpected(items.error());
    }
    // A model that can't be read is written into the log as an error, and the items are still
    // listed.
    const quarn::Result<std::uint64_t> model = quarn::entity_model(player->entity);
    const std::string model_debug = model ? quarn::rt::format("Ok({})", *model)
                                          : "Err(" + quarn::error_debug(model.error()) + ")";
    quarn::rt::log("dump_outfit: player {} has {} item(s)", model_debug, items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const quarn::OutfitItem& item = (*items)[i];
        quarn::rt::log("  item[{}]: {:08x}:{:08x}", i, item.hash, item.collection);
    }
    return {};
}

quarn::Result<> force_outfit_test(const ActionSpec&, const ModStateHandle* state,
                                  const quarn::Ctx& ctx) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return not_in_game();
    }
    quarn::Result<std::vector<quarn::OutfitItem>> items = player_items(*player);
    if (!items) {
        return std::unexpected(items.error());
    }
    ClothingSpec clothing;
    // Taking one item away from fewer than two would leave nothing to force, so a fixed outfit
    // hash is used instead.
    if (items->size() < 2) {
        quarn::rt::log("force_outfit_test: forcing outfit hash {:#x}", k_test_outfit_hash);
        clothing = quarn::ClothingOutfitHash{{k_test_outfit_hash, DEFAULT_ITEM_COLLECTION}};
    } else {
        // Copied before the erase, because the log line still needs it. With three items worn, the
        // first is dropped and the other two are forced, so the change can be seen on the player.
        const quarn::OutfitItem removed = items->front();
        items->erase(items->begin());
        quarn::rt::log("force_outfit_test: forcing {} items (removed {:08x}:{:08x})", items->size(),
                       removed.hash, removed.collection);
        clothing = quarn::ClothingItems{std::move(*items)};
    }
    if (state != nullptr) {
        // The mutable borrow starts only now, after the outfit has been captured and the clothing
        // built.
        auto held = state->borrow_mut();
        set_rule_clothing(*held, ctx, std::move(clothing));
    }
    return {};
}

} // namespace sembla
