// The cheats of the mod's settings file: `wanted` sets the player's wanted level (first taking
// back a never-wanted mod's code changes, which would pin it at zero) and `unstick` frees a
// stuck player. Both do nothing while the player does not exist. Home thread, inside the
// settings application.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quarn-rt/win32.hpp"

namespace sembla {

// One of the never-wanted code changes: the game's own bytes go back where that mod's are.
struct NeverWantedPatch {
    std::string_view name; // as the failure line names it
    std::uint64_t site;
    std::span<const std::uint8_t> game_code;
    std::span<const std::uint8_t> patched;
};
// The three, in the order they are taken back.
std::span<const NeverWantedPatch> never_wanted_patches();

// `wanted` with its number: with a game image, each never-wanted change is taken back through
// `patch_bytes` (a failure logged as "never_wanted patch (<name>) failed: <error>", the others
// still run); then the game's reset call, the player record's blocking bit cleared (only where
// the record is writable), and the level set to min(number, 5). Debug line "sembla: wanted
// level <number>".
// `api`: the Win32 table the patches go through (`win32_api()` in the library).
void run_wanted(std::uint32_t number, const quarn::rt::Win32Api* api);

// `unstick` on true: the game's unstick command on the player, then the player 1.0 m up from
// where it stands. Debug line "sembla: unstick".
void run_unstick();

} // namespace sembla
