/*
 * Everything that can end the call early is read from the game before the mod's state is borrowed,
 * so such a return leaves the current rule as it was. The reads run from the player's handle and
 * position through the peds around it to the chosen ped's model and clothes. These become one
 * rule, which is applied to the state first and then saved from that same state. The notification
 * comes last, and whether it could be shown decides the result.
 */
#include "sembla/copy_nearest.hpp"

#include <limits>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/i18n/error_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

// The root is left out because squares order the same way as distances. Offsets of 3, 4 and 0 give
// 25, not 5, so the result must not be compared with a radius in metres.
float distance_squared(const quarn::Vec3& a, const quarn::Vec3& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

quarn::Result<> shown(bool notified) {
    if (!notified) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    return {};
}

// The ped's clothes, captured into a game outfit of their own and read from it; none when the
// capture fails.
std::vector<quarn::OutfitItem> clothes_of(const quarn::PedRef& ped) {
    // The capture takes an outfit that has to be released again. The items are held in a vector of
    // their own before the release, so they outlive it.
    const quarn::Result<std::uint32_t> outfit = quarn::capture_outfit(ped);
    if (!outfit) {
        return {};
    }
    std::vector<quarn::OutfitItem> items = quarn::outfit_items(*outfit);
    quarn::release_outfit(*outfit);
    return items;
}

// Whom the copy replaces: the player's own character.
std::uint64_t copy_target(const ModState& state, std::uint64_t player_model) {
    // Only a rule that targets a single model, and one of these two, decides here. Any other
    // target falls through to the model being played, where an unreadable model, passed as 0, ends
    // up as Lucia.
    const TargetSpec current = current_target_or_default(state);
    if (const auto* one = std::get_if<quarn::TargetModel>(&current)) {
        if (one->model == k_jason_model || one->model == k_lucia_model) {
            return one->model;
        }
    }
    return player_model == k_jason_model ? k_jason_model : k_lucia_model;
}

// The services are borrowed for this function alone and given back before the caller shows a
// notification. A missing store is reported as `NotReady`, which the caller handles like any other
// failed save.
quarn::Result<> save_copy(const quarn::Ctx& ctx, const ModState& state) {
    auto services = ctx.services->borrow_mut();
    if (!services->store) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotReady));
    }
    return save_current_rule(*services->store, ctx.now_ms, state, k_swap_source_copy_nearest);
}

} // namespace

quarn::Result<> copy_nearest_npc(const quarn::Ctx& ctx, const ModStateHandle& handle) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    // The handle is what identifies the player in the list of nearby peds, so without it the
    // player could be chosen as its own nearest NPC.
    const quarn::Result<quarn::ScriptHandle> player_handle =
        quarn::script_handle_of(player->entity);
    if (!player_handle) {
        return std::unexpected(player_handle.error());
    }
    const quarn::Result<quarn::Vec3> player_at = player->entity.position();
    if (!player_at) {
        return std::unexpected(player_at.error());
    }
    const quarn::Result<std::vector<quarn::PedRef>> near =
        quarn::peds_near_player(k_copy_nearest_radius_m);
    if (!near) {
        return std::unexpected(near.error());
    }

    std::optional<quarn::PedRef> nearest;
    float best = std::numeric_limits<float>::infinity();
    for (const quarn::PedRef& ped : *near) {
        const quarn::Result<quarn::ScriptHandle> ped_handle = quarn::script_handle_of(ped.entity);
        if (ped_handle && *ped_handle == *player_handle) {
            continue;
        }
        // A ped whose position cannot be read is passed over instead of failing the whole copy.
        const quarn::Result<quarn::Vec3> at = ped.entity.position();
        if (!at) {
            continue;
        }
        const float d = distance_squared(*at, *player_at);
        // The strict comparison keeps the earlier ped on a tie: with squared distances 25, 16 and
        // 16 the second ped wins.
        if (!nearest || d < best) {
            nearest = ped;
            best = d;
        }
    }
    const quarn::Catalog catalog = mod_catalog();
    if (!nearest) {
        return shown(quarn::notify(quarn::tr(catalog, "notify.no_nearby_npc")));
    }
    if (!nearest->entity.is_live()) {
        return std::unexpected(quarn::FrameworkError::entity_gone(nearest->address));
    }
    const quarn::Result<std::uint64_t> model = quarn::entity_model(nearest->entity);
    if (!model) {
        return std::unexpected(model.error());
    }
    std::vector<quarn::OutfitItem> items = clothes_of(*nearest);
    // Counted now because the items are moved into the rule below, and the message at the end
    // still needs their number.
    const std::size_t item_count = items.size();
    const std::uint64_t player_model = quarn::entity_model(player->entity).value_or(0);

    // This borrow lasts until the function returns, so it also covers the save and the
    // notifications.
    auto state = handle.borrow_mut();
    const std::uint64_t target = copy_target(*state, player_model);
    // The copied model's default outfit stands unless at least one item was read.
    ClothingSpec clothing = quarn::ClothingModelDefault{*model};
    if (!items.empty()) {
        clothing = quarn::ClothingItems{std::move(items)};
    }
    apply_single_rule(
        *state, ctx,
        {quarn::TargetModel{target}, quarn::GameModelReplacement{std::move(clothing), *model}});

    // The save is handed the state, so it has to come after the new rule has been applied.
    if (const quarn::Result<> saved = save_copy(ctx, *state); !saved) {
        quarn::rt::log("sembla: saving the copied NPC failed: {}",
                       quarn::error_display(saved.error()));
        // The copy stays applied; only the claim that it was saved would be wrong.
        return shown(quarn::notify(quarn::tr_args(catalog, "notify.save_failed",
                                                  {{"error", quarn::error_text(saved.error())}})));
    }
    // A count of zero covers both a failed capture and an outfit without items, since both leave
    // the vector empty.
    const std::string outfit = item_count == 0
                                   ? quarn::tr(catalog, "notify.copied_default_outfit")
                                   : quarn::tr_plural(catalog, "notify.copied_items", item_count);
    return shown(
        quarn::notify(quarn::tr_args(catalog, "notify.copied_nearest",
                                     {{"model", model_display_name(*model)}, {"outfit", outfit}})));
}

} // namespace sembla
