// The tick's settings poll: every half second the mod's settings file is read and, whenever its
// bytes changed since the poll last saw them, its text is applied.
//
// A change is told by the 64-bit FNV-1a hash of the raw bytes (`settings_hash` in the
// `ModState`); the settings writer stores the hash of what it wrote, so its own write is not
// applied back. Home thread only, inside the tick with the `ModState` borrowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// Seconds between two polls.
inline constexpr float k_settings_poll_interval = 0.5f;

// 64-bit FNV-1a over the bytes, one at a time.
std::uint64_t settings_fnv1a(std::string_view bytes);

// What a poll hands a changed, valid UTF-8 file text to, with whether it is the process's first
// poll (when the saved swap loaded at start wins over the file's rules).
using SettingsApply = void (*)(ModState& state, const quarn::Ctx& ctx, std::string_view text,
                               bool first_poll);

// One poll of the file's bytes (none: absent or unreadable): a text whose hash differs from
// `settings_hash` is hashed into it and, when it is valid UTF-8, handed to `apply`; then the
// first poll is over.
void poll_settings(ModState& state, const quarn::Ctx& ctx,
                   const std::optional<std::vector<std::uint8_t>>& bytes, SettingsApply apply);

// One tick's part of the poll: counts the timer down and, when it runs out, reads the mod's
// settings file and polls it with `apply_polled_settings`.
void settings_poll_step(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
