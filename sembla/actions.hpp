// The mod's 24 actions, registered after its menu in a fixed order (the runtime's action list
// and the start-up log of actions keep it). Each handler holds what it needs: a `ModState`
// handle, and for some the models or the outfit variant they act with.
//
// The actions' work is not built yet: until it is, each one answers `Unsupported` naming itself,
// which the framework logs as "action `<name>` failed: ...".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {
class Registry;
}

namespace sembla {

class ModStateHandle;

// What one action's handler holds besides its name.
struct ActionSpec {
    std::string_view name;
    bool holds_state = false;
    std::uint64_t target = 0;             // the swap actions: the model replaced
    std::uint64_t replacement = 0;        // ... and the model it becomes
    std::optional<std::uint32_t> variant; // the Mandy outfit actions
};

// The 24 actions, in registration order.
extern const ActionSpec k_mod_actions[24];

// Registers the 24 actions in order, each with no default hotkey.
void register_mod_actions(quarn::Registry& registry, const ModStateHandle& state);

} // namespace sembla
