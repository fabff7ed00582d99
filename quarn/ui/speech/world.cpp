#include "quarn/ui/speech/world.hpp"

#include "quarn-rt/abi.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// What the line-of-sight probe collides with: the world and the entities in it, as the overlay
// builder probes.
constexpr std::uint32_t k_probe_flags = offsets::speech::k_probe_flags;

using GameClockFn = std::uint32_t(QUARN_WINAPI*)();

} // namespace

bool GameSpeechWorld::speaker_live(SpeechSpeaker speaker) {
    if (speaker.address == 0) {
        return false;
    }
    const EntityHandle handle = entity_handle(EntityKind::Ped, speaker.address);
    return handle.alive && handle.generation == speaker.generation;
}

std::optional<Vec3> GameSpeechWorld::head(SpeechSpeaker speaker) {
    if (!speaker_live(speaker)) {
        return std::nullopt;
    }
    if (const auto head = head_position(PedRef::make(speaker.address, speaker.generation))) {
        return *head;
    }
    const auto position = ped_position(speaker.address, speaker.generation);
    if (!position) {
        return std::nullopt;
    }
    return Vec3{position->x, position->y, position->z + k_speech_head_height};
}

std::optional<CameraState> GameSpeechWorld::camera() {
    const auto state = camera_state();
    if (!state) {
        return std::nullopt;
    }
    return *state;
}

SpeechProbe GameSpeechWorld::probe(Vec3 from, Vec3 to) {
    const auto hit = probe_line(from, to, k_probe_flags);
    if (!hit) {
        return {};
    }
    if (!*hit) {
        return {SpeechProbe::Outcome::Clear, {}, 0};
    }
    const std::uint64_t entity =
        (*hit)->entity.kind == EntityKind::None ? 0 : (*hit)->entity.address;
    return {SpeechProbe::Outcome::Hit, (*hit)->position, entity};
}

std::optional<std::uint32_t> GameSpeechWorld::game_clock() {
    // No signature of the clock function is known: it is called only where its code reads, so
    // an image without it answers no clock rather than a fault.
    const std::uint64_t function = game_address(offsets::speech::k_fn_game_clock);
    if (function == 0 || !is_readable(function, 1)) {
        return std::nullopt;
    }
    return game_function<GameClockFn>(offsets::speech::k_fn_game_clock)();
}

bool GameSpeechWorld::cutscene() {
    return cutscene_running();
}

} // namespace quarn
