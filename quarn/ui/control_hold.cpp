/*
 * Holds the game's controls for one frame in two independent steps: a call into the game's own
 * input functions, gated by a byte comparison, and a run of disable commands that goes ahead
 * whether or not the gate opened. The comparison's result is kept in the caller's BuildCheck, or
 * in one file-level value for the overload without arguments, so later frames reuse it.
 */
#include "quarn/ui/control_hold.hpp"

#include <algorithm>
#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace hold = offsets::control_hold;

using InputObjectFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t index);
using HoldInputFn = void(QUARN_WINAPI*)(std::uint64_t object, std::uint32_t mode,
                                        std::uint32_t value);

constexpr std::string_view k_hold_off_line =
    "pad menu: the game's input hold is off (unknown game build: {} differs)";

constinit BuildCheck g_build_check = BuildCheck::NotCompared;

// all_of is true for an empty list, so emptiness is tested first; otherwise no signatures would
// count as known ones.
bool signatures_known(std::span<const CodeSignature> signatures) {
    return !signatures.empty() &&
           std::all_of(signatures.begin(), signatures.end(),
                       [](const CodeSignature& s) { return !s.bytes.empty(); });
}

void hold_input_object() {
    const auto object_fn = game_function<InputObjectFn>(hold::k_fn_input_object);
    const auto hold_fn = game_function<HoldInputFn>(hold::k_fn_hold_input);
    if (object_fn == nullptr || hold_fn == nullptr) {
        return;
    }
    const std::uint64_t object = object_fn(0);
    const std::optional<std::uint32_t> value =
        read_u32_checked(game_address(hold::k_hold_input_value));
    // The object arrives as a bare integer and the read can fail, so both are checked before the
    // game gets them back.
    if (is_plausible_pointer(object, 8) && value) {
        hold_fn(object, hold::k_hold_input_mode, *value);
    }
}

} // namespace

void hold_back_game_controls(std::span<const CodeSignature> signatures, BuildCheck& check) {
    // The order matters: with unknown signatures the comparison is never reached and check stays
    // as it was.
    if (signatures_known(signatures) &&
        check_build_signatures(check, signatures, k_hold_off_line)) {
        hold_input_object();
    }
    for (const std::uint32_t control : hold::k_pad_menu_controls) {
        CommandArgs args;
        args.push_u64(0);
        args.push_u64(control);
        args.push_u64(hold::k_pad_menu_disable_flag);
        if (!call_command(hold::k_cmd_disable_control, args, 0)) {
            return; // no game image
        }
    }
}

void hold_back_game_controls() {
    hold_back_game_controls(hold::k_signatures, g_build_check);
}

void forget_control_hold_check() {
    g_build_check = BuildCheck::NotCompared;
}

} // namespace quarn
