#include "sembla/experiment_keys.hpp"

namespace sembla {

void apply_install_experiment_keys(ModState& state, const quarn::Ctx& ctx,
                                   const ModSettings& settings) {
    (void)state;
    (void)ctx;
    (void)settings;
}

void apply_rig_experiment_keys(ModState& state, const quarn::Ctx& ctx,
                               const ModSettings& settings) {
    (void)state;
    (void)ctx;
    (void)settings;
}

} // namespace sembla
