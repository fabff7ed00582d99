// The mod's 24 actions, registered after its menu in a fixed order (the runtime's action list
// and the start-up log of actions keep it). Each handler holds what it needs: a `ModState`
// handle, and for some the models or the outfit variant they act with.
//
// Every action answers the framework's dispatch, which logs a failure as "action `<name>`
// failed: ...". An action that ends in a notification answers success when the game showed it
// and `NotInGame` when the game has no notification object; `status` always answers success;
// the error of a framework call is the answer as it came. Holders borrow the `ModState` for
// their own work only (`status` and `spawn_from` to read, the others to write), never across
// another holder's call. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn/core/services.hpp"

namespace quarn {
class Registry;
}

namespace sembla {

class ModStateHandle;
struct ActionSpec;

// An action's work: its row of the table, the state handle it holds (null for those that hold
// none) and the call's context.
using ActionBody = quarn::Result<> (*)(const ActionSpec& spec, const ModStateHandle* state,
                                       const quarn::Ctx& ctx);

// What one action's handler holds besides its name.
struct ActionSpec {
    std::string_view name;
    bool holds_state = false;
    ActionBody body = nullptr;
    std::uint64_t target = 0;             // the swap actions: the model replaced
    std::uint64_t replacement = 0;        // ... and the model it becomes
    std::optional<std::uint32_t> variant; // the Mandy outfit actions
};

// The 24 actions, in registration order.
extern const ActionSpec k_mod_actions[24];

// The row of `name`; null for a name that is not one of the 24.
const ActionSpec* find_mod_action(std::string_view name);

// Registers the 24 actions in order, each with no default hotkey.
void register_mod_actions(quarn::Registry& registry, const ModStateHandle& state);

// The handler's normal form: runs the action's work with the handle it holds.
quarn::Result<> run_mod_action(const ActionSpec& spec, const std::optional<ModStateHandle>& state,
                               const quarn::Ctx& ctx);
// The call-once form: the same work, then the handle is released.
quarn::Result<> run_mod_action_once(const ActionSpec& spec, std::optional<ModStateHandle>&& state,
                                    const quarn::Ctx& ctx);

// sin x as the game-side tools compute it in 32-bit floats: x brought into [-pi, pi], then the
// Taylor series up to the x^15 term.
float sine_taylor(float x);

} // namespace sembla
