#include "sembla/settings_apply.hpp"

namespace sembla {

void apply_polled_settings(ModState& state, const quarn::Ctx& ctx, std::string_view text,
                           bool first_poll) {
    (void)state;
    (void)ctx;
    (void)text;
    (void)first_poll;
}

} // namespace sembla
