#include "sembla/stand_ins.hpp"

#include "quarn/game/entity_ops.hpp"

namespace sembla {

PlayerSnapshot player_snapshot() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return {};
    }
    const quarn::Result<quarn::Vec3> position =
        quarn::ped_position(player->address, player->generation);
    if (!position) {
        return {};
    }
    return {true, *position};
}

void picked_character_step(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

bool upkeep_stand_in(std::uint64_t now_ms, const PlayerSnapshot& player, StandInRecord& record) {
    (void)now_ms;
    (void)player;
    (void)record;
    return true;
}

void stand_in_face_handover(ModState& state, std::uint64_t now_ms) {
    (void)state;
    (void)now_ms;
}

void restore_changed_in_place(ModState& state, const quarn::Ctx& ctx) {
    (void)state;
    (void)ctx;
}

} // namespace sembla
