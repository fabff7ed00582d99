#include "sembla/actions.hpp"

#include <utility>

#include "quarn/core/registry.hpp"
#include "sembla/mod_state.hpp"

namespace sembla {

namespace {

constexpr std::uint32_t k_variant_efe7 = 0xEFE7506B;
constexpr std::uint32_t k_variant_ed9e = 0xED9ECA8E;
constexpr std::uint32_t k_variant_a63d = 0xA63DB1FA;

// An action's handler: what the table says it holds, and (until its work is built) the answer
// that names it.
struct ModAction {
    ActionSpec spec;
    std::optional<ModStateHandle> state;

    quarn::Result<> operator()(const quarn::Ctx&) const {
        return std::unexpected(quarn::FrameworkError::unsupported(spec.name));
    }
};

} // namespace

constinit const ActionSpec k_mod_actions[24] = {
    {"toggle", true},
    {"restore_all", true},
    {"everyone_but_jason_mandy", true},
    {"status", true},
    {"probe_native_mesh", false},
    {"copy_nearest", true},
    {"save_settings", true},
    {"clear_saved", true},
    {"swap_jason_mandy", true, k_jason_model, k_mandy_model},
    {"swap_jason_lucia", true, k_jason_model, k_lucia_model},
    {"swap_lucia_jason", true, k_lucia_model, k_jason_model},
    {"swap_lucia_mandy", true, k_lucia_model, k_mandy_model},
    {"tp_city", false},
    {"gather_mandys", false},
    {"spawn_from", true},
    {"dump_outfit", false},
    {"force_outfit_test", true},
    {"force_outfit_hash", true},
    {"force_female_outfit", true},
    {"force_mandy_default", true},
    {"force_mandy_efe7", true, 0, 0, k_variant_efe7},
    {"force_mandy_ed9e", true, 0, 0, k_variant_ed9e},
    {"force_mandy_a63d", true, 0, 0, k_variant_a63d},
    {"clear_clothing", true},
};

void register_mod_actions(quarn::Registry& registry, const ModStateHandle& state) {
    for (const ActionSpec& spec : k_mod_actions) {
        ModAction action{spec, std::nullopt};
        if (spec.holds_state) {
            action.state = state;
        }
        registry.register_action(spec.name, {}, quarn::ActionHandler::from(std::move(action)));
    }
}

} // namespace sembla
