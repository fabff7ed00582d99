// Test support for the speech suites: a world of the test's own making (speakers, camera, probe
// answers, the game's clock and the cutscene gate) and requests to say.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/events.hpp"
#include "quarn/ui/speech/world.hpp"

namespace quarn::testing {

// A world where the camera stands at the origin looking along +y (no rotation, 60 degrees) and
// speakers stand where the test puts their heads.
class FakeSpeechWorld final : public SpeechWorld {
public:
    FakeSpeechWorld() { camera_state->fov_degrees = 60.0f; }

    // A live speaker whose head is at `head`.
    void put(SpeechSpeaker speaker, Vec3 head) { heads[speaker.address] = {speaker, head}; }
    void remove(SpeechSpeaker speaker) { heads.erase(speaker.address); }

    bool speaker_live(SpeechSpeaker speaker) override {
        const auto it = heads.find(speaker.address);
        return it != heads.end() && it->second.speaker == speaker;
    }
    std::optional<Vec3> head(SpeechSpeaker speaker) override {
        if (!speaker_live(speaker)) {
            return std::nullopt;
        }
        return heads.at(speaker.address).head;
    }
    std::optional<CameraState> camera() override { return camera_state; }
    SpeechProbe probe(Vec3 from, Vec3 to) override {
        probes.push_back({from, to});
        return probe_answer;
    }
    std::optional<std::uint32_t> game_clock() override { return clock; }
    bool cutscene() override { return in_cutscene; }

    struct Placed {
        SpeechSpeaker speaker;
        Vec3 head;
    };
    struct Probe {
        Vec3 from;
        Vec3 to;
    };
    std::map<std::uint64_t, Placed> heads;
    std::optional<CameraState> camera_state = CameraState{};
    SpeechProbe probe_answer{SpeechProbe::Outcome::Clear, {}, 0};
    std::vector<Probe> probes;
    std::optional<std::uint32_t> clock;
    bool in_cutscene = false;
};

inline constexpr std::uint32_t k_test_generation = 0x30001;

inline SpeechSpeaker test_speaker(std::uint64_t address) {
    return {address, k_test_generation};
}

inline SpeechRequest say_request(std::uint64_t address, std::string text, std::uint8_t priority = 1,
                                 std::string name = "", std::uint8_t mode = 0) {
    SpeechRequest request;
    request.command = SpeechRequest::Command::Say;
    request.sender = "quarn-beta";
    request.speaker = static_cast<std::int64_t>(address);
    request.speaker_generation = k_test_generation;
    request.text = std::move(text);
    request.speaker_name = std::move(name);
    request.name_colour = 0xFFCC00;
    request.mode = mode;
    request.priority = priority;
    request.size = 1.0f;
    return request;
}

} // namespace quarn::testing
