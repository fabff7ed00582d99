// What the speech lines read of the game, behind one interface: the speakers, the camera, the
// line-of-sight probe and the hide reasons' sources. `GameSpeechWorld` reads the running game;
// tests and the benchmark put a world of their own in its place.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/game/cameras.hpp"
#include "quarn/game/vec3.hpp"
#include "quarn/ui/speech/board.hpp"

namespace quarn {

// How far above the speaker's position its head is taken when the head bone can't be read.
inline constexpr float k_speech_head_height = 0.7f;

struct SpeechProbe {
    enum class Outcome : std::uint8_t { Failed, Clear, Hit };
    Outcome outcome = Outcome::Failed;
    Vec3 position;            // of the hit
    std::uint64_t entity = 0; // the address of the entity hit; 0 for none
};

class SpeechWorld {
public:
    virtual ~SpeechWorld() = default;
    // Whether the speaker is still the live ped of that generation.
    virtual bool speaker_live(SpeechSpeaker speaker) = 0;
    // The speaker's head in the world; none when neither its head nor its position reads.
    virtual std::optional<Vec3> head(SpeechSpeaker speaker) = 0;
    // The camera that renders the frame; none without one.
    virtual std::optional<CameraState> camera() = 0;
    // The first hit on the line from `from` to `to`.
    virtual SpeechProbe probe(Vec3 from, Vec3 to) = 0;
    // The game's clock value, which stands still while the game is paused; none without one.
    virtual std::optional<std::uint32_t> game_clock() = 0;
    virtual bool cutscene() = 0;
};

// The running game: the ped pool (a speaker is used only once its pool confirms address and
// generation), `head_position` or the position + 0.7 m, `camera_state`, `probe_line`, the
// game's clock function and `cutscene_running`.
class GameSpeechWorld final : public SpeechWorld {
public:
    bool speaker_live(SpeechSpeaker speaker) override;
    std::optional<Vec3> head(SpeechSpeaker speaker) override;
    std::optional<CameraState> camera() override;
    SpeechProbe probe(Vec3 from, Vec3 to) override;
    std::optional<std::uint32_t> game_clock() override;
    bool cutscene() override;
};

} // namespace quarn
