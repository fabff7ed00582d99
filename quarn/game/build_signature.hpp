// Code signatures: the test that the running game is the build a feature was measured on.
//
// A feature that calls or patches game code at fixed offsets first compares a few byte strings
// at those offsets with what the measured build holds there, once per process, and switches
// itself off with one log line when any differs. The outcome is kept in a byte of the feature's
// own (0 not yet compared, 1 matches, 2 differs), written only by the runtime's home thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn {

struct CodeSignature {
    std::string_view name;
    std::uint64_t offset; // from the game's image base
    std::span<const std::uint8_t> bytes;
};

enum class BuildCheck : std::uint8_t { NotCompared = 0, Matches = 1, Differs = 2 };

// Answers from `cache` once it is set. Otherwise compares the signatures in order through the
// host's memcmp cell, each only after its bytes tested readable; the first difference (or an
// unreadable range, or no game image) stops the comparison, sets `cache` to `Differs` and logs
// `off_line` with the differing signature's name in place of its "{}". True when all match.
bool check_build_signatures(BuildCheck& cache, std::span<const CodeSignature> signatures,
                            std::string_view off_line);

} // namespace quarn
